/*
 * Checks how a folder of registrations is listed and how names are ranked by edit distance. The
 * first test fills a temporary folder with good, damaged and unrelated files and compares the
 * listing, entry by entry, with a table sorted by name. The second works on strings alone.
 */
#include "reading/registrations.h"

#include "testing/probeTestSupport.h"

#include <gtest/gtest.h>

using probetest::TempFolder;

namespace {

TEST(Registrations, ListsEachJsonFileWithItsLibraryAsWritten) {
    TempFolder folder;
    probetest::writeFile(folder / "b.json", R"({"ovtrelon_lib_win32": "$_ovSharedDir/b.dll"})");
    // The raw string leaves both backslashes in the file, where they are the JSON escape of one,
    // so the library comes back decoded. Written after b.json, this file must still be listed
    // before it.
    probetest::writeFile(folder / "a.json", R"({"x": 1, "ovtrelon_lib_win32": "C:\\a.dll"})");
    probetest::writeFile(folder / "broken.json", "{\"ovtrelon_lib_win32\": \"x\",}");
    probetest::writeFile(folder / "empty.json", "");
    // Only a member of the outermost object counts, so the library inside "nested" is reported as
    // absent.
    probetest::writeFile(folder / "none.json", R"({"nested": {"ovtrelon_lib_win32": "x"}})");
    probetest::writeFile(folder / "number.json", R"({"ovtrelon_lib_win32": 5})");
    probetest::writeFile(folder / "blank.json", R"({"ovtrelon_lib_win32": ""})");
    probetest::writeFile(folder / "notes.txt", "not a registration");
    probetest::writeFile(folder / ".json", "{}");
    probetest::makeFolder(folder / "folder.json");
    // Where a general JSON reader and the manager's scanner part: the
    // manager takes the first of two members, cuts the path at an escaped
    // zero, reads no further than a zero byte, passes bytes that are not
    // UTF-8, and rejects a byte-order mark and nesting beyond its bound.
    probetest::writeFile(folder / "near.json", R"({"a": 1, "ovtrelon_lib_win64": "x"})");
    // The trailing space makes this another name, one edit from the right one; the 64 in near.json
    // is two edits away. Both are close enough for the hint.
    probetest::writeFile(folder / "spaced.json", R"({"ovtrelon_lib_win32 ": "x"})");
    probetest::writeFile(folder / "bom.json", "\xef\xbb\xbf{\"ovtrelon_lib_win32\": \"x\"}");
    probetest::writeFile(folder / "twice.json",
                         R"({"ovtrelon_lib_win32": "first", "ovtrelon_lib_win32": "second"})");
    probetest::writeFile(folder / "zero.json", R"({"ovtrelon_lib_win32": "cut\u0000off"})");
    // The explicit length keeps the zero byte, where a string built from the bare literal would
    // stop: 27 bytes of JSON, the zero, then "garb".
    probetest::writeFile(folder / "tail.json",
                         std::string("{\"ovtrelon_lib_win32\": \"t\"}\0garbage", 32));
    probetest::writeFile(folder / "latin1.json", "{\"ovtrelon_lib_win32\": \"caf\xe9\"}");
    // The brackets balance, so the depth of 5000 alone makes this file fail.
    probetest::writeFile(folder / "deep.json",
                         "{\"ovtrelon_lib_win32\": \"x\", \"d\": " + std::string(5000, '[') +
                             std::string(5000, ']') + "}");

    std::vector<probe::Registration> found;
    ASSERT_TRUE(probe::listRegistrations(folder.path(), found));
    const struct {
        const char* name;
        const char* library;
        const char* problem;
    } expected[] = {
        {"a", "C:\\a.dll", ""},
        {"b", "$_ovSharedDir/b.dll", ""},
        {"blank", "", "\"ovtrelon_lib_win32\" is empty"},
        {"bom", "", "not valid JSON"},
        {"broken", "", "not valid JSON"},
        {"deep", "", "not valid JSON"},
        {"empty", "", "empty file"},
        {"latin1", "caf\xe9", ""},
        {"near", "", "no \"ovtrelon_lib_win32\" (did you mean it for \"ovtrelon_lib_win64\"?)"},
        {"none", "", "no \"ovtrelon_lib_win32\""},
        {"number", "", "\"ovtrelon_lib_win32\" is not a string"},
        {"spaced", "", "no \"ovtrelon_lib_win32\" (did you mean it for \"ovtrelon_lib_win32 \"?)"},
        {"tail", "t", ""},
        {"twice", "first", ""},
        {"zero", "cut", ""},
    };
    // Ends the test on a different count, since the loop uses one index for both lists.
    ASSERT_EQ(found.size(), std::size(expected));
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(found[i].name, expected[i].name);
        EXPECT_EQ(found[i].file, folder / (std::string(expected[i].name) + ".json"));
        EXPECT_EQ(found[i].library, expected[i].library);
        EXPECT_EQ(found[i].problem, expected[i].problem);
    }
    EXPECT_FALSE(probe::listRegistrations(folder / "missing", found));
}

TEST(Registrations, RanksNamesByEditDistance) {
    // A swap of neighbours is no single edit, so dmeo is 2 from demo; kitten needs k to s, e to i
    // and an added g, which makes 3.
    const struct {
        const char* a;
        const char* b;
        std::size_t distance;
    } cases[] = {
        {"demo", "demo", 0},  {"demo", "DEMO", 0}, {"demo", "dmeo", 2},
        {"demo", "demos", 1}, {"", "abc", 3},      {"kitten", "sitting", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(probe::editDistance(c.a, c.b), c.distance) << c.a << c.b;

    const std::vector<std::string> names = {"spellcheck", "deme", "demo2", "alpha", "demo"};
    // deme and demo are both 1 from dem and tie in name order, though demo comes last in the
    // input; demo2 is 2 away, and the default count of 3 cuts off the rest.
    EXPECT_EQ(probe::closestNames("dem", names),
              (std::vector<std::string>{"deme", "demo", "demo2"}));
    EXPECT_EQ(probe::closestNames("x", {}), std::vector<std::string>{});
    EXPECT_EQ(probe::closestNames("x", names, 1).size(), 1u);
}

}  // namespace
