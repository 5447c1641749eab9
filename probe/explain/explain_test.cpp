/*
 * Checks what explainFailure and wantsDefaultRequest make of a failed request, without running a
 * manager. A test builds a trace as JSON steps, traceOf writes them out as text lines and reads
 * them back through Trace::read, and the result goes to the explainer together with a hand-made
 * error description. Most failures sit in one table, whose entries build their input inside a
 * fresh temporary folder and list the cause, text fragments and facts to expect. Some entries also
 * put real files or built libraries where the trace points, because the explanation is expected to
 * report what it finds there. The remaining tests cover unreadable traces, misspelt variables,
 * registry views and the quoting of the registry command.
 */
#include "explain/explain.h"

#include "testing/probeTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

using probe::Json;
using probetest::TempFolder;

namespace {

// One trace line: the request number, the step's name, then its members.
Json step(const char* name, Json members = Json::object()) {
    // The request number is fixed at 2, so the steps of one trace count as one request, and a
    // default request's steps carry the same number in their own trace.
    Json line = {{"request", 2}, {"step", name}};
    // Members are copied over the two leading ones, so a member called "request" or "step" would
    // replace what was set above.
    for (const auto& member : members.items()) line[member.key()] = member.value();
    return line;
}

// The trace as the library would write it, read back as the probe reads it.
probe::Trace traceOf(const std::vector<Json>& steps) {
    std::string captured;
    // Without an indent, dump writes no line breaks and escapes those inside strings. A system
    // text ending in "\r\n" therefore stays within its own line, and each step remains one line of
    // the captured text.
    for (const Json& s : steps) captured += s.dump() + "\n";
    return probe::Trace::read(captured);
}

// A description with the four leading members the manager always writes,
// and the rest.
Json managerDescription(const char* constant, Json rest = Json::object()) {
    Json d = {{"error_constant", constant},
              {"file", "source\\ovtrelonmgr\\main"},
              {"line", 10},
              {"component", "ovtrelon"}};
    // Copied last, so rest can add members such as "ovtrelon_debug" and would also replace a
    // leading member of the same name.
    for (const auto& member : rest.items()) d[member.key()] = member.value();
    return d;
}

// A description of a failed registry call, where desc names the call. Cases use it when the step
// itself has no "failure_desc", so that the explanation has to learn from the description whether
// the key or the value was missing.
Json registryDescription(const char* desc) {
    return managerDescription(
        "ovplexerr_resourceNotFound",
        {{"internal_error", {{"api", "win32"}, {"code", 2}}}, {"ovhosk_debug", {{"desc", desc}}}});
}

// Used both in the steps and in the expected texts. The shell test at the end spells the same key
// out as a folder path, so a change here has to be made there too.
const char* const kPluginKey = "SOFTWARE\\Orvane\\OV-Trelon\\plugins\\demo";
const char* const kInstallerKey = "SOFTWARE\\Orvane\\Common\\Installer";

// A "path_variable" line of a value under the translator's own key.
Json registryVariable(const char* name, Json more) {
    // The variable's name doubles as the name of its registry value. Neither "code" nor "value" is
    // set here: the caller adds "code" for a lookup that failed or "value" for one that succeeded.
    Json members = {
        {"name", name}, {"source", "registry"}, {"key", kPluginKey}, {"value_name", name}};
    for (const auto& member : more.items()) members[member.key()] = member.value();
    return step("path_variable", members);
}

// What a test case sets up in its folder and the trace it hands over.
struct Fixture {
    // A reference, so the folder has to outlive the fixture. The tests declare the folder first,
    // and the Input that a case returns holds copies of the paths.
    const TempFolder& folder;
    // Gives the path without creating the file. A case that needs the registration's content
    // writes it itself; the others leave the file absent and rely on what the trace says.
    std::string registration() const { return folder / "demo.json"; }
    // The steps up to and with the library path.
    std::vector<Json> readRegistration(const std::string& libraryPath) const {
        // The size of 10 is a filler and does not follow a file that a case writes. "library_path"
        // has to stay the last step, because the cases without a library member replace it through
        // steps.back().
        return {step("request", {{"call", "createTrelon"}, {"name", "demo"}}),
                step("registration_file",
                     {{"directory", folder.path()}, {"path", registration()}, {"size", 10}}),
                step("json_validation", {{"ok", true}}),
                step("library_path", {{"path", libraryPath}})};
    }
};

struct Input {
    std::vector<Json> steps;
    std::optional<Json> description;
    // Steps of a second trace, of a request without a directory. When this is empty the test hands
    // over nullptr; only the case of the failing built-in variable fills it.
    std::vector<Json> defaultRequest;
};

struct Case {
    const char* what;
    // Called while the test runs, since the folder, and with it the paths in the steps, does not
    // exist yet when the table is initialised.
    std::function<Input(const Fixture&)> make;
    // What the cause and the joined paragraphs must hold.
    std::string cause;
    std::vector<std::string> paragraphs;
    // Facts that the explanation must give, as "member=value".
    std::vector<std::pair<const char*, Json>> facts;
};

// Takes the first list by value and returns the extended copy. The order matters: the added steps
// come after those that led up to them, as in a real trace.
std::vector<Json> plus(std::vector<Json> steps, const std::vector<Json>& more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// Has to stay above the table: objects of one source file are initialised in the order of their
// definition, and some entries call kSystem while the table is being built.
const probe::System kSystem;

const Case kCases[] = {
    {"registration file missing in the default directory",
     [](const Fixture& f) {
         // Two neighbours are registered while demo.json is left out. The names are expected
         // without ".json", with demo2 ahead of alpha, so the list is not in alphabetical order.
         probetest::writeFile(f.folder / "demo2.json", "{}");
         probetest::writeFile(f.folder / "alpha.json", "{}");
         // The trace runs on past the failure: the session is destroyed and that call returns 0.
         // The explanation still has to settle on the registration file step before it. The system
         // text ends in "\r\n" and is expected with a plain line feed.
         return Input{{step("request", {{"call", "createTrelon"},
                                        {"name", "demo"},
                                        {"directory", "default"},
                                        {"directory_given", false}}),
                       step("shared_dir", {{"key", kInstallerKey},
                                           {"value_name", "OVSHAREDDIR"},
                                           {"registry_root", "/etc/reg"},
                                           {"dir", "C:\\Shared"}}),
                       step("registration_file", {{"directory", f.folder.path()},
                                                  {"path", f.registration()},
                                                  {"error", "No such file or directory\r\n"},
                                                  {"system_code", 2}}),
                       step("result", {{"call", "createTrelon"}, {"code", -52006}}),
                       step("request", {{"call", "destroySession"}}),
                       step("result", {{"call", "destroySession"}, {"code", 0}})},
                      managerDescription("ovplexerr_resourceNotFound",
                                         {{"std_exception_what", "basic_ios::clear"}}),
                      {}};
     },
     "no registration file",
     {" does not exist. The system says: No such file or directory\n",
      "That is the default registration directory ", ", under the shared directory C:\\Shared",
      "registered here: demo2, alpha"},
     {{"registered_here", Json{"demo2", "alpha"}}}},
    {"registration file empty",
     [](const Fixture& f) {
         // No file is written here, so the verdict "is empty" has to come from the size of 0 in
         // the trace.
         return Input{
             {step("registration_file",
                   {{"directory", f.folder.path()}, {"path", f.registration()}, {"size", 0}})},
             managerDescription("ovplexerr_resourceNotFound"),
             {}};
     },
     "empty registration file",
     {" is empty. It must hold a JSON object"},
     {}},
    {"registration not valid JSON",
     [](const Fixture& f) {
         // The position follows from this text. The first line takes 2 characters with its line
         // feed; on the second, two spaces, the 20 characters of the quoted name, a colon and a
         // space make 24. The single quote is thus at offset 2 + 24 = 26, counted from 0, and at
         // column 25, counted from 1, which is where the expected caret points.
         probetest::writeFile(f.registration(), "{\n  \"ovtrelon_lib_win32\": 'x.dll'\n}");
         // The trace gives only the parser's error name and the position. The quoted source line
         // and the hint about single quotes have to come from the file itself.
         return Input{
             {step("registration_file",
                   {{"directory", f.folder.path()}, {"path", f.registration()}, {"size", 33}}),
              step("json_validation", {{"ok", false},
                                       {"jpar_error", "jpar_errorValueExpected"},
                                       {"offset", 26},
                                       {"line", 2},
                                       {"column", 25}})},
             managerDescription("ovplexerr_resourceNotFound"),
             {}};
     },
     "registration not valid JSON (line 2, column 25)",
     {" is not valid JSON: at line 2, column 25, single quotes: JSON strings and member names "
      "take double quotes:\n  \"ovtrelon_lib_win32\": 'x.dll'\n                        ^"},
     {{"line", 2},
      {"column", 25},
      {"mistake",
       "single quotes: JSON strings and member names take "
       "double quotes"}}},
    {"registration without the library member",
     [](const Fixture& f) {
         // The member exists, but one level down. It must not count as found, and the expected
         // text says why.
         probetest::writeFile(f.registration(), R"({"x": {"ovtrelon_lib_win32": "a"}})");
         std::vector<Json> steps = f.readRegistration("");
         // Replaces the successful "library_path" step, so the empty path passed to
         // readRegistration never reaches the trace.
         steps.back() = step("library_path", {{"ok", false}, {"code", -52005}});
         return Input{steps, managerDescription("ovplexerr_invalidParameter"), {}};
     },
     "no library path in the registration",
     {"has no top-level member \"ovtrelon_lib_win32\" (members inside nested objects do not "
      "count)"},
     {}},
    {"registration with a member named nearly as the library member",
     [](const Fixture& f) {
         // Differs from the wanted name in case alone. The steps are those of the case above, so
         // the suggestion has to come from the names found in the file.
         probetest::writeFile(f.registration(), R"({"x": 1, "Ovtrelon_Lib_Win32": "a.dll"})");
         std::vector<Json> steps = f.readRegistration("");
         steps.back() = step("library_path", {{"ok", false}, {"code", -52005}});
         return Input{steps, managerDescription("ovplexerr_invalidParameter"), {}};
     },
     "no library path in the registration (did you mean \"ovtrelon_lib_win32\" for "
     "\"Ovtrelon_Lib_Win32\"?)",
     {"It has a member \"Ovtrelon_Lib_Win32\": did you mean \"ovtrelon_lib_win32\"? Member "
      "names are compared exactly, case included."},
     {{"near_member", "Ovtrelon_Lib_Win32"}}},
    {"registry variable without its key",
     [](const Fixture& f) {
         // The step has a system code but no "failure_desc"; that the key is missing, and not just
         // the value, is told by "RegOpenKeyEx failed" in the description. The expected location
         // and command are made by kSystem with the same registry root as the step, so they follow
         // the form of the platform.
         return Input{plus(f.readRegistration("$libDir\\demo.dll"),
                           {registryVariable("libDir", {{"registry_root", "/etc/reg"},
                                                        {"code", -52006},
                                                        {"system_code", 2}})}),
                      registryDescription("RegOpenKeyEx failed"),
                      {}};
     },
     "registry value missing: SOFTWARE\\Orvane\\OV-Trelon\\plugins\\demo\\libDir",
     {"The manager reads " + kSystem.registryValueLocation("/etc/reg", kPluginKey, "libDir") +
          " for the path variable $libDir\\ in the library path \"$libDir\\demo.dll\"",
      "a variable of the translator \"demo\" itself. That key does not exist.",
      "An administrator sets it with:\n" +
          kSystem.registrySetCommand("/etc/reg", kPluginKey, "libDir", "FOLDER")},
     {{"registry_key", kPluginKey}, {"registry_value", "libDir"}}},
    {"registry value missing under its key",
     [](const Fixture& f) {
         // The opposite split: the failed call is named in the step and the description is silent
         // about it. RegQueryValue works on a key already opened, hence the text that the key
         // exists and the value does not.
         return Input{
             plus(f.readRegistration("$libDir\\demo.dll"),
                  {registryVariable("libDir",
                                    {{"code", -52006}, {"failure_desc", "RegQueryValue failed"}})}),
             managerDescription("ovplexerr_resourceNotFound"),
             {}};
     },
     "registry value missing",
     {"The key exists, but the value does not."},
     {}},
    {"built-in variable that fails as the shared directory does",
     [](const Fixture& f) {
         // The variable's step names neither a key nor a value. They come from the "shared_dir"
         // step of the default request, which fails with the same codes, and so the cause can name
         // the installer key. That step gives no registry root, which is why the expected command
         // is built with an empty one.
         return Input{plus(f.readRegistration("$_ovSharedDir\\demo.dll"),
                           {step("path_variable", {{"name", "_ovSharedDir"},
                                                   {"source", "builtin"},
                                                   {"builtin", "_ovSharedDir"},
                                                   {"code", -52006},
                                                   {"system_code", 2}})}),
                      registryDescription("RegOpenKeyEx failed"),
                      {step("shared_dir", {{"key", kInstallerKey},
                                           {"value_name", "OVSHAREDDIR"},
                                           {"code", -52006},
                                           {"system_code", 2}})}};
     },
     "registry value missing: SOFTWARE\\Orvane\\Common\\Installer\\OVSHAREDDIR",
     {"(a built-in variable), and it fails as the shared directory does",
      kSystem.registrySetCommand("", kInstallerKey, "OVSHAREDDIR", "FOLDER")},
     {}},
    {"library that does not exist",
     [](const Fixture& f) {
         // Nothing is written under this name, while the folder around it exists, so the
         // explanation can say that the folder holds no such file.
         const std::string path = f.folder / "none.lib";
         return Input{
             plus(f.readRegistration(path), {step("expanded_path", {{"path", path}}),
                                             step("load", {{"path", path},
                                                           {"ok", false},
                                                           {"system_code", 126},
                                                           {"system_text", "not found"}})}),
             managerDescription("ovplexerr_invalidParameter"),
             {}};
     },
     "library does not load: that file does not exist",
     {"The library was tried as ", "holds no file named none.lib"},
     {{"system_code", 126}}},
    {"library that the probe finds nothing wrong with",
     [](const Fixture& f) {
         // A library that was really built; its failure to load exists only in the trace. With
         // nothing wrong to find in the file, the explanation falls back on the system's text for
         // the cause.
         const std::string path = probetest::builtFile(PROBEFIX_DEMO);
         return Input{plus(f.readRegistration(path),
                           {step("load", {{"path", path},
                                          {"ok", false},
                                          {"system_text", "out of address space\r\n"}})}),
                      managerDescription("ovplexerr_invalidParameter"),
                      {}};
     },
     "library does not load: out of address space",
     {"which this host can load, and every library it needs is found"},
     {}},
    {"library path cut in the trace",
     [](const Fixture& f) {
         // The ending "...[cut]" marks a shortened path. The explanation has to say that it knows
         // just the start of it, and still pass on the system's text.
         return Input{
             plus(f.readRegistration("x"), {step("load", {{"path", "C:\\aaaa...[cut]"},
                                                          {"ok", false},
                                                          {"system_text", "name too long"}})}),
             managerDescription("ovplexerr_invalidParameter"),
             {}};
     },
     "library does not load",
     {"(the trace shows only the start of a longer path). The system says: name too long"},
     {}},
    {"library path from values with a carriage return and of another type",
     [](const Fixture& f) {
         // Both variables were looked up successfully, so neither step has a code; they matter
         // because the load after them failed. The carriage return has to be shown in its escaped
         // form, since it would be invisible in the text, and %SystemRoot% is reported as left
         // unexpanded.
         return Input{
             plus(f.readRegistration("$a\\$b\\x.dll"),
                  {registryVariable("a", {{"registry_type", "REG_SZ"}, {"value", "abc\r"}}),
                   registryVariable(
                       "b", {{"registry_type", "REG_EXPAND_SZ"}, {"value", "%SystemRoot%"}}),
                   step("load",
                        {{"path", f.folder / "abc\r\\%SystemRoot%\\x.dll"}, {"ok", false}})}),
             managerDescription("ovplexerr_invalidParameter"),
             {}};
     },
     "library does not load",
     {"The value of the path variable $a\\ is \"abc\\r\": it holds control characters",
      "$b\\ comes from a REG_EXPAND_SZ value", "%SystemRoot% in it stay as they are"},
     {}},
    {"library without the entry point",
     [](const Fixture& f) {
         // The trace says that the library loaded but lacks the symbol. The three exported names
         // are not in the trace and have to be read from the built file, where one differs from
         // the wanted symbol in case only.
         const std::string path = probetest::builtFile(PROBEFIX_NOENTRY);
         return Input{plus(f.readRegistration(path),
                           {step("load", {{"path", path}, {"ok", true}, {"library", "0x1"}}),
                            step("entry_point", {{"symbol", "ovtrelon_exported_create"},
                                                 {"ok", false},
                                                 {"system_code", 127}})}),
                      managerDescription("ovplexerr_invalidParameter"),
                      {}};
     },
     "no entry point \"ovtrelon_exported_create\"",
     {"loads, but it does not export \"ovtrelon_exported_create\"",
      "It exports 3 functions: Ovtrelon_Exported_Create, probefix_translate, probefix_version."},
     {}},
    {"dollar without a backslash",
     [](const Fixture& f) {
         // The dollar sign is the eighth character of C:\lib\$x, so the expected caret line has
         // seven spaces before the caret.
         return Input{
             plus(f.readRegistration("C:\\lib\\$x"), {step("expanded_path", {{"code", -52005}})}),
             managerDescription(
                 "ovplexerr_invalidParameter",
                 {{"ovtrelon_debug",
                   {{"ovtrelondll", "plugin dll path invalid"}, {"dllPath", "C:\\lib\\$x"}}}}),
             {}};
     },
     "library path invalid",
     {"holds a \"$\" with no backslash after it", "\nC:\\lib\\$x\n       ^"},
     {}},
    {"variables that keep bringing in variables",
     [](const Fixture& f) {
         return Input{plus(f.readRegistration("$self\\"),
                           {step("path_variable", {{"name", "self"}, {"value", "$self\\x"}}),
                            step("path_variable", {{"name", "self"}, {"value", "$self\\x"}}),
                            step("expanded_path", {{"code", -52005}})}),
                      managerDescription("ovplexerr_invalidParameter",
                                         {{"ovtrelon_debug", {{"dllPath", "$self\\xx"}}}}),
                      {}};
     },
     "library path invalid",
     {"gave up expanding the library path \"$self\\\"", "($self\\, $self\\)",
      "It had come to: $self\\xx"},
     {}},
    {"plug-in that refuses",
     [](const Fixture& f) {
         // The description has none of the manager's usual members, and the result step has a code
         // but no exception. The expected text attributes the failure to the plug-in and puts its
         // code into the cause.
         return Input{plus(f.readRegistration("x"),
                           {step("plugin_result", {{"translator", nullptr}, {"code", -7001}})}),
                      Json{{"reason", "no licence"}},
                      {}};
     },
     "plug-in refused (code -7001)",
     {"This failure was reported by the plug-in itself"},
     {}},
    {"plug-in that throws",
     [](const Fixture& f) {
         // Here too the translator is null and there is a code, but the "exception" member
         // decides: the cause has to speak of a throw, not of a refusal with code -52003.
         return Input{
             plus(f.readRegistration("x"),
                  {step("plugin_result",
                        {{"translator", nullptr}, {"code", -52003}, {"exception", "bad_alloc"}})}),
             managerDescription("ovplexerr_softwareFaultPLEXInternalUseOnly"),
             {}};
     },
     "plug-in threw an exception",
     {"let an exception out: bad_alloc."},
     {}},
    {"registration path ignored in a privileged process",
     [](const Fixture& f) {
         // The search variable is ignored, so the request goes on to the shared directory and
         // fails there. The cause stays the missing file; the ignored variable is an extra
         // paragraph, and its reason is repeated as a fact.
         return Input{
             {step("request", {{"call", "createTrelon"},
                               {"name", "demo"},
                               {"directory", "default"},
                               {"directory_given", false}}),
              step("registration_search", {{"variable", "OVTRELON_REGISTRATION_PATH"},
                                           {"value", "/home/u/plugins"},
                                           {"ignored", true},
                                           {"reason", "privileged process"}}),
              step("shared_dir",
                   {{"key", kInstallerKey}, {"value_name", "OVSHAREDDIR"}, {"dir", "C:\\Shared"}}),
              step("registration_file", {{"directory", f.folder.path()},
                                         {"path", f.registration()},
                                         {"error", "No such file or directory"},
                                         {"system_code", 2}})},
             managerDescription("ovplexerr_resourceNotFound"),
             {}};
     },
     "no registration file",
     {"OVTRELON_REGISTRATION_PATH is set (to \"/home/u/plugins\"), but the manager ignores "
      "OVTRELON_REGISTRATION_PATH in a privileged process",
      "so its folders were not searched."},
     {{"registration_path_ignored", "privileged process"}}},
    {"a library without the trace",
     [](const Fixture&) {
         // With no steps at all, the cause is the description's error constant as it stands.
         return Input{{}, managerDescription("ovplexerr_resourceNotFound"), {}};
     },
     "ovplexerr_resourceNotFound",
     {"The library wrote no step trace of this request"},
     {}},
};

TEST(Explain, ExplainsEachFailureFromTheTrace) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that files of one case cannot show up in another's list
        // of registered names. It lives until the end of the loop body, because the explanation
        // reads files in it.
        TempFolder folder;
        const Input input = c.make(Fixture{folder});
        // Kept in a variable because explainFailure takes it by pointer; the main trace can be a
        // temporary that lasts for the call.
        const probe::Trace defaultRequest = traceOf(input.defaultRequest);
        const probe::Explanation explanation =
            probe::explainFailure(kSystem, "demo", traceOf(input.steps), input.description,
                                  input.defaultRequest.empty() ? nullptr : &defaultRequest);
        // Compares just the beginning, as long as the expected cause. An entry can thus leave out
        // a detail that follows, such as the path after "registry value missing".
        EXPECT_EQ(explanation.cause.substr(0, c.cause.size()), c.cause);
        const std::string text = probetest::joined(explanation.paragraphs);
        for (const std::string& part : c.paragraphs)
            EXPECT_NE(text.find(part), std::string::npos) << "expected: " << part << "\nin:\n"
                                                          << text;
        for (const auto& fact : c.facts) EXPECT_EQ(explanation.facts[fact.first], fact.second);
    }
}

TEST(Explain, SaysSoWhenAKnownMemberHasAnotherType) {
    // The offset is a string where a number belongs. The mismatch has to end up as an explanation
    // of its own, not as an exception that escapes to the caller.
    const probe::Explanation explanation =
        probe::explainFailure(kSystem, "demo",
                              traceOf({step("registration_file", {{"path", "x.json"}, {"size", 3}}),
                                       step("json_validation", {{"ok", false}, {"offset", "x"}})}),
                              managerDescription("ovplexerr_resourceNotFound"));
    EXPECT_EQ(explanation.cause, "unreadable trace");
    ASSERT_EQ(explanation.paragraphs.size(), 1u);
    EXPECT_NE(explanation.paragraphs[0].find("cannot read the library's trace"), std::string::npos);
}

TEST(Explain, HasNothingToAddWhenNoStepFailed) {
    // The one step succeeded, so there is no failed step to name and no paragraph to write. The
    // cause is still a readable phrase, taken from the error constant.
    const probe::Explanation explanation = probe::explainFailure(
        kSystem, "demo", traceOf({step("registration_file", {{"path", "x"}, {"size", 3}})}),
        managerDescription("ovplexerr_memoryFull"));
    EXPECT_EQ(explanation.cause, "out of memory");
    EXPECT_TRUE(explanation.paragraphs.empty());
    EXPECT_EQ(explanation.failedStep, "");
}

TEST(Explain, AsksForTheSharedDirectoryOnlyWhenABuiltInFailedWithoutIt) {
    const Json builtin = step("path_variable", {{"source", "builtin"}, {"code", -52006}});
    const Json shared = step("shared_dir", {{"code", -52006}});
    // A second request is worth making when a built-in failed and the trace does not show the
    // shared directory. The three checks after this one each take away one condition: the
    // "shared_dir" step is already there, the variable comes from the registry, or the lookup gave
    // a value instead of a code.
    EXPECT_TRUE(probe::wantsDefaultRequest(traceOf({builtin})));
    EXPECT_FALSE(probe::wantsDefaultRequest(traceOf({shared, builtin})));
    EXPECT_FALSE(probe::wantsDefaultRequest(
        traceOf({step("path_variable", {{"source", "registry"}, {"code", -52006}})})));
    EXPECT_FALSE(probe::wantsDefaultRequest(
        traceOf({step("path_variable", {{"source", "builtin"}, {"value", "C:\\x"}})})));
}

// A variable looked up in the registry whose name looks like a built-in's:
// the probe says which built-in and how to write it, and proposes no
// registry value of the misspelt name.
TEST(Explain, SuggestsTheBuiltInVariableANameLooksLike) {
    const struct {
        const char* written;  // the library path in the registration
        const char* name;     // the variable the manager looked up
        // With the dollar sign and the closing backslash, as the cause and the "did_you_mean" fact
        // give it.
        const char* builtin;
        // A fragment of the reason given for the suggestion. In the $_ovShared32Dirplugins case
        // the name ran on to the next backslash and swallowed "plugins", so the correction puts a
        // backslash between the two.
        const char* how;
        // The whole library path as it should be written, with the part after the variable kept.
        const char* corrected;
    } cases[] = {
        {"$_ovShareDir\\demo.dll", "_ovShareDir", "$_ovSharedDir\\", "spelt differently",
         "$_ovSharedDir\\demo.dll"},
        {"$_OVSHAREDDIR\\demo.dll", "_OVSHAREDDIR", "$_ovSharedDir\\", "differ in case only",
         "$_ovSharedDir\\demo.dll"},
        {"${_ovSharedDir}/demo.dll", "{_ovSharedDir}", "$_ovSharedDir\\", "with brackets",
         "$_ovSharedDir/demo.dll"},
        {"$(_tempDir)/demo.dll", "(_tempDir)", "$_tempDir\\", "with brackets",
         "$_tempDir/demo.dll"},
        {"$_ovShared32Dirplugins\\demo.dll", "_ovShared32Dirplugins", "$_ovShared32Dir\\",
         "backslash ends the name after _ovShared32Dir", "$_ovShared32Dir\\plugins\\demo.dll"},
        {"$_tmpDir\\demo.dll", "_tmpDir", "$_tempDir\\", "spelt differently",
         "$_tempDir\\demo.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        TempFolder folder;
        const Fixture fixture{folder};
        const probe::Explanation explanation = probe::explainFailure(
            kSystem, "demo",
            traceOf(plus(fixture.readRegistration(c.written),
                         {registryVariable(c.name, {{"code", -52006},
                                                    {"system_code", 2},
                                                    {"failure_desc", "RegOpenKeyEx failed"}})})),
            registryDescription("RegOpenKeyEx failed"));
        EXPECT_EQ(explanation.cause, "unknown path variable $" + std::string(c.name) +
                                         "\\ (did you mean " + c.builtin + "?)");
        const std::string text = probetest::joined(explanation.paragraphs);
        for (const std::string& part :
             {"did you mean " + std::string(c.builtin) + "?", std::string(c.how),
              "Write the library path as:\n" + std::string(c.corrected)})
            EXPECT_NE(text.find(part), std::string::npos) << part << "\nin:\n" << text;
        // Setting a registry value under the misspelt name would be the wrong advice, so neither
        // the paragraph nor the fact that carries the command may appear.
        EXPECT_EQ(text.find("An administrator sets it"), std::string::npos) << text;
        EXPECT_FALSE(explanation.facts.contains("fix_command"));
        EXPECT_EQ(explanation.facts["did_you_mean"], c.builtin);
    }

    // A variable of the plug-in's own, named like no built-in, keeps the
    // registry advice.
    TempFolder folder;
    // The counterpart to the cases above: the failure is the same, and only the name decides
    // between a suggestion and the registry command.
    const Fixture fixture{folder};
    const probe::Explanation own = probe::explainFailure(
        kSystem, "demo",
        traceOf(plus(fixture.readRegistration("$libDir\\demo.dll"),
                     {registryVariable("libDir", {{"code", -52006}, {"system_code", 2}})})),
        registryDescription("RegOpenKeyEx failed"));
    EXPECT_NE(probetest::joined(own.paragraphs).find("An administrator sets it"),
              std::string::npos);
    EXPECT_FALSE(own.facts.contains("did_you_mean"));
}

// A value the manager does not find in the 32-bit view but that is set in
// the 64-bit one: the explanation names that view and its value, and the
// command that sets it where the manager reads.
TEST(Explain, NamesTheRegistryViewThatHoldsAMissingValue) {
#if !defined(_WIN32)
    GTEST_SKIP() << "the registry stand-in has one view";
#else
    // A key of the test's own and not kInstallerKey, so that the test does not depend on a value
    // the machine may already have there.
    const std::string key = "SOFTWARE\\Orvane\\ProbeExplainView\\Installer";
    const probetest::Registry64Value value(key, "OVSHAREDDIR", "D:\\Shared64");
    const probe::Explanation explanation = probe::explainFailure(
        kSystem, "demo",
        traceOf({step("request", {{"call", "createTrelon"}, {"directory", "default"}}),
                 step("shared_dir", {{"key", key},
                                     {"value_name", "OVSHAREDDIR"},
                                     {"code", -52006},
                                     {"system_code", 2},
                                     {"failure_desc", "RegOpenKeyEx failed"}})}),
        registryDescription("RegOpenKeyEx failed"));
    EXPECT_EQ(explanation.cause,
              "registry value only in the 64-bit view: " + key + "\\OVSHAREDDIR");
    const std::string text = probetest::joined(explanation.paragraphs);
    // The expected command carries D:\Shared64, the value found in the other view, where the other
    // cases have the placeholder FOLDER.
    for (const std::string& part :
         {std::string("That key does not exist."),
          std::string("The value is set in the 64-bit registry view (to \"D:\\Shared64\"), "
                      "which the manager, a 32-bit library, does not read"),
          kSystem.registrySetCommand("", key, "OVSHAREDDIR", "D:\\Shared64")})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\nin:\n" << text;
    EXPECT_EQ(explanation.facts["other_registry_view"], "64-bit");
#endif
}

// The command an administrator is told to paste names the value it
// means, whatever the registration's path variable is called, and runs
// nothing else.
TEST(Explain, TheRegistryCommandToPasteIsQuotedForTheShell) {
    // Each odd name would break a different kind of quoting: an apostrophe ends a single-quoted
    // string, the dollar and backtick forms run a command, and percent signs make the Windows
    // shell insert a variable. A name added here must not contain a slash, since the check below
    // uses it as a file name.
    const char* const names[] = {
        "plain",  "it's",   "$(touch canary)", "`touch canary`", "x';touch canary;'y",
        "a b\tc", "%PATH%", "q\"uote"};
#if defined(_WIN32)
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string command = kSystem.registrySetCommand("", kPluginKey, name, "FOLDER");
        // For names with a double quote, a percent sign, an exclamation mark or a tab, no command
        // is offered and the result is empty. The comparison works both ways, so the remaining
        // names must yield a command.
        const bool unsafe = std::string(name).find_first_of("\"%!\t") != std::string::npos;
        EXPECT_EQ(command.empty(), unsafe) << command;
    }
#else
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const TempFolder folder;
        const std::string root = folder / "registry";
        const std::string script = folder / "fix.sh";
        // The command goes into a script, so that a real shell parses it and not a comparison with
        // an expected spelling. The registry root lies in the temporary folder, which keeps the
        // written value there.
        testsupport::writeFile(script,
                               kSystem.registrySetCommand(root, kPluginKey, name, "FOLDER"));
        // The script runs from inside the folder, so a "touch canary" that slipped through the
        // quoting would leave its file where the last check looks. The single quotes assume that
        // the folder's path has no apostrophe.
        const std::string run = "cd '" + folder.path() + "' && sh fix.sh";
        ASSERT_EQ(std::system(run.c_str()), 0);
        const std::string value = root + "/SOFTWARE/Orvane/OV-Trelon/plugins/demo/" + name;
        const std::vector<std::uint8_t> written = probetest::readFile(value);
        EXPECT_EQ(std::string(written.begin(), written.end()), "FOLDER\n");
        EXPECT_FALSE(std::ifstream(folder / "canary").good());
    }
#endif
}

}  // namespace
