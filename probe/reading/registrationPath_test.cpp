/*
 * Checks the two halves of the registration path: reading it from hand-made trace steps, and
 * resolving names over real temporary folders. The first test needs no files; the second builds
 * three folders with overlapping names and passes a missing one between them.
 */
#include "reading/registrationPath.h"

#include "testing/probeTestSupport.h"

#include <gtest/gtest.h>

using probetest::TempFolder;

namespace {

TEST(RegistrationPath, ReadsTheSearchFromTheTrace) {
    // The shared_dir step also carries a directory, so the first case shows that the step's name
    // decides, not the key. The null value stands for a trace that is no array, which must give an
    // empty path.
    const struct {
        const char* label;
        probe::Json steps;
        bool ignored;
        std::string value;
        std::vector<std::string> directories;
    } cases[] = {
        {"searched",
         {{{"request", 1}, {"step", "request"}},
          {{"request", 1}, {"step", "registration_search"}, {"directory", "/a"}, {"found", false}},
          {{"request", 1}, {"step", "registration_search"}, {"directory", "/b"}, {"found", false}},
          {{"request", 1}, {"step", "shared_dir"}, {"directory", "/not-searched"}}},
         false,
         "",
         {"/a", "/b"}},
        {"ignored",
         {{{"request", 1}, {"step", "registration_search"}, {"value", "/a:/b"}, {"ignored", true}}},
         true,
         "/a:/b",
         {}},
        {"no search", {{{"request", 1}, {"step", "shared_dir"}}}, false, "", {}},
        {"no trace", nullptr, false, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const probe::SearchedPath path = probe::searchedPath(c.steps);
        EXPECT_EQ(path.ignored, c.ignored);
        EXPECT_EQ(path.value, c.value);
        EXPECT_EQ(path.directories, c.directories);
        EXPECT_EQ(path.empty(), !c.ignored && c.directories.empty());
    }
}

// A name resolves to the first directory that holds it; the same name
// further on is marked with that file, and a folder that cannot be listed
// hides nothing.
TEST(RegistrationPath, MarksWhatAnEarlierDirectoryHides) {
    TempFolder first, second, last;
    probetest::writeFile(first / "mine.json", "{}");
    probetest::writeFile(second / "mine.json", "{}");
    probetest::writeFile(second / "other.json", "{}");
    probetest::writeFile(last / "demo.json", "{}");
    probetest::writeFile(last / "mine.json", "{}");
    probetest::writeFile(last / "other.json", "{}");
    const std::vector<probe::SearchedDirectory> search =
        probe::listSearch({first.path(), first / "missing", second.path(), last.path()});
    ASSERT_EQ(search.size(), 4u);
    EXPECT_TRUE(search[0].listed);
    EXPECT_FALSE(search[1].listed);
    // Within a folder the registrations come sorted by name, so the last row reads demo, mine,
    // other. demo is new and gets "", mine was first seen in the first folder, and other in the
    // second. The missing folder has an empty row, yet it keeps its place in the result.
    const std::vector<std::vector<std::string>> expected = {
        {""}, {}, {first / "mine.json", ""}, {"", first / "mine.json", second / "other.json"}};
    for (std::size_t i = 0; i < search.size(); ++i) {
        SCOPED_TRACE(search[i].directory);
        EXPECT_EQ(search[i].usedInstead, expected[i]);
        // Callers can index both vectors together only while their sizes match.
        EXPECT_EQ(search[i].usedInstead.size(), search[i].registrations.size());
    }
    EXPECT_EQ(probe::searchedNames(search), (std::vector<std::string>{"demo", "mine", "other"}));
}

}  // namespace
