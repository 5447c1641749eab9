/*
 * Checks the explanations by building error descriptions in the shape the manager writes and
 * comparing the resulting text with expected parts. Small builder functions make one description
 * for each kind of failure, and the fixture passes it to explainFailure together with a temporary
 * folder, a registry held in tables and a request. A test sets up the registration file, the
 * registry and the request first, because the explanation depends on their state at the time of
 * the call. Locating a JSON error and parsing a description are tested directly, without the
 * fixture.
 */
#include "explain.h"

#include <gtest/gtest.h>

#include "probeTestSupport.h"
#include "registration.h"

using probe::Description;
using probetest::TempFolder;

namespace {

// A description with the four leading members the manager always writes.
Description managerDescription(const char* constant, const char* file) {
    Description d;
    d["error_constant"] = constant;
    d["file"] = file;
    d["line"] = 10;
    d["component"] = "ovtrelon";
    return d;
}

// The place of the error is passed as the rest of the text from the offset on, not as a number. An
// offset equal to the text's length gives an empty rest, which stands for the end of the text; a
// larger one makes substr throw.
Description invalidJson(const std::string& text, std::size_t offset, const char* error) {
    Description d = managerDescription("ovplexerr_resourceNotFound", "source\\ovtrelonmgr\\main");
    d["ovtrelon_debug"] = {{"ovtrelondll", "registration info json invalid"},
                           {"json", text},
                           {"error_pos", text.substr(offset)},
                           {"jpar_error", error}};
    return d;
}

// The key decides what the value is taken for: the tests pass the registration's text as
// "registrationInfo" and a library path as "dllPath".
Description registrationFailure(const char* message, const char* key, const std::string& value) {
    Description d = managerDescription("ovplexerr_invalidParameter", "source\\ovtrelonmgr\\main");
    d["ovtrelon_debug"] = {{"ovtrelondll", message}, {key, value}};
    return d;
}

Description registryFailure(const char* desc) {
    Description d = managerDescription("ovplexerr_resourceNotFound", "ovhosk\\windowsRegistry");
    d["internal_error"] = {{"api", "win32"}, {"code", 2}};
    d["ovhosk_debug"] = {{"desc", desc}};
    return d;
}

// An empty path selects the other kind of failure: the description then names the symbol that was
// looked up and does not say which library was meant.
Description loaderFailure(const char* debug, const std::string& path) {
    Description d = managerDescription("ovplexerr_invalidParameter", "ovdynlib\\dynload");
    d["ovdynlib_debug"] = {{"debug", debug}};
    if (!path.empty()) d["ovdynlib_debug"]["path"] = path;
    if (path.empty()) d["ovdynlib_debug"]["ovdynlib_symbol"] = "ovtrelon_exported_create";
    d["internal_error"] = {{"api", "win32"}, {"code", 127}};
    return d;
}

// The second member shows that members other than the library's may stand in a registration. The
// indented dump spreads the text over several lines.
std::string registrationText(const std::string& libraryPath) {
    return Description{{"ovtrelon_lib_win32", libraryPath}, {"greeting", "hi"}}.dump(2);
}

// Each test gets a new fixture, so files, registry entries and changes to the request do not carry
// over from one test to another. Within a test they stay in force from one call of explain to the
// next.
class Explain : public ::testing::Test {
protected:
    // The folder must stay declared before the request, because members are initialised in this
    // order and the request takes its directory from the folder.
    TempFolder folder;
    probetest::TableRegistrySystem system;
    probe::ProbeRequest request{"demo", folder.path()};

    std::string explain(const Description& description) {
        return probetest::joined(probe::explainFailure(system, request, description));
    }
    // The parts may stand anywhere and in any order; a missing one is reported with the whole
    // text, and the remaining parts are still checked.
    void expectIn(const std::string& text, const std::vector<std::string>& parts) {
        for (const std::string& part : parts)
            EXPECT_NE(text.find(part), std::string::npos) << "expected: " << part << "\nin:\n"
                                                          << text;
    }
    // Gives the path only. The file exists once a test writes it, and some tests rely on its
    // absence.
    std::string registrationPath() const { return (folder / "demo.json"); }
};

TEST(JsonErrorPlace, FindsLineColumnAndCaret) {
    // The opening has 7 bytes and the run of x 150, so the closing quote is at offset 157 and the
    // stray x at 159, which is column 160.
    const std::string longLine = "{\"a\": \"" + std::string(150, 'x') + "\" x}";
    // Lines and columns count from 1, and columns count bytes: after two characters of two bytes
    // each the error is in column 9, but the caret has only 6 spaces before it. A tab is repeated
    // before the caret so that both lines align. A long line is cut to 40 bytes on either side of
    // the error: for offset 159 it starts at 119, and the caret stands behind 3 dots and 40 bytes.
    const struct {
        const char* what;
        std::string text;
        std::size_t offset;
        std::size_t line, column;
        std::string lineText, caret;
    } cases[] = {
        {"first line", "{\"a\" 1}", 5, 1, 6, "{\"a\" 1}", "     ^"},
        {"later line", "{\n  \"a\": 1,\n}", 12, 3, 1, "}", "^"},
        {"CRLF line ends", "{\r\n  \"a\" 1\r\n}", 9, 2, 7, "  \"a\" 1", "      ^"},
        {"tab before the error", "{\n\t\"a\" 1}", 7, 2, 6, "\t\"a\" 1}", "\t    ^"},
        {"characters of two bytes", "{\"\xc3\xa4\xc3\xb6\" 1}", 8, 1, 9, "{\"\xc3\xa4\xc3\xb6\" 1}",
         "      ^"},
        {"end of the text", "{\"a\": [1,", 9, 1, 10, "{\"a\": [1,", "         ^"},
        {"long line", longLine, 159, 1, 160, "..." + longLine.substr(119),
         std::string(43, ' ') + "^"},
        {"long line, error early", longLine, 3, 1, 4, longLine.substr(0, 43) + "...", "   ^"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The offset is recovered from the rest of the text, so the comparison below checks that
        // this gives back the number the rest was cut at.
        const probe::JsonErrorPlace place = probe::locateJsonError(c.text, c.text.substr(c.offset));
        ASSERT_TRUE(place.known);
        EXPECT_EQ(place.offset, c.offset);
        EXPECT_EQ(place.line, c.line);
        EXPECT_EQ(place.column, c.column);
        EXPECT_EQ(place.lineText, c.lineText);
        EXPECT_EQ(place.caret, c.caret);
    }
    // An empty rest means the end of the text. A rest that is not the text's own ending, or is
    // longer than the text, gives no place at all.
    EXPECT_TRUE(probe::locateJsonError("{}", "").atEnd);
    EXPECT_FALSE(probe::locateJsonError("{\"a\" 1}", "other").known);
    EXPECT_FALSE(probe::locateJsonError("{}", "{}}").known);
}

TEST(Description, ReadsDescriptionsThatHoldBytesOfNoCharacter) {
    // Neither byte forms a character: 0xff never occurs in UTF-8, and 0xc3 needs a second byte,
    // which the quote is not. Each becomes one replacement character, the bytes ef bf bd, instead
    // of making the parse fail.
    const std::optional<Description> d = probe::parseDescription("{\"b\":1,\"a\":\"x\xff\xc3\"}");
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)["a"], "x\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(d->begin().key(), "b");  // members keep their order
    EXPECT_FALSE(probe::parseDescription("{\"a\":"));
}

TEST_F(Explain, PlacesTheJsonErrorOfTheRegistrationFile) {
    const std::string text = "{\n  \"ovtrelon_lib_win32\": \"x.dll\",\n}\n";
    expectIn(explain(invalidJson(text, 35, "jpar_errorTrailingComma")),
             {"The registration file " + system.osPath(folder.path() + "\\demo.json") +
              " is not valid JSON: at line 3, column 1, a comma is followed by the closing "
              "bracket:\n}\n^"});
    // The error is at the very first byte, where the mark stands. The explanation must name the
    // mark as well, since it cannot be seen in the line.
    expectIn(explain(invalidJson("\xef\xbb\xbf{}", 0, "jpar_errorDoubleQuoteExpected")),
             {"at line 1, column 1, a double quote is expected here",
              "The file starts with a UTF-8 byte-order mark"});
    // The text has 11 bytes, so offset 11 leaves an empty rest and is reported as the end, in
    // column 12.
    expectIn(explain(invalidJson("{\"a\": [1, 2", 11, "jpar_errorSquareBracketExpected")),
             {"at the end of the text (line 1, column 12), an array is not closed"});
}

TEST_F(Explain, SaysWhatIsWrongWithTheRegistrationText) {
    // The cases cover a top level that is no object, a member found only in a nested object, a
    // value that is no string and an empty string.
    const struct {
        const char* registration;
        const char* words;
    } cases[] = {
        {"[1]", "holds array at its top level, where an object is expected"},
        {"{\"x\": {\"ovtrelon_lib_win32\": \"a\"}}",
         "has no top-level member \"ovtrelon_lib_win32\""},
        {"{\"ovtrelon_lib_win32\": 5}", "has an \"ovtrelon_lib_win32\" that is number"},
        {"{\"ovtrelon_lib_win32\": \"\"}", "has an empty \"ovtrelon_lib_win32\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.registration);
        expectIn(explain(registrationFailure("could not get key from registrationInfo",
                                             "registrationInfo", c.registration)),
                 {c.words, "It must hold a non-empty string with the plug-in library's path."});
    }
    // The description names its own file, and the explanation must use that path rather than the
    // one in the request's directory.
    Description empty =
        managerDescription("ovplexerr_resourceNotFound", "source\\ovtrelonmgr\\main");
    empty["ovtrelon_debug"] = {{"ovtrelondll", "registration info file empty"},
                               {"file", "C:\\plugins\\demo.json"}};
    expectIn(explain(empty),
             {"The registration file " + system.osPath("C:\\plugins\\demo.json") + " is empty."});
    // The dollar sign is at index 7 of the path, so the caret has 7 spaces before it.
    expectIn(explain(registrationFailure("plugin dll path invalid", "dllPath", "C:\\lib\\$x")),
             {"holds a \"$\" with no backslash after it", "\nC:\\lib\\$x\n       ^"});
}

TEST_F(Explain, ExplainsLoaderFailuresFromTheLibraryFile) {
    // No such file was written to the folder, so the explanation has to come from its absence.
    expectIn(explain(loaderFailure("failed to ovdynlib_load library", (folder / "none.lib"))),
             {"The library was tried as " + (folder / "none.lib"), "holds no file named"});

    // The registration must be written before the call: a symbol failure carries no path, so the
    // library is found through this file. The export listed in the expected text differs from the
    // wanted name only in case.
    probetest::writeFile(registrationPath(),
                         registrationText(probetest::builtFile(PROBEFIX_NOENTRY)));
    expectIn(explain(loaderFailure("failed to get symbol", "")),
             {"The library " + probetest::builtFile(PROBEFIX_NOENTRY) +
                  " loads, but it does not export \"ovtrelon_exported_create\"",
              "It exports 3 functions: Ovtrelon_Exported_Create"});
}

TEST_F(Explain, NamesTheRegistryKeyOrValueThatIsMissing) {
    const std::string pluginKey = probe::pluginKey("demo");
    const std::string installerValue =
        system.registryValueLocation(probe::installerKey, probe::sharedDirValue);

    // Without a directory in the request the manager needs the shared directory, so the missing
    // key is the installer's.
    request.directory.reset();
    expectIn(explain(registryFailure("RegOpenKeyEx failed")),
             {"The manager reads " + installerValue +
                  " for the shared directory, because no registration directory was given",
              "That key does not exist.",
              "An administrator sets it with:\n" +
                  system.registrySetCommand(probe::installerKey, probe::sharedDirValue, "FOLDER")});

    // With the directory back, the same description must lead to the library path instead. Of its
    // two variables it is $libDir, not $_tempDir, that is read from the translator's key.
    request.directory = folder.path();
    probetest::writeFile(registrationPath(), registrationText("$_tempDir/$libDir/demo.so"));
    const std::string variable =
        "the path variable $libDir\\ in the library path "
        "\"$_tempDir/$libDir/demo.so\" of " +
        system.osPath(registrationPath());
    expectIn(
        explain(registryFailure("RegOpenKeyEx failed")),
        {"The manager reads " + system.registryValueLocation(pluginKey, "libDir") + " for " +
             variable + ", a variable of the translator \"demo\" itself.",
         "That key does not exist.", system.registrySetCommand(pluginKey, "libDir", "FOLDER")});

    // The steps build on each other: first no key, then a key without the value, then both. Moving
    // one of them changes what the next call finds.
    system.addKey(pluginKey);
    expectIn(explain(registryFailure("RegQueryValue failed")),
             {"The key exists, but the value does not."});

    // Now nothing is missing any more, so the description no longer fits the registry and the
    // explanation must say that the values can be read.
    system.values[{pluginKey, "libDir"}] = "lib";
    expectIn(explain(registryFailure("RegQueryValue failed")),
             {"The probe can read every registry value that"});
}

TEST_F(Explain, ExplainsARegistrationFileThatCannotBeRead) {
    // The description names no file, so the path in the expected text comes from the request's
    // directory and name.
    Description d = managerDescription("ovplexerr_resourceNotFound", "source\\ovtrelonmgr\\main");
    d["std_exception_what"] = "basic_ios::clear: iostream error";
    expectIn(explain(d),
             {"The registration file " + system.osPath(registrationPath()) + " does not exist."});

    // The directory now comes from the registry, and the folder named there was not created. The
    // explanation must therefore report both the file and its folder as missing and say where the
    // directory came from.
    request.directory.reset();
    system.values[{probe::installerKey, probe::sharedDirValue}] = (folder / "shared");
    expectIn(explain(d), {"does not exist, and neither does its folder",
                          "That is the default registration directory: the shared directory " +
                              (folder / "shared")});
}

TEST_F(Explain, TellsAPlugInsOwnFailureApart) {
    // A description without the members the manager writes is taken as the plug-in's own. One that
    // has them but fits no rule gives an empty text rather than a guess.
    expectIn(explain(Description{{"reason", "no licence"}}),
             {"This failure was reported by the plug-in itself"});
    EXPECT_EQ(explain(managerDescription("ovplexerr_memoryFull", "source\\ovtrelonmgr\\main")), "");
}

}  // namespace
