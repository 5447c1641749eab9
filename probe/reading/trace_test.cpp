/*
 * Feeds made-up captures of standard error to the trace reader and checks which lines become steps
 * and which end up as other output. Trace::read takes any line with the shape of a step, while
 * Trace::appendCall also demands the request number and order of a real call, so a line can pass
 * one and fail the other. createCall builds the capture of one full call around text a plug-in
 * might write. The last two tests check how text is escaped, stored as JSON and repaired to valid
 * UTF-8.
 */
#include "reading/trace.h"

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
    ASSERT_EQ(trace.steps().size(), 4u);
    EXPECT_EQ(trace.steps()[0]["step"], "request");
    EXPECT_EQ(trace.steps()[3]["code"], -52006);
    const probe::Json* file = trace.last(probe::kStepRegistrationFile);
    ASSERT_NE(file, nullptr);
    // Backslashes in the capture are escaped twice, once for C++ and once for JSON; parsing
    // removes the second layer, so the path has single ones.
    EXPECT_EQ(probe::textOf(*file, "path"), "C:\\Shared\\p\\demo.json");
    EXPECT_EQ(file->begin().key(), "request");  // members keep the order they came in
    EXPECT_EQ(trace.last(probe::kStepLoad), nullptr);
}

// Trace::read needs only an object with an integer request and a string step; it checks neither
// the step's name nor the types of other members. Invalid UTF-8 is replaced before parsing, so the
// byte ff in a path does not cost the whole line.
TEST(Trace, PassesOverWhatIsNotAStepAndAcceptsWhatItDoesNotKnow) {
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
    // Rows 2 and 11 are picked by position, so a row added above them shifts these checks. The
    // last piece of other output stays without a line end because it had none.
    const probe::Trace mixed = probe::Trace::read(cases[2].captured + "no end");
    EXPECT_EQ(mixed.otherOutput(), "plugin: starting\nno end");
    const probe::Trace cut = probe::Trace::read(cases[11].captured);
    EXPECT_EQ(probe::textOf(cut.steps()[0], "path"), "C:\\aaaa...[cut]");
}

TEST(Trace, FindsStepsByNameAcrossCaptures) {
    probe::Trace trace = probe::Trace::read(
        "{\"request\":1,\"step\":\"path_variable\",\"name\":\"a\"}\n"
        "{\"request\":1,\"step\":\"path_variable\",\"name\":\"b\"}\n");
    trace.append(probe::Trace::read("{\"request\":2,\"step\":\"path_variable\",\"name\":\"c\"}\n"));
    // The pointers lead into the trace's own list of steps, so they are taken after the append,
    // which could move that list.
    const std::vector<const probe::Json*> variables = trace.all(probe::kStepPathVariable);
    ASSERT_EQ(variables.size(), 3u);
    EXPECT_EQ(probe::textOf(*variables[2], "name"), "c");
    EXPECT_EQ(probe::textOf(*trace.last(probe::kStepPathVariable), "name"), "c");
    EXPECT_EQ(probe::textOf(*variables[0], "missing"), "");
    EXPECT_FALSE(probe::has(*variables[0], "missing"));
}

// One call's lines as the manager writes them around a plug-in's entry
// point, with what a plug-in might write at the place marked "@".
std::string createCall(const std::string& plugin) {
    // The entry_point step has "ok" true, which makes appendCall treat what follows as the
    // plug-in's until the last plugin_result of request 4. Plug-in text without a line end runs
    // into that result line, and the reader has to split the two.
    return "{\"request\":4,\"step\":\"request\",\"call\":\"createTrelon\"}\n"
           "{\"request\":4,\"step\":\"registration_file\",\"path\":\"/r/a.json\",\"size\":9}\n"
           "{\"request\":4,\"step\":\"load\",\"path\":\"/l/a.so\",\"ok\":true}\n"
           "{\"request\":4,\"step\":\"entry_point\",\"ok\":true}\n" +
           plugin +
           "{\"request\":4,\"step\":\"plugin_result\",\"translator\":\"0x1\",\"code\":0}\n"
           "{\"request\":4,\"step\":\"result\",\"call\":\"createTrelon\",\"code\":0}\n";
}

// The forged lines fall away because the search for plugin_result runs from the end and stops at
// the manager's own. In the session row, a request step numbered 1 is refused after 2 while 3 is
// accepted, and a release may follow an unload as the next entry's.
TEST(Trace, TrustsOnlyTheManagersLinesOfACall) {
    const struct {
        const char* what;
        std::string captured;
        // The steps kept, by name, and what must be in the other output.
        std::vector<std::string> steps;
        std::string other;
    } cases[] = {
        {"the manager's lines alone",
         createCall(""),
         {"request", "registration_file", "load", "entry_point", "plugin_result", "result"},
         ""},
        {"the plug-in's forged steps, results included",
         createCall("{\"request\":4,\"step\":\"load\",\"path\":\"/forged\",\"ok\":false}\n"
                    "{\"request\":4,\"step\":\"plugin_result\",\"translator\":null}\n"
                    "{\"request\":4,\"step\":\"result\",\"code\":-1}\n"),
         {"request", "registration_file", "load", "entry_point", "plugin_result", "result"},
         "\"/forged\""},
        {"text without a line end before the plug-in's result",
         createCall("progress: 100%"),
         {"request", "registration_file", "load", "entry_point", "plugin_result", "result"},
         "progress: 100%\n"},
        {"many starts of a step in text without a line end",
         createCall([] {
             // Each copy looks like the start of a step, and 100000 of them put 1100000 characters
             // before the real result on one line. The reader tries only starts within the line
             // bound of the end; parsing from each one would take time that grows with the square
             // of the length.
             std::string text;
             for (int i = 0; i < 100000; ++i) text += "{\"request\":";
             return text;
         }()),
         {"request", "registration_file", "load", "entry_point", "plugin_result", "result"},
         "{\"request\":{\"request\":"},
        {"a step before the call's request",
         "{\"request\":4,\"step\":\"load\",\"path\":\"/early\",\"ok\":true}\n" + createCall(""),
         {"request", "registration_file", "load", "entry_point", "plugin_result", "result"},
         "/early"},
        {"another request number",
         "{\"request\":4,\"step\":\"request\",\"call\":\"createTrelon\"}\n"
         "{\"request\":5,\"step\":\"registration_file\",\"path\":\"/other\"}\n"
         "{\"request\":4,\"step\":\"result\",\"code\":0}\n",
         {"request", "result"},
         "/other"},
        {"a step out of the library's order",
         "{\"request\":4,\"step\":\"request\",\"call\":\"createTrelon\"}\n"
         "{\"request\":4,\"step\":\"load\",\"path\":\"/l\",\"ok\":false}\n"
         "{\"request\":4,\"step\":\"registration_file\",\"path\":\"/late\"}\n"
         "{\"request\":4,\"step\":\"result\",\"code\":-1}\n",
         {"request", "load", "result"},
         "/late"},
        {"members of the wrong type",
         "{\"request\":4,\"step\":\"request\",\"call\":\"createTrelon\"}\n"
         "{\"request\":4,\"step\":\"shared_dir\",\"ok\":\"no\"}\n"
         "{\"request\":4,\"step\":\"json_validation\",\"ok\":false,\"offset\":-3}\n"
         "{\"request\":4,\"step\":\"load\",\"path\":7}\n"
         "{\"step\":\"load\",\"request\":4}\n"
         "{\"request\":4,\"step\":\"result\",\"code\":0}\n",
         {"request", "result"},
         "\"offset\":-3"},
        {"an entry point that never returns (the process died)",
         "{\"request\":4,\"step\":\"request\",\"call\":\"createTrelon\"}\n"
         "{\"request\":4,\"step\":\"entry_point\",\"ok\":true}\n"
         "{\"request\":4,\"step\":\"result\",\"code\":0}\n",
         {"request", "entry_point"},
         "\"result\""},
        {"the calls of a session, one after another, each with its repeats",
         "{\"request\":1,\"step\":\"request\",\"call\":\"createSession\"}\n"
         "{\"request\":1,\"step\":\"result\",\"code\":0}\n"
         "{\"request\":2,\"step\":\"request\",\"call\":\"createTrelon\"}\n"
         "{\"request\":2,\"step\":\"path_variable\",\"name\":\"a\"}\n"
         "{\"request\":2,\"step\":\"path_variable\",\"name\":\"b\"}\n"
         "{\"request\":2,\"step\":\"result\",\"code\":-1}\n"
         "{\"request\":1,\"step\":\"request\",\"call\":\"destroySession\"}\n"
         "{\"request\":3,\"step\":\"request\",\"call\":\"destroySession\"}\n"
         "{\"request\":3,\"step\":\"release\",\"translator\":\"0x1\"}\n"
         "{\"request\":3,\"step\":\"unload\",\"library\":\"0x2\"}\n"
         "{\"request\":3,\"step\":\"release\",\"translator\":\"0x3\"}\n"
         "{\"request\":3,\"step\":\"result\",\"code\":0}\n",
         {"request", "result", "request", "path_variable", "path_variable", "result", "request",
          "release", "unload", "release", "result"},
         "\"request\":1,\"step\":\"request\",\"call\":\"destroySession\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        probe::Trace trace;
        // pluginReturned keeps its default of true, so in the row whose entry point never returns
        // it is the search that decides: it finds no plugin_result, and the rest of the capture
        // goes to the other output.
        trace.appendCall(c.captured);
        std::vector<std::string> names;
        for (const probe::Json& step : trace.steps()) names.push_back(probe::textOf(step, "step"));
        EXPECT_EQ(names, c.steps);
        EXPECT_NE(trace.otherOutput().find(c.other), std::string::npos) << trace.otherOutput();
        // The names alone cannot tell a forged load from the real one, so the path is checked too.
        // Some rows keep no load, hence the null test.
        const probe::Json* load = trace.last(probe::kStepLoad);
        if (load != nullptr) {
            EXPECT_NE(probe::textOf(*load, "path"), "/forged");
            EXPECT_NE(probe::textOf(*load, "path"), "/early");
        }
    }
    // A later call must carry a later request number.
    probe::Trace trace;
    trace.appendCall(createCall(""));
    // The second call repeats request 4, which is not above the last one read, so its request step
    // is refused and the five steps after it with it; the 6 counted are the first call's.
    trace.appendCall(createCall(""));
    EXPECT_EQ(trace.steps().size(), 6u);
}

// shown() leaves quotes and backslashes alone while quoted() escapes them. The C1 control 9b
// arrives as the two bytes c2 9b and leaves as one escape, and a valid letter such as c3 a4 passes
// unchanged.
TEST(Trace, ShowsTextAsTheTraceDoes) {
    const struct {
        std::string text, shown, quoted;
    } cases[] = {
        {"plain C:\\dir", "plain C:\\dir", "\"plain C:\\\\dir\""},
        {"a\x1b[2Jb", "a\\u001b[2Jb", "\"a\\u001b[2Jb\""},
        {"one\ntwo\r\t", "one\\ntwo\\r\\t", "\"one\\ntwo\\r\\t\""},
        {"del\x7f c1\xc2\x9b ls\xe2\x80\xa8 ps\xe2\x80\xa9",
         "del\\u007f c1\\u009b ls\\u2028 ps\\u2029",
         "\"del\\u007f c1\\u009b ls\\u2028 ps\\u2029\""},
        {"bad\xff", "bad\xef\xbf\xbd", "\"bad\xef\xbf\xbd\""},
        {"say \"hi\" \xc3\xa4", "say \"hi\" \xc3\xa4", "\"say \\\"hi\\\" \xc3\xa4\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(probe::shown(c.text), c.shown);
        EXPECT_EQ(probe::quoted(c.text), c.quoted);
    }
    EXPECT_EQ(probe::shownLines("a\nb\x1b"), "a\nb\\u001b");

    probe::Json object = probe::Json::object();
    probe::putText(object, "name", "ok\xc3\xa4");
    // One bad byte sends the whole text to file_bytes: 62, ff and 0a become 62ff0a. The name above
    // is valid and gets no such member.
    probe::putText(object, "file", "b\xff\n");
    EXPECT_EQ(
        object,
        probe::Json::parse(
            "{\"name\":\"ok\xc3\xa4\",\"file\":\"b\xef\xbf\xbd\\n\",\"file_bytes\":\"62ff0a\"}"));
}

TEST(Trace, ReplacesBytesOfNoCharacter) {
    // The repair moves on one byte at a time: ff gives one mark, and e2 82, cut before its third
    // byte, gives two.
    EXPECT_EQ(probe::validUtf8("a\xc3\xa4\xff\xe2\x82"),
              "a\xc3\xa4\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    // These bytes would encode the surrogate U+D800, which UTF-8 forbids: a0 after ed is above the
    // limit of 9f, and the two bytes left over are stray continuations, hence three marks.
    EXPECT_EQ(probe::validUtf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
