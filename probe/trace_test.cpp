/*
 * Feeds hand-written captures to the trace reader and checks which lines become steps, what
 * remains as other output, and how steps are found by name. The last test calls the UTF-8 repair
 * directly with malformed bytes. No library or plug-in runs; all input is string literals.
 */
#include "trace.h"

#include <gtest/gtest.h>

namespace {

// Lines as the library writes them, in the order of one request.
const char* const kCreateLines =
    "{\"request\":2,\"step\":\"request\",\"call\":\"createTrelon\",\"name\":\"demo\","
    "\"directory\":\"default\",\"directory_given\":false}\n"
    "{\"request\":2,\"step\":\"shared_dir\",\"key\":\"SOFTWARE\\\\Orvane\\\\Common\\\\Installer\","
    "\"value_name\":\"OVSHAREDDIR\",\"dir\":\"C:\\\\Shared\"}\n"
    "{\"request\":2,\"step\":\"registration_file\",\"directory\":\"C:\\\\Shared\\\\p\","
    "\"path\":\"C:\\\\Shared\\\\p\\\\demo.json\",\"size\":40}\n"
    "{\"request\":2,\"step\":\"result\",\"call\":\"createTrelon\",\"code\":-52006}\n";

TEST(Trace, KeepsEveryStepInOrderWithAllItsMembers) {
    const probe::Trace trace = probe::Trace::read(kCreateLines);
    // Stops the test on a wrong count, because the lines below index up to step 3.
    ASSERT_EQ(trace.steps().size(), 4u);
    EXPECT_EQ(trace.steps()[0]["step"], "request");
    EXPECT_EQ(trace.steps()[3]["code"], -52006);
    const probe::Json* file = trace.last(probe::kStepRegistrationFile);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(probe::textOf(*file, "path"), "C:\\Shared\\p\\demo.json");
    // A JSON type that sorts its keys would put "directory" first here.
    EXPECT_EQ(file->begin().key(), "request");  // members keep the order they came in
    EXPECT_EQ(trace.last(probe::kStepLoad), nullptr);
}

TEST(Trace, PassesOverWhatIsNotAStepAndAcceptsWhatItDoesNotKnow) {
    // Each case gives a capture and the number of steps expected from it. Two cases are picked by
    // index after the loop, so a new case belongs at the end of the table.
    const struct {
        const char* what;
        std::string captured;
        std::size_t steps;
    } cases[] = {
        {"CRLF line ends",
         "{\"request\":1,\"step\":\"load\"}\r\n{\"request\":1,\"step\":\"x\"}\r\n", 2},
        {"no line end after the last line", "{\"request\":1,\"step\":\"load\"}", 1},
        {"text a plug-in wrote", "plugin: starting\n{\"request\":1,\"step\":\"load\"}\n", 1},
        {"text-mode lines", "ovtrelon: [1] load: path=\"x\"\n", 0},
        {"a line cut short", "{\"request\":1,\"step\":\"lo\n", 0},
        {"no request number", "{\"step\":\"load\"}\n", 0},
        {"a request that is not a number", "{\"request\":\"1\",\"step\":\"load\"}\n", 0},
        {"no step name", "{\"request\":1}\n", 0},
        {"an array", "[1]\n", 0},
        {"empty lines", "\n\n{\"request\":1,\"step\":\"load\"}\n\n", 1},
        {"an unknown step with unknown members",
         "{\"request\":7,\"step\":\"future\",\"what\":{\"a\":[1]}}\n", 1},
        {"a text cut with the marker",
         "{\"request\":1,\"step\":\"load\",\"path\":\"C:\\\\aaaa...[cut]\"}\n", 1},
        {"bytes that are not UTF-8", "{\"request\":1,\"step\":\"load\",\"path\":\"\xff\"}\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(probe::Trace::read(c.captured).steps().size(), c.steps);
    }
    // The plug-in's line and the unfinished tail surround a step. The step must vanish from the
    // other output, while the tail gains no line end of its own.
    const probe::Trace mixed = probe::Trace::read(cases[2].captured + "no end");
    EXPECT_EQ(mixed.otherOutput(), "plugin: starting\nno end");
    // Case 11 is the text with the cut marker, which must come through as ordinary text.
    const probe::Trace cut = probe::Trace::read(cases[11].captured);
    EXPECT_EQ(probe::textOf(cut.steps()[0], "path"), "C:\\aaaa...[cut]");
}

TEST(Trace, FindsStepsByNameAcrossCaptures) {
    probe::Trace trace = probe::Trace::read(
        "{\"request\":1,\"step\":\"path_variable\",\"name\":\"a\"}\n"
        "{\"request\":1,\"step\":\"path_variable\",\"name\":\"b\"}\n");
    trace.append(probe::Trace::read("{\"request\":2,\"step\":\"path_variable\",\"name\":\"c\"}\n"));
    // Taken after the append, since growing the vector could leave earlier pointers dangling.
    const std::vector<const probe::Json*> variables = trace.all(probe::kStepPathVariable);
    ASSERT_EQ(variables.size(), 3u);
    EXPECT_EQ(probe::textOf(*variables[2], "name"), "c");
    // The step named "c" came from the second capture, so the search covers appended steps too.
    EXPECT_EQ(probe::textOf(*trace.last(probe::kStepPathVariable), "name"), "c");
    EXPECT_EQ(probe::textOf(*variables[0], "missing"), "");
    EXPECT_FALSE(probe::has(*variables[0], "missing"));
}

TEST(Trace, ReplacesBytesOfNoCharacter) {
    // The two-byte character c3 a4 is kept. ff can start nothing, e2 needs three bytes but only
    // two remain, and 82 is then a continuation byte on its own, which makes three replacements.
    EXPECT_EQ(probe::validUtf8("a\xc3\xa4\xff\xe2\x82"),
              "a\xc3\xa4\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    // ed a0 80 would encode the surrogate U+D800. The second byte a0 is above 9f, so ed is
    // rejected, and the two bytes left over are replaced one by one.
    EXPECT_EQ(probe::validUtf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
