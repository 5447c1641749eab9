// The probe as an administrator runs it: it loads the shared library, and
// explains from the library's own trace registrations and libraries broken
// in each way, lists and checks whole directories, and speaks JSON.
#include "cli/probeRun.h"
#include "reading/registrations.h"
#include "system/manager.h"
#include "testRegistry.h"
#include "testing/probeProgram.h"
#include "testing/probeTestSupport.h"
#include "testing/testImages.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#if !defined(_WIN32)
#include <spawn.h>
#include <sys/wait.h>
// POSIX leaves the declaration of environ to the program. The memory test hands it to posix_spawn
// so that the child gets this process's environment.
extern char** environ;
#endif

using probetest::TempFolder;
using testsupport::kPluginKeys;
using testsupport::kRegistryRoot;
using testsupport::TestRegistry;

using probetest::parsedOut;
using probetest::ProbeOutput;
using probetest::probeRun;

namespace {

// Picks both the files a test writes and the text it expects, so one table serves both platforms:
// path separators, image formats and registry commands all hang on it.
const bool kLinuxHost = probe::hostImageKind().format == probe::ImageFormat::elf;
// Names that no other test registers, so that no other test's registry keys
// for its translator can meet these.
const char* const kTranslator = "probe_e2e";
// Ends in "code " so that a case appends the number it expects. It is built at start-up from
// kTranslator and used by kCases, so it must stay defined between the two.
const std::string kNotCreated =
    "ovtrelon-probe: translator \"" + std::string(kTranslator) + "\" was not created: code ";

// Looks for each part on its own, so neither the order of the parts nor the text between them is
// checked. A missing part does not end the test: the rest are still looked for and reported.
void expectIn(const std::string& text, const std::vector<std::string>& parts) {
    for (const std::string& part : parts)
        EXPECT_NE(text.find(part), std::string::npos) << "expected: " << part << "\nin:\n" << text;
}

// Writes name.json naming library (JSON-escaped) into the folder.
void registerLibrary(const TempFolder& folder, const std::string& name,
                     const std::string& library) {
    // dump() escapes backslashes and quotes, so callers pass the path as the manager should read
    // it. It throws on text that is not UTF-8, so library must be UTF-8, while name goes into the
    // file name alone and may hold other bytes.
    probetest::writeFile(folder / (name + ".json"),
                         nlohmann::json{{"ovtrelon_lib_win32", library}}.dump());
}

// Returns the path of the file it wrote, ready for registerLibrary. The file name is fixed, so a
// second call for the same folder replaces the first library.
std::string writtenLibrary(const TempFolder& folder, const std::vector<std::uint8_t>& bytes) {
    probetest::writeFile(folder / "written.lib", bytes);
    return folder / "written.lib";
}

// One row of the table: a registration to set up, and what the probe must say and return for it.
// The test runs make on a new folder before it starts the probe.
struct Case {
    // Also the trace label that tells which row failed, as all rows share one test and one
    // translator name.
    const char* what;
    // Writes the registration into the folder.
    std::function<void(const TempFolder&)> make;
    // The probe's exit status: 0 when the translator was created, 1 when it was not. Usage errors
    // and an unusable manager library give 2 and are tested further down.
    int status;
    // Substrings of the standard output, in no required order.
    std::vector<std::string> expected;
};

// The rows use kNotCreated, which is itself built at start-up, so the table must stay below it in
// this file.
const Case kCases[] = {
    {"working",
     [](const TempFolder& f) {
         // The expected text stops after "from " because the path that follows differs with the
         // temporary folder.
         registerLibrary(f, kTranslator, probetest::builtFile(PROBEFIX_DEMO));
     },
     0,
     {"ovtrelon-probe: created translator \"probe_e2e\" from "}},
    {"no registration file",
     [](const TempFolder& f) {
         // Registers two other names and leaves the asked one out, so that the answer has
         // something to list. Neither library "x" is ever reached, as the request already fails at
         // the registration file.
         registerLibrary(f, "probe_e2f", "x");
         registerLibrary(f, "zzz", "x");
     },
     1,
     {kNotCreated + "-52006 (ovplexerr_resourceNotFound)", "\"std_exception_what\":",
      "What the probe sees:", "probe_e2e.json does not exist.", "registered here: probe_e2f, zzz"}},
    {"invalid JSON",
     [](const TempFolder& f) {
         probetest::writeFile(f / (std::string(kTranslator) + ".json"),
                              "{\n  \"ovtrelon_lib_win32\": \"x\"\n  \"more\": 1\n}");
     },
     1,
     {kNotCreated + "-52006", "\"jpar_error\": \"jpar_errorCommaExpected\"",
      "is not valid JSON: at line 3, column 3, a comma or the closing bracket is "
      "expected here:\n      \"more\": 1\n      ^"}},
    {"trailing comma",
     [](const TempFolder& f) {
         // The brace is column 1, the quoted key columns 2 to 21, the colon 22, the space 23 and
         // "x" with its quotes 24 to 26, so the comma is column 27. The caret line therefore has
         // the 4 columns of indentation and 26 more before the caret.
         probetest::writeFile(f / (std::string(kTranslator) + ".json"),
                              "{\"ovtrelon_lib_win32\": \"x\",}");
     },
     1,
     {"at line 1, column 27, a trailing comma: JSON allows no comma after the last member",
      "\n    {\"ovtrelon_lib_win32\": \"x\",}\n" + std::string(4 + 26, ' ') + "^\n"}},
    {"library of the other platform",
     [](const TempFolder& f) {
         // Writes an image of the format that the host does not use, with the default layout, so
         // that the format alone is what is wrong.
         registerLibrary(
             f, kTranslator,
             writtenLibrary(f, kLinuxHost ? probetest::writePe({}) : probetest::writeElf({})));
     },
     1,
     {kNotCreated + "-52005 (ovplexerr_invalidParameter)",
      "\"debug\": \"failed to ovdynlib_load library\"",
      kLinuxHost ? "Linux cannot load Windows libraries" : "Windows cannot load Linux"}},
    {"library of the other word size",
     [](const TempFolder& f) {
         // Both layouts are filled in but just the one in the host's own format is written, so
         // that the word size and not the format is at fault. The case thus counts on a 64-bit
         // probe on Linux and a 32-bit one under Windows.
         probetest::PeLayout pe;
         pe.bits = 64;
         pe.machine = 0x8664;
         probetest::ElfLayout elf;
         elf.bits = 32;
         elf.machine = 3;
         registerLibrary(
             f, kTranslator,
             writtenLibrary(f, kLinuxHost ? probetest::writeElf(elf) : probetest::writePe(pe)));
     },
     1,
     {kNotCreated + "-52005", "but this host is a"}},
    {"missing dependency",
     [](const TempFolder& f) {
         // The library itself is present. The expected text must name the dependency, not the
         // registered file, as the thing that cannot be found.
         registerLibrary(f, kTranslator, probetest::builtFile(PROBEFIX_NEEDSDEP));
     },
     1,
     {kNotCreated + "-52005",
      std::string("it needs ") + PROBEFIX_DEP + ", which the system cannot find."}},
    {"truncated library",
     [](const TempFolder& f) {
         // Works on a copy of the bytes, so the built fixture that other cases load stays whole.
         std::vector<std::uint8_t> bytes = probetest::readFile(probetest::builtFile(PROBEFIX_DEMO));
         // glibc maps the segments of a shared object cut after its
         // program headers and dies of SIGBUS touching them, so on
         // Linux the cut falls inside the program headers.
         bytes.resize(kLinuxHost ? 100 : bytes.size() / 3);
         registerLibrary(f, kTranslator, writtenLibrary(f, bytes));
     },
     1,
     {kNotCreated + "-52005", "but the file is truncated"}},
    {"no entry point",
     [](const TempFolder& f) {
         // This library loads and fails one step later, at the symbol lookup. The expected text
         // holds the fixture's full export list, so an export added to the fixture changes the
         // count of 3 and the names here.
         registerLibrary(f, kTranslator, probetest::builtFile(PROBEFIX_NOENTRY));
     },
     1,
     {kNotCreated + "-52005", "\"debug\": \"failed to get symbol\"",
      "It exports 3 functions: Ovtrelon_Exported_Create, probefix_translate, "
      "probefix_version.",
      "Ovtrelon_Exported_Create looks like the entry point under another name"}},
    {"registry variable without its key",
     [](const TempFolder& f) { registerLibrary(f, kTranslator, "$probeUnsetVariable\\demo.lib"); },
     1,
     {kNotCreated + "-52006", "\"desc\": \"RegOpenKeyEx failed\"",
      "the path variable $probeUnsetVariable\\", "That key does not exist.",
      kLinuxHost ? "mkdir -p '"
                 : "reg add \"HKLM\\SOFTWARE\\Orvane\\OV-Trelon\\plugins\\probe_e2e\""}},
    {"misspelt built-in variable",
     [](const TempFolder& f) { registerLibrary(f, kTranslator, "${_ovSharedDir}/demo.lib"); },
     1,
     {kNotCreated + "-52006",
      "names the path variable ${_ovSharedDir}\\, which is not built in: "
      "did you mean $_ovSharedDir\\?",
      "Write the library path as:\n    $_ovSharedDir/demo.lib\n"}},
    {"plug-in refuses",
     [](const TempFolder& f) {
         // The code comes from the plug-in, so no error constant follows it in brackets as it does
         // for -52006. The "\n" straight after -7001 pins that.
         registerLibrary(f, kTranslator, probetest::builtFile(PROBEFIX_REFUSES));
     },
     1,
     {kNotCreated + "-7001\n", "\"reason\": \"no licence for this machine\"",
      "reported by the plug-in itself"}},
};

// Runs the rows of kCases one by one, with plain checks, so that a failing row does not keep the
// later ones from running.
TEST(ProbeEndToEnd, ExplainsEachBrokenRegistration) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // A new folder for each row: all rows register the same name, and the row without a
        // registration file needs one where nothing has been left behind.
        TempFolder folder;
        c.make(folder);
        // Naming the folder makes the manager read the registration there, so the outcome does not
        // hang on the machine's shared directory.
        const ProbeOutput run = probeRun({kTranslator, folder.path()});
        EXPECT_EQ(run.status, c.status);
        expectIn(run.out, c.expected);
    }
}

// The three places where the probe's own copies of the manager's rules had
// drifted from the library: the explanation now follows what the library did.
TEST(ProbeEndToEnd, AgreesWithTheLibraryOnARegistryValueEndingInACarriageReturn) {
    if (!kLinuxHost) GTEST_SKIP() << "the registry stores the value as it is written";
    TempFolder folder;
    // A name of its own, because the key for the plug-in's variables is derived from it and must
    // not meet that of another test.
    const std::string name = "probe_e2e_cr";
    TestRegistry key(kPluginKeys + name, kRegistryRoot);
    // The value must be in place before the run, since the manager reads it while it expands the
    // path.
    key.setRaw("", "libDir", 0, "abc\r");
    registerLibrary(folder, name, "$libDir\\demo.so");
    const ProbeOutput run = probeRun({name, folder.path()});
    EXPECT_EQ(run.status, 1);
    // The doubled backslashes stand for the printed escape, a backslash and an r, not for a raw
    // carriage return. The path also shows that the manager kept the character and joined the rest
    // with a slash: abc\r/demo.so.
    expectIn(run.out, {"The library was tried as abc\\r/demo.so.",
                       "The value of the path variable $libDir\\ is \"abc\\r\": it holds control "
                       "characters"});
}

TEST(ProbeEndToEnd, AgreesWithTheLibraryOnKeysThatDifferInCaseOnly) {
    if (!kLinuxHost) GTEST_SKIP() << "registry keys differ in more than case";
    TempFolder folder;
    // The library opens the first of them in byte order.
    TestRegistry mixed(std::string(kPluginKeys) + "ProbeCase", kRegistryRoot);
    // The two names first differ at their second letter, and "R" (0x52) comes before "r" (0x72),
    // so PROBECASE is first in byte order. It is created second here, so picking by order of
    // creation would give the other value.
    TestRegistry upper(std::string(kPluginKeys) + "PROBECASE", kRegistryRoot);
    mixed.setRaw("", "libDir", 0, folder / "fromMixed");
    upper.setRaw("", "libDir", 0, folder / "fromUpper");
    // The name is in lower case and so matches neither key exactly. Otherwise an exact match could
    // decide instead of the byte order.
    registerLibrary(folder, "probecase", "$libDir\\demo.so");
    const ProbeOutput run = probeRun({"probecase", folder.path()});
    EXPECT_EQ(run.status, 1);
    expectIn(run.out, {"The library was tried as " + (folder / "fromUpper") + "/demo.so."});
    // The value of the key that was not opened must not turn up anywhere in the explanation, not
    // even as a hint.
    EXPECT_EQ(run.out.find("fromMixed"), std::string::npos) << run.out;
}

// Tests both sides of the bound: a path that is long but hardly grows must get through to the load
// step, and one that grows without end must be given up.
TEST(ProbeEndToEnd, AgreesWithTheLibraryOnTheNestingBound) {
    TempFolder folder;
    // Long to start with, but grown by one short value only: the library
    // expands it and tries to load it.
    const std::string name = "probe_e2e_nest";
    // 33000 letters make the path long before anything is expanded. Replacing $_tempDir adds
    // little, so a bound on the length alone would wrongly stop here.
    registerLibrary(folder, name, "$_tempDir\\" + std::string(33000, 'a') + "\\x.lib");
    ProbeOutput run = probeRun({"--json", name, folder.path()});
    nlohmann::json document = parsedOut(run);
    // Failing at "load" proves that the expansion went through. The message is cut to 2000
    // characters because the output repeats the long path.
    EXPECT_EQ(document["explanation"]["failed_step"], "load") << run.out.substr(0, 2000);
    // rfind with position 0 tests for a prefix: it gives 0 when the cause starts with these words.
    // What follows them is left open.
    EXPECT_EQ(document["explanation"]["cause"].get<std::string>().rfind("library does not load", 0),
              0u);

    // A variable that keeps bringing itself in grows the path past the bound.
    TestRegistry key(kPluginKeys + name, kRegistryRoot);
    // Under Windows a terminating zero makes it a string value.
    std::u16string units = u"$self\\$self\\";
    // The terminator is added after the text is built, because a zero inside the literal would end
    // it when it is turned into a string.
    if (!kLinuxHost) units += u'\0';
    // Each replacement takes out one $self and brings in two, so the variables never run out: one
    // becomes two, then three, and just the manager's bound ends the expansion.
    key.setUnits("", "self", units);
    // Replaces the long registration of the same name, so the second run sees this path alone.
    registerLibrary(folder, name, "$self\\x.lib");
    run = probeRun({name, folder.path()});
    EXPECT_EQ(run.status, 1);
    expectIn(run.out, {"\"reason\": \"path variables nest too deeply\"",
                       "The manager gave up expanding the library path \"$self\\x.lib\": its "
                       "path variables keep bringing in more variables ($self\\, $self\\"});
}

// Goes through the three exit statuses: 1 for a translator not created, 0 for one created and 2
// for wrong usage. parsedOut reads the whole output as a document in each of them.
TEST(ProbeEndToEnd, PrintsOneJsonDocumentForEveryOutcome) {
    TempFolder folder;
    // The folder is still empty, so the request ends at the registration file.
    ProbeOutput run = probeRun({"--json", kTranslator, folder.path()});
    EXPECT_EQ(run.status, 1);
    nlohmann::json document = parsedOut(run);
    EXPECT_EQ(document["created"], false);
    EXPECT_EQ(document["code"], -52006);
    EXPECT_EQ(document["description"]["error_constant"], "ovplexerr_resourceNotFound");
    EXPECT_EQ(document["explanation"]["cause"], "no registration file");
    EXPECT_EQ(document["explanation"]["failed_step"], "registration_file");
    // The library's steps as they came: the create request's, in order.
    const nlohmann::json& trace = document["trace"];
    // The trace also holds steps of other calls, so the number of the create request is learned
    // from its own "request" step and then used as a filter. 0 means that the step has not been
    // seen yet.
    int createRequest = 0;
    std::vector<std::string> steps;
    for (const nlohmann::json& step : trace) {
        if (step.value("call", "") == "createTrelon" && step["step"] == "request")
            createRequest = step["request"];
        // Stands after the assignment so that the "request" step itself is collected too. Steps
        // before it are passed over because createRequest is still 0.
        if (createRequest != 0 && step["request"] == createRequest) steps.push_back(step["step"]);
    }
    // Compares the whole list, so a step too many fails as well: after a missing registration file
    // the manager must go straight to the result, with no link step between.
    EXPECT_EQ(steps, (std::vector<std::string>{"request", "registration_file", "result"}))
        << trace.dump();

    // The same folder and name as before, now with a registration, so the second run differs from
    // the first in that alone.
    registerLibrary(folder, kTranslator, probetest::builtFile(PROBEFIX_DEMO));
    run = probeRun({"--json", kTranslator, folder.path()});
    EXPECT_EQ(run.status, 0);
    document = parsedOut(run);
    EXPECT_EQ(document["created"], true);
    EXPECT_EQ(document["code"], 0);
    EXPECT_FALSE(document.contains("explanation"));
    // Seeing both steps shows that the probe really linked the library and also gave the
    // translator back instead of leaving it to the end of the process.
    bool linked = false, released = false;
    for (const nlohmann::json& step : document["trace"]) {
        linked |= step["step"] == "link";
        released |= step["step"] == "release";
    }
    EXPECT_TRUE(linked && released) << document["trace"].dump();

    // Even an error in the arguments comes as a document on standard output when --json was given,
    // so a script can parse what it gets.
    run = probeRun({"--json", "--frobnicate"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(parsedOut(run)["error"], "unknown option --frobnicate");
}

TEST(ProbeEndToEnd, ListsRegistrationsWithoutLoadingThem) {
    TempFolder folder;
    // A plug-in that would refuse if it were asked. Listed as present, it shows that --list looks
    // at the file and does not ask the plug-in.
    registerLibrary(folder, "refuses", probetest::builtFile(PROBEFIX_REFUSES));
    registerLibrary(folder, "relative", "$_ovSharedDir/plugins/x.lib");
    registerLibrary(folder, "gone", folder / "gone.lib");
    registerLibrary(folder, "regvar", "$libDir\\x.lib");
    // An opening brace alone is invalid JSON, and its name makes it the first entry, which the
    // index arithmetic below counts on.
    probetest::writeFile(folder / "broken.json", "{");
    ProbeOutput run = probeRun({"--list", folder.path()});
    EXPECT_EQ(run.status, 0);
    // The names are padded to the longest, "relative" with 8 letters, and followed by two spaces:
    // "gone" gets 6 spaces and "broken" 4. A longer name in this folder would shift every row
    // here.
    expectIn(run.out,
             {"Registrations in " + folder.path() + ":\n", "  broken    (not valid JSON)\n",
              "  gone      " + (folder / "gone.lib") + " (missing)\n",
              "  refuses   " + probetest::builtFile(PROBEFIX_REFUSES) + " (present)\n",
              "  regvar    $libDir\\x.lib (not checked: the path uses registry variables)\n",
              // A folder given: no request of the probe's has traced the
              // shared directory.
              "  relative  $_ovSharedDir/plugins/x.lib (not checked: the path uses "
              "$_ovSharedDir\\, whose value the manager's trace has not given)\n",
              "5 registrations.\n"});
    // Creating the translator would have had to load this library, so finding it not loaded backs
    // up the test's name.
    EXPECT_FALSE(testsupport::isLibraryLoaded(probetest::builtFile(PROBEFIX_REFUSES)));

    run = probeRun({"--list", "--json", folder.path()});
    const nlohmann::json document = parsedOut(run);
    // Ends the test when the count is wrong, as the indexes 0 to 4 used below would reach past the
    // array.
    ASSERT_EQ(document["registrations"].size(), 5u);
    // The entries that have a library state, in the order of the listing, which is sorted by name.
    // "broken" is left out: it comes first and has a problem instead.
    const struct {
        std::string name;
        const char* state;
    } states[] = {{"gone", "missing"},
                  {"refuses", "present"},
                  {"regvar", "not_checked"},
                  {"relative", "not_checked"}};
    // The index is shifted by one to pass over "broken": states[0], "gone", belongs to
    // registrations[1], and states[3], "relative", to registrations[4].
    for (std::size_t i = 0; i < std::size(states); ++i) {
        const nlohmann::json& entry = document["registrations"][i + 1];
        EXPECT_EQ(entry["name"], states[i].name);
        EXPECT_EQ(entry["library_state"], states[i].state) << entry.dump();
    }
    EXPECT_EQ(document["registrations"][1]["library_checked"], folder / "gone.lib");
    EXPECT_EQ(document["registrations"][3]["library_not_checked"],
              "the path uses registry variables");
    EXPECT_EQ(document["registrations"][4]["library"], "$_ovSharedDir/plugins/x.lib");
    EXPECT_EQ(document["registrations"][0]["problem"], "not valid JSON");
    // A file that could not be parsed gives no library, so the member is absent, not set to some
    // empty state.
    EXPECT_FALSE(document["registrations"][0].contains("library_state"));

    // A folder that does not exist is an error, reported on standard error with status 1, and not
    // an empty listing.
    run = probeRun({"--list", folder / "missing"});
    EXPECT_EQ(run.status, 1);
    expectIn(run.err, {"cannot list the folder"});
}

TEST(ProbeEndToEnd, ListsTheDefaultDirectoryTheLibraryNames) {
    // Whether the build's registry gives a shared directory is not this
    // test's to decide: either way the probe must say what the library said.
    const ProbeOutput run = probeRun({"--list", "--json"});
    const nlohmann::json document = parsedOut(run);
    // Stays empty when the manager never came to a registration file, which is how the two
    // outcomes below are told apart. Were there several such steps, the last one's directory would
    // count.
    std::string traced;
    for (const nlohmann::json& step : document["trace"])
        if (step["step"] == "registration_file") traced = step["directory"];
    // Both conditions are needed: status 1 with a traced directory means that the manager did name
    // one, and then the document must still show it.
    if (run.status == 1 && traced.empty()) {
        EXPECT_EQ(document["explanation"]["failed_step"], "shared_dir") << run.out;
        EXPECT_EQ(document["explanation"]["registry_value"], "OVSHAREDDIR");
        expectIn(document["explanation"]["fix_command"], {"OVSHAREDDIR"});
    } else {
        // Status 0 without a traced directory ends the test here: the probe would have listed a
        // directory that the manager did not name.
        ASSERT_FALSE(traced.empty()) << run.out;
        // The manager's trace may write the path in another form than the host does, so it is
        // converted before the comparison.
        EXPECT_EQ(document["directory"], probe::System().osPath(traced));
    }
}

// The refusing and the broken registration sit beside a good one, so the run shows that a failure
// neither stops the check nor colours the result of another name.
TEST(ProbeEndToEnd, ChecksEveryRegistrationOfADirectory) {
    TempFolder folder;
    registerLibrary(folder, "a_demo", probetest::builtFile(PROBEFIX_DEMO));
    registerLibrary(folder, "b_refuses", probetest::builtFile(PROBEFIX_REFUSES));
    // The single quote that opens the value is column 24: brace 1, key 2 to 21, colon 22, space
    // 23. The expected line below names that column.
    probetest::writeFile(folder / "c_broken.json", "{\"ovtrelon_lib_win32\": 'x'}");
    ProbeOutput run = probeRun({"--all", folder.path()});
    EXPECT_EQ(run.status, 1);
    // The whole output is compared, so an added line or another order fails too. The prefixes a_,
    // b_ and c_ fix the order.
    EXPECT_EQ(run.out,
              "  a_demo: created\n"
              "  b_refuses: not created: plug-in refused (code -7001)\n"
              "  c_broken: not created: registration not valid JSON (line 1, column 24)\n"
              "3 translators: 1 created, 2 not created.\n");

    run = probeRun({"--all", "--json", folder.path()});
    const nlohmann::json document = parsedOut(run);
    ASSERT_EQ(document["translators"].size(), 3u);
    // Here "created" is a number of translators, while the document for a single name has a
    // boolean under the same member.
    EXPECT_EQ(document["created"], 1);
    EXPECT_EQ(document["translators"][1]["code"], -7001);
    EXPECT_EQ(document["translators"][2]["explanation"]["mistake"].get<std::string>().rfind(
                  "single quotes", 0),
              0u);

    TempFolder good;
    registerLibrary(good, "only", probetest::builtFile(PROBEFIX_DEMO));
    // Status 0 needs all translators created; the folder above returned 1 with one good
    // registration out of three.
    EXPECT_EQ(probeRun({"--all", good.path()}).status, 0);
    // A folder without registrations counts as a failure, so that a mistyped but existing
    // directory does not pass as checked.
    TempFolder empty;
    run = probeRun({"--all", empty.path()});
    EXPECT_EQ(run.status, 1);
    expectIn(run.out, {"Nothing is registered in "});
}

// A name given with the registration file's ".json" gets the name to give.
TEST(ProbeEndToEnd, SuggestsTheNameWithoutJson) {
    TempFolder folder;
    registerLibrary(folder, kTranslator, "x");
    // The ending is recognised in either case, but the manager adds ".json" regardless:
    // probe_e2e.JSON makes it look for probe_e2e.JSON.json.
    for (const std::string suffix : {".json", ".JSON"}) {
        SCOPED_TRACE(suffix);
        const std::string given = kTranslator + suffix;
        const ProbeOutput run = probeRun({given, folder.path()});
        EXPECT_EQ(run.status, 1);
        expectIn(run.out, {"Did you mean \"" + std::string(kTranslator) +
                               "\"? A translator is named without \".json\": the manager adds "
                               "\".json\" to the name \"" +
                               given + "\" and so looks for " + given +
                               ".json. The registration "
                               "file " +
                               (folder / kTranslator) + ".json exists.",
                           "registered here: " + std::string(kTranslator) + "\n"});
        EXPECT_EQ(parsedOut(probeRun({"--json", given, folder.path()}))["explanation"]["cause"],
                  "no registration file (did you mean " + std::string(kTranslator) + "?)");
    }
    // Nothing of that name is registered either: the suggestion stands alone.
    const ProbeOutput run = probeRun({"other.json", folder.path()});
    // The line end right after the file name pins that no sentence about an existing registration
    // follows, unlike in the runs above.
    expectIn(run.out, {"Did you mean \"other\"? ", "looks for other.json.json.\n"});
}

// Each line of --all gives the cause that the single-name mode finds, in the
// probe's words rather than the system's or an error constant.
TEST(ProbeEndToEnd, ChecksEveryRegistrationWithTheCausesOfTheSingleNameMode) {
    TempFolder folder;
    // The causes are written out in full, because the test is also about their wording. The names
    // are in sorted order and need to be distinct, as each becomes a file name.
    const struct {
        const char* name;
        std::string library;
        std::string cause;
    } cases[] = {
        {"a_needs", probetest::builtFile(PROBEFIX_NEEDSDEP),
         std::string("library does not load: it needs ") + PROBEFIX_DEP +
             ", which the system cannot find"},
        {"b_missing", folder / "none.lib", "library does not load: that file does not exist"},
        {"c_norelease", testsupport::testPluginPath("plugin_norelease"),
         "plug-in returned a translator without release"},
        {"d_null", testsupport::testPluginPath("plugin_null"), "plug-in returned no translator"},
    };
    // All four are registered before the one run of --all, whose output the loop below then
    // searches for every name.
    for (const auto& c : cases) registerLibrary(folder, c.name, c.library);
    const ProbeOutput all = probeRun({"--all", folder.path()});
    EXPECT_EQ(all.status, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeOutput single = probeRun({"--json", c.name, folder.path()});
        const std::string cause = parsedOut(single)["explanation"]["cause"];
        EXPECT_EQ(cause, c.cause);
        // Built from the cause that the single-name run gave, not from the table, so the two modes
        // are compared with each other even when both differ from the expected text.
        expectIn(all.out, {"  " + std::string(c.name) + ": not created: " + cause + "\n"});
    }
}

TEST(ProbeEndToEnd, UsesTheLibraryItIsGiven) {
    TempFolder folder;
    // The copy gets another file name, so the path that the probe prints can be that of the given
    // library and not of the one beside the probe.
    const std::string copy = folder / (std::string("copy-") + OVTRELON_PROBE_TEST_MANAGER);
    testsupport::copyFile(probetest::builtFile(OVTRELON_PROBE_TEST_MANAGER), copy);
    ProbeOutput run = probeRun({"--library", copy, "--version"});
    EXPECT_EQ(run.status, 0) << run.err;
    expectIn(run.out, {"ovtrelon-probe ", "\nlibrary: " + copy + "\n"});

    registerLibrary(folder, kTranslator, probetest::builtFile(PROBEFIX_DEMO));
    // Checks that the option holds for a real creation as well, not just for --version, and may
    // stand behind --json.
    run = probeRun({"--json", "--library", copy, kTranslator, folder.path()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(parsedOut(run)["library"], copy);

    // A manager that cannot be loaded gives status 2, not 1: the probe could not ask at all, which
    // says nothing about the translator.
    run = probeRun({"--library", folder / "none.lib", kTranslator});
    EXPECT_EQ(run.status, 2);
    expectIn(run.err, {"cannot load the translator manager " + (folder / "none.lib")});
    // This fixture does load, so the run gets past the loading and fails at the missing export, a
    // different message from the one above.
    run = probeRun({"--json", "--library", probetest::builtFile(PROBEFIX_NOENTRY), "--version"});
    EXPECT_EQ(run.status, 2);
    expectIn(parsedOut(run)["error"],
             {"is not the translator manager: it does not export ovtrelonmgr_createSession"});
}

TEST(ProbeEndToEnd, ReadsRegistrationsInFoldersOfAnyName) {
    TempFolder folder;
    // Holds a two-byte and a three-byte UTF-8 sequence. A hex escape in C++ takes in all hex
    // digits that follow, so the character behind one must not be a hex digit; "g" and "-" are
    // not.
    const std::string named = folder / "r\xc3\xa9gistrations-\xe2\x82\xac";
    probetest::makeFolder(named);
    // Written by hand because registerLibrary takes a TempFolder, and this is a plain path inside
    // one.
    probetest::writeFile(
        named + (kLinuxHost ? "/" : "\\") + kTranslator + ".json",
        nlohmann::json{{"ovtrelon_lib_win32", probetest::builtFile(PROBEFIX_DEMO)}}.dump());
    EXPECT_EQ(probeRun({kTranslator, named}).status, 0);
    EXPECT_EQ(probeRun({"--all", named}).status, 0);
}

// With OVTRELON_REGISTRATION_PATH set, --list and --all without a directory
// show its directories and, for each name, the registration the manager
// uses; a process that the manager counts as privileged (every process
// under Wine, which elevates them all) is told that the variable is not
// used.
TEST(ProbeEndToEnd, ShowsTheRegistrationPathAndWhatEachNameResolvesTo) {
    // Both folders register probe_e2e, so the order of the path decides which is used. probe_e2g
    // is in the second alone and must be found there.
    TempFolder first, second;
    registerLibrary(first, kTranslator, probetest::builtFile(PROBEFIX_DEMO));
    registerLibrary(second, kTranslator, probetest::builtFile(PROBEFIX_DEMO));
    // Valid JSON without a library path, so the name is listed and then fails to be created.
    probetest::writeFile(second / "probe_e2g.json", "{\"x\": 1}");
    const std::string value = first.path() + (kLinuxHost ? ":" : ";") + second.path();
    // Must be set before the first run and stay in scope to the last, since all three runs depend
    // on it.
    const testsupport::ScopedEnvironmentVariable path("OVTRELON_REGISTRATION_PATH", value);

    ProbeOutput run = probeRun({"--list", "--json"});
    const nlohmann::json list = parsedOut(run);
    ASSERT_TRUE(list.contains("registration_path")) << run.out;
    const nlohmann::json& searched = list["registration_path"];
    // The probe's own answer picks the branch, so the test follows the manager's judgement of the
    // process instead of repeating its rule.
    const bool ignored = searched["ignored"];
    // Reads as "on Linux, not ignored". Without it, a probe that wrongly ignored the variable
    // there would just take the other branch and pass.
    EXPECT_TRUE(!kLinuxHost || !ignored) << "a Linux test program is not privileged";
    run = probeRun({"--list"});
    if (ignored) {
        EXPECT_EQ(searched["value"], value);
        EXPECT_EQ(searched["directories"], nlohmann::json::array());
        expectIn(run.out, {"OVTRELON_REGISTRATION_PATH is set but not used: the manager ignores "
                           "OVTRELON_REGISTRATION_PATH in a privileged process"});
    } else {
        EXPECT_EQ(searched["directories"], (nlohmann::json{first.path(), second.path()}));
        // At least two, not exactly two, because the default directory is searched after these and
        // may have a listing of its own.
        ASSERT_GE(searched["listings"].size(), 2u);
        // The second listing is that of the second folder, and its first entry is probe_e2e, which
        // sorts before probe_e2g. It must point to the file in the first folder.
        EXPECT_EQ(searched["listings"][1]["registrations"][0]["used_instead"],
                  first / (std::string(kTranslator) + ".json"));
        expectIn(run.out,
                 {"Searched first (OVTRELON_REGISTRATION_PATH):\n  " + first.path() + "\n  " +
                      second.path() + "\nthen the default directory",
                  "Registrations in " + first.path() + ":\n  probe_e2e  ",
                  "[not used: " + (first / (std::string(kTranslator) + ".json")) + " comes first]",
                  "  probe_e2g  (no \"ovtrelon_lib_win32\")\n"});
    }

    run = probeRun({"--all"});
    if (ignored) {
        // With the variable ignored, nothing leads to the two folders, so their names must not
        // appear.
        EXPECT_EQ(run.out.find(kTranslator), std::string::npos) << run.out;
    } else {
        // The shadowed copy in the second folder is not reported: the one line for probe_e2e names
        // the file that the manager used.
        expectIn(run.out,
                 {"  probe_e2e: created (" + (first / (std::string(kTranslator) + ".json")) + ")\n",
                  "  probe_e2g: not created: "});
    }
}

// A plug-in's value written into the 64-bit view (reg add without /reg:32)
// is named as such, with the command that writes it where the manager reads.
TEST(ProbeEndToEnd, NamesTheRegistryViewThatHoldsAPluginValue) {
#if !defined(_WIN32)
    GTEST_SKIP() << "the registry stand-in has one view";
#else
    TempFolder folder;
    const std::string name = "probe_e2e_view";
    // Puts the value where the manager does not read, so the explanation must say both that the
    // key is missing in the view it does read and that the value exists in the other.
    const probetest::Registry64Value value(kPluginKeys + name, "libDir", "C:\\Plugins64");
    registerLibrary(folder, name, "$libDir\\demo.dll");
    const ProbeOutput run = probeRun({name, folder.path()});
    EXPECT_EQ(run.status, 1);
    expectIn(run.out, {"That key does not exist.",
                       "The value is set in the 64-bit registry view (to \"C:\\Plugins64\")",
                       "reg add \"HKLM\\" + std::string(kPluginKeys) + name +
                           "\" /v \"libDir\" /t REG_SZ /d \"C:\\Plugins64\" /reg:32 /f"});
#endif
}

// The kind of verdict a --list problem phrase gives.
std::string verdictOfProblem(const std::string& problem) {
    if (problem.empty()) return "valid";
    // The probe words this problem with the key's name, as in no "ovtrelon_lib_win32", so the
    // quoted key is what identifies it. Other phrases are passed on as they are and must match the
    // kinds in managerVerdict word for word.
    if (problem.find("\"ovtrelon_lib_win32\"") != std::string::npos) return "no library path";
    return problem;
}

// The common form in which the probe's listing and the manager's trace are compared. library is
// empty unless kind is "valid".
struct Verdict {
    std::string kind;
    std::string library;
};

// What the manager made of the registration name in folder, from its trace.
Verdict managerVerdict(const probe::Manager& manager, const std::string& name,
                       const std::string& folder) {
    // Really asks for the translator. Whether the library then loads does not matter: the verdict
    // lies in the steps before that.
    const probe::CreateOutcome outcome = manager.create(name, folder);
    // The first step that settles the matter returns. A step that settles nothing, such as a
    // successful read or validation, falls through to the next one.
    for (const probe::Json& step : outcome.trace.steps()) {
        const std::string kind = probe::textOf(step, "step");
        if (kind == "registration_file" && probe::has(step, "error")) return {"cannot be read", ""};
        // The default of -1 keeps a step without a size from passing for an empty file. In the
        // same way the default of true below makes a missing "ok" no verdict.
        if (kind == "registration_file" && step.value("size", -1) == 0) return {"empty file", ""};
        if (kind == "json_validation" && !step.value("ok", true)) return {"not valid JSON", ""};
        if (kind == "library_path")
            return probe::has(step, "path") ? Verdict{"valid", probe::textOf(step, "path")}
                                            : Verdict{"no library path", ""};
    }
    // Matches no kind that the listing gives, so the comparison fails and its message shows the
    // trace.
    return {"no verdict in the trace: " + nlohmann::json(outcome.trace.steps()).dump(), ""};
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    // With the error code, a missing or unreadable folder gives an empty list instead of an
    // exception, and the caller turns that into a skip. Subfolders are not entered.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file()) files.push_back(entry.path().u8string());
    // A directory is read in no particular order; sorting makes failures come in the same order on
    // every machine.
    std::sort(files.begin(), files.end());
    return files;
}

// Binary mode keeps line ends and other bytes as they are, which matters because the JSON
// judgement is made on the exact text. A file that cannot be opened gives an empty string.
std::string bytesOf(const std::string& file) {
    std::ifstream in(std::filesystem::u8path(file), std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --list judges every registration as the manager does: as it is, and inside
// an object that names a library, so that every text the manager accepts as
// JSON is a valid registration there.
TEST(ProbeEndToEnd, ListsRegistrationsAsTheManagerJudgesThem) {
    // One manager serves all the files; the folder is what changes from request to request.
    const probe::Manager manager(probetest::builtFile(OVTRELON_PROBE_TEST_MANAGER));
    std::vector<std::string> files;
    // The build gives the directories as one string, separated by "|".
    std::stringstream dirs(OVTRELON_PROBE_AGREEMENT_DIRS);
    for (std::string dir; std::getline(dirs, dir, '|');) {
        const std::vector<std::string> found = filesIn(dir);
        // One empty directory skips the whole test, as a comparison over part of the texts would
        // look like a full one.
        if (found.empty()) GTEST_SKIP() << "no files in " << dir;
        files.insert(files.end(), found.begin(), found.end());
    }
    const std::string name = "probe_e2e_agree";
    // Count the verdicts over both forms of each file, for the check at the end that neither kind
    // was missing.
    std::size_t valid = 0, invalid = 0;
    for (const std::string& file : files) {
        const std::string text = bytesOf(file);
        // A file holding [1] is tried as it is, where it names no library, and as
        // {"ovtrelon_lib_win32":"agree.lib","v":[1]}, where it must be valid. Nothing is assumed
        // about the verdict itself, just that both sides give the same.
        for (const std::string& registration :
             {text, "{\"ovtrelon_lib_win32\":\"agree.lib\",\"v\":" + text + "}"}) {
            SCOPED_TRACE(file + ": " + registration.substr(0, 200));
            TempFolder folder;
            probetest::writeFile(folder / (name + ".json"), registration);
            std::vector<probe::Registration> listed;
            ASSERT_TRUE(probe::listRegistrations(folder.path(), listed));
            // The folder is new for each text, so there is exactly one registration and listed[0]
            // is the one asked of the manager.
            ASSERT_EQ(listed.size(), 1u);
            const Verdict expected = managerVerdict(manager, name, folder.path());
            EXPECT_EQ(verdictOfProblem(listed[0].problem), expected.kind) << listed[0].problem;
            if (expected.kind == "valid") {
                // The listing may keep bytes that are not UTF-8, while the trace gives text, so
                // the listed path is brought into valid UTF-8 first.
                EXPECT_EQ(probe::validUtf8(listed[0].library), expected.library);
            }
            (expected.kind == "valid" ? valid : invalid) += 1;
        }
    }
    // Both verdicts were reached, so the comparison said something.
    EXPECT_GT(valid, 0u);
    EXPECT_GT(invalid, 0u);
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A registration of 50 MiB nested as deep as it goes is listed by a probe
// whose address space is limited to 64 MiB plus the file's size.
TEST(ProbeEndToEnd, ListsAHugeDeeplyNestedRegistrationInBoundedMemory) {
    // Left out of address and thread sanitizer builds, because those reserve far more address
    // space than this limit allows.
    TempFolder folder;
    // 25 * 1048576 = 26214400 opening brackets and as many closing ones: 52428800 bytes, or 50
    // MiB.
    const std::size_t depth = std::size_t(25) << 20;
    const std::string file = folder / "deep.json";
    {
        // Lives in a block of its own so that the stream is flushed and closed before the size is
        // read and the probe opens the file.
        std::ofstream out(file, std::ios::binary);
        out << "{\"ovtrelon_lib_win32\":\"deep.lib\",\"d\":" << std::string(depth, '[')
            << std::string(depth, ']') << "}";
        ASSERT_TRUE(out.good());
    }
    const std::uintmax_t size = std::filesystem::file_size(file);
    // ulimit -v counts in KiB: 64 << 10 is 65536 KiB, or 64 MiB, and the file adds 51200, which
    // makes 116736. A parser that kept a few bytes for each bracket would go past it.
    const std::string limitKiB = std::to_string((std::uintmax_t(64) << 10) + size / 1024);
    const std::string output = folder / "output.txt";
    // The limit is set in the shell so that it does not touch the test process. exec then puts the
    // probe in the shell's place, so the status waited for is the probe's own, and && keeps the
    // probe from running without the limit.
    const char* script = "ulimit -v \"$1\" && exec \"$0\" --list \"$2\" >\"$3\" 2>&1";
    const std::string program = OVTRELON_PROBE_PROGRAM;
    // With sh -c, the words after the script become $0, $1, $2 and $3, here the program, the
    // limit, the folder and the output file. Passed this way, paths need no quoting of their own.
    std::vector<std::string> words = {"/bin/sh", "-c",          script, program,
                                      limitKiB,  folder.path(), output};
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must not change until the child has
    // been started.
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn returns the error number itself, and 0 on success; it does not report through
    // errno.
    ASSERT_EQ(posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string printed = bytesOf(output);
    // Tells an ordinary exit from death by a signal, which is how running out of stack would show.
    // WEXITSTATUS has a meaning only after this.
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << printed.substr(0, 2000);
    EXPECT_EQ(WEXITSTATUS(status), 0) << printed.substr(0, 2000);
    // The brackets balance, so it is the depth that makes the text invalid here, and the probe
    // must say so in an ordinary listing with status 0.
    expectIn(printed, {"  deep  (not valid JSON)\n", "1 registration.\n"});
}
#endif

}  // namespace

namespace {

// Every step of the document's trace with that name and member value.
std::size_t stepsWith(const nlohmann::json& document, const std::string& member,
                      const std::string& value) {
    std::size_t count = 0;
    // The member is looked for before it is read, because [] on a constant JSON object is
    // undefined for a missing key. Steps without the member do not count.
    for (const nlohmann::json& step : document["trace"])
        if (step.contains(member) && step[member] == value) ++count;
    return count;
}

}  // namespace

// The plug-in writes lines that look like the manager's between its entry
// point's step and its result; none may end the probe or change its story.
TEST(ProbeEndToEnd, TrustsOnlyTheManagersLines) {
    TempFolder folder;
    // The fixture does create its translator, so a run that believed the forged lines would tell a
    // different story from the true one.
    registerLibrary(folder, kTranslator, probetest::builtFile(PROBEFIX_FORGES));
    const std::string file = folder / (std::string(kTranslator) + ".json");

    ProbeOutput run = probeRun({kTranslator, folder.path()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // An exact comparison, so no line of the plug-in's can have slipped into standard output.
    EXPECT_EQ(run.out, "ovtrelon-probe: created translator \"probe_e2e\" from " + file + "\n");
    // The plug-in's own output is passed on as it came, the text it left
    // without a line end on a line of its own.
    expectIn(run.err, {"\"ok\":\"no\"", "/forged/from.json", "progress: 100%\n"});

    run = probeRun({"--json", kTranslator, folder.path()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const nlohmann::json document = parsedOut(run);
    EXPECT_EQ(document["created"], true);
    EXPECT_EQ(document["registration_file"], file);
    // The forged steps are looked for by their values: neither the paths nor the shared_dir step
    // that the plug-in wrote may count as the manager's.
    EXPECT_EQ(stepsWith(document, "path", "/forged/from.json"), 0u);
    EXPECT_EQ(stepsWith(document, "path", "/forged/libforged.so"), 0u);
    EXPECT_EQ(stepsWith(document, "step", "shared_dir"), 0u);
    EXPECT_EQ(stepsWith(document, "step", "plugin_result"), 1u);
    EXPECT_EQ(stepsWith(document, "step", "result"), 4u);  // one per call
    // 99 is the request number that the plug-in's lines carry, as the kept output below shows.
    for (const nlohmann::json& step : document["trace"]) EXPECT_NE(step["request"], 99);
    // What is kept out of the trace is not lost: with --json it is a member of the document, as
    // standard error is not the place a script reads.
    expectIn(document["plugin_output"],
             {"\"request\":99", "progress: 100%\n", "{\"mode\":\"create\",\"created\":false}"});
}

// A plug-in that crashes ends the process that made its request, not the
// probe: the other translators are checked and the documents stay whole.
TEST(ProbeEndToEnd, SurvivesAPlugInThatCrashes) {
    TempFolder folder;
    // The prefix makes the crashing plug-in the first to be checked, so b_demo shows that the
    // probe carried on after the crash.
    registerLibrary(folder, "a_crashes", probetest::builtFile(PROBEFIX_CRASHES));
    registerLibrary(folder, "b_demo", probetest::builtFile(PROBEFIX_DEMO));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer reports the fault and ends the process with a status.
    const std::string cause = "ended without a report in its entry point: exit status ";
#else
    // How the end of the process is reported differs with the platform: a signal number on Linux,
    // an exception code under Windows.
    const std::string cause = std::string("crashed in its entry point: ") +
                              (kLinuxHost ? "signal 11" : "exception 0xC0000005");
#endif
    const std::string crashed = "not created: " + cause;

    ProbeOutput run = probeRun({"--all", folder.path()});
    EXPECT_EQ(run.status, 1) << run.err;
    // The crash line is given without its line end, because more may follow the cause. The
    // sanitizer wording even stops before the status number.
    expectIn(run.out, {"  a_crashes: " + crashed, "  b_demo: created\n",
                       "2 translators: 1 created, 1 not created.\n"});

    run = probeRun({"--all", "--json", folder.path()});
    EXPECT_EQ(run.status, 1);
    const nlohmann::json all = parsedOut(run);
    ASSERT_EQ(all["translators"].size(), 2u) << run.out;
    EXPECT_EQ(all["translators"][0]["created"], false);
    expectIn(all["translators"][0]["explanation"]["cause"], {cause});
    EXPECT_EQ(all["translators"][0]["explanation"]["failed_step"], "entry_point");
    EXPECT_EQ(all["translators"][1]["created"], true);
    EXPECT_EQ(all["created"], 1);

    run = probeRun({"a_crashes", folder.path()});
    EXPECT_EQ(run.status, 1);
    expectIn(run.out, {"ovtrelon-probe: translator \"a_crashes\" was not created: " + cause,
                       "What the probe sees:"});
    run = probeRun({"--json", "a_crashes", folder.path()});
    EXPECT_EQ(run.status, 1);
    const nlohmann::json one = parsedOut(run);
    EXPECT_EQ(one["mode"], "create");
    EXPECT_EQ(one["registration_file"], folder / "a_crashes.json");
    // The step that the manager traced before the crash must survive the loss of its process,
    // since it tells how far the request came.
    EXPECT_EQ(stepsWith(one, "step", "entry_point"), 1u);
}

// Names come from file names, which may hold anything but a slash: the text
// output shows them escaped, and --json keeps the bytes of one that is not
// UTF-8.
TEST(ProbeEndToEnd, PrintsNamesEscaped) {
    if (!kLinuxHost) GTEST_SKIP() << "Windows file names hold no control characters";
    TempFolder folder;
    // Holds an escape sequence for terminals and a line break followed by what looks like a
    // further row of the listing.
    const std::string forged = "a\x1b[2J\nz_forged  evil.so";
    // The literal is split because the escape \x9b would otherwise take in the "1" as another hex
    // digit. The two bytes are U+009B, a control character beyond ASCII.
    registerLibrary(folder, forged,
                    "x\xc2\x9b"
                    "1m");
    // 0xff occurs nowhere in UTF-8, so this name cannot be shown as it is.
    registerLibrary(folder, "b\xff", "y");

    ProbeOutput run = probeRun({"--list", folder.path()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\xc2\x9b"), std::string::npos) << run.out;
    expectIn(run.out,
             {"  a\\u001b[2J\\nz_forged  evil.so  x\\u009b1m (not checked: the system looks "
              "for the library in its library search order)\n",
              "  b\xef\xbf\xbd", "2 registrations.\n"});
    // The heading, two rows and the count make 4 line ends. A line break printed raw from the
    // first name would make it 5.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 4) << run.out;

    run = probeRun({"--list", "--json", folder.path()});
    const nlohmann::json list = parsedOut(run);
    ASSERT_EQ(list["registrations"].size(), 2u);
    // JSON has its own escapes, so the parsed name is the original with its control characters,
    // not the text form with backslashes.
    EXPECT_EQ(list["registrations"][0]["name"], forged);
    EXPECT_FALSE(list["registrations"][0].contains("name_bytes"));
    EXPECT_EQ(list["registrations"][1]["name"], "b\xef\xbf\xbd");
    // The bytes in hex: "b" is 62, followed by ff. The name beside it has U+FFFD for the bad byte
    // and would not lead back to the file.
    EXPECT_EQ(list["registrations"][1]["name_bytes"], "62ff");

    run = probeRun({"--all", folder.path()});
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    expectIn(run.out, {"  a\\u001b[2J\\nz_forged  evil.so: not created"});

    // The name is given raw, as it must be to find the file, and the message has to escape it all
    // the same.
    run = probeRun({forged, folder.path()});
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    expectIn(run.out, {"translator \"a\\u001b[2J\\nz_forged  evil.so\" was not created"});
}
