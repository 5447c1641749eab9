// The probe on the searches, encodings and listings an operator meets, and
// --explain on traces that a real host wrote: the cause it gives from the
// trace alone is the live probe's.
#include "cli/probeRun.h"
#include "system/probeSystem.h"
#include "testing/probeProgram.h"
#include "testing/probeTestSupport.h"
#include "testing/testImages.h"

#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

using probetest::TempFolder;

using probetest::parsedOut;
using probetest::ProbeOutput;
using probetest::probeRun;

namespace {

const bool kLinuxHost = probe::hostImageKind().format == probe::ImageFormat::elf;
const char* const kListSeparator = kLinuxHost ? ":" : ";";

void expectIn(const std::string& text, const std::vector<std::string>& parts) {
    for (const std::string& part : parts)
        EXPECT_NE(text.find(part), std::string::npos) << "expected: " << part << "\nin:\n" << text;
}

void registerLibrary(const std::string& file, const std::string& library) {
    probetest::writeFile(file, nlohmann::json{{"ovtrelon_lib_win32", library}}.dump());
}

// A name that is not found: every folder of the registration path is named
// with why it did not hold the file, and a file meant as the registration
// is named as the cause wherever it lies.
TEST(ProbeExplain, ExplainsEveryFolderOfTheSearch) {
    const struct {
        const char* what;
        bool linuxOnly;  // Windows compares names without regard to case
        // Makes the folder and returns the element of the variable.
        std::function<std::string(const TempFolder&)> element;
        std::string why;
        std::string cause;  // the start of the cause
    } cases[] = {
        {"x.json.json in the folder", false,
         [](const TempFolder& f) {
             probetest::writeFile(f / "probe_x.json.json", "{}");
             return f.path();
         },
         ": it holds probe_x.json.json, whose name ends in \".json\" twice: rename it "
         "probe_x.json",
         "no registration file (probe_x.json.json is there instead)"},
        {"X.JSON in the folder", true,
         [](const TempFolder& f) {
             probetest::writeFile(f / "probe_x.JSON", "{}");
             return f.path();
         },
         ": it holds probe_x.JSON, whose name differs in case",
         "no registration file (probe_x.JSON"},
        {"the variable names the file", false,
         [](const TempFolder& f) {
             probetest::writeFile(f / "probe_x.json", "{}");
             return f / "probe_x.json";
         },
         ": that is a file, not a folder: the variable must name the folder that holds the "
         "registration, ",
         ""},
        {"no such folder", false, [](const TempFolder& f) { return f / "none"; },
         ": no such folder", ""},
        {"a tilde", false, [](const TempFolder&) { return std::string("~/probe_plugins"); },
         "~/probe_plugins: \"~\" is not expanded", ""},
        {"the other system's separator", false,
         [](const TempFolder& f) {
             return kLinuxHost ? f.path() + ";" + (f / "b") : (f / "a") + ":" + (f / "b");
         },
         std::string(": it holds \"") + (kLinuxHost ? ";" : ":") +
             "\", which separates folders on another system",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.linuxOnly && !kLinuxHost) continue;
        TempFolder folder, other;
        const std::string element = c.element(folder);
        const testsupport::ScopedEnvironmentVariable variable(
            "OVTRELON_REGISTRATION_PATH", other.path() + kListSeparator + element);
        const ProbeOutput run = probeRun({"--json", "probe_x"});
        EXPECT_EQ(run.status, 1);
        const nlohmann::json explanation = parsedOut(run)["explanation"];
        const std::string text = explanation["paragraphs"].dump();
        if (explanation.contains("registration_path_ignored")) {
            // Every process under Wine is elevated, so the manager ignores
            // the variable, and the probe says so.
            EXPECT_FALSE(kLinuxHost);
            expectIn(probetest::joined(explanation["paragraphs"].get<std::vector<std::string>>()),
                     {"OVTRELON_REGISTRATION_PATH is set (to \"" + other.path() + kListSeparator +
                          element +
                          "\"), but the manager ignores OVTRELON_REGISTRATION_PATH in a "
                          "privileged process",
                      "Under Wine every process counts as elevated"});
            continue;
        }
        const std::string joined =
            probetest::joined(explanation["paragraphs"].get<std::vector<std::string>>());
        expectIn(joined, {"The manager first searched the folders of OVTRELON_REGISTRATION_PATH, "
                          "and none held probe_x.json:\n" +
                              other.path() + ": the folder holds no probe_x.json\n",
                          c.why});
        if (!c.cause.empty()) {
            EXPECT_EQ(explanation["cause"].get<std::string>().rfind(c.cause, 0), 0u)
                << explanation["cause"];
        }
    }
}

// x.json.json is the cause in the folder given to the host as well.
TEST(ProbeExplain, NamesARegistrationNamedWithJsonTwice) {
    TempFolder folder;
    probetest::writeFile(folder / "probe_x.json.json", "{}");
    const ProbeOutput run = probeRun({"probe_x", folder.path()});
    EXPECT_EQ(run.status, 1);
    expectIn(run.out, {(folder / "probe_x.json.json") +
                       " is there, but the manager looks for probe_x.json: that file's name ends "
                       "in \".json\" twice"});
    EXPECT_EQ(parsedOut(probeRun({"--json", "probe_x", folder.path()}))["explanation"]["cause"],
              "no registration file (probe_x.json.json is there instead)");
}

// A registration saved as UTF-16 or UTF-32 is named as such, and a Windows
// path with single backslashes gets the caret under the backslash and the
// way to write it.
TEST(ProbeExplain, NamesEncodingsAndSingleBackslashes) {
    const std::string ascii = "{\"ovtrelon_lib_win32\": \"x\"}";
    const auto widened = [&](bool little, std::size_t width, const std::string& mark) {
        std::string text = mark;
        for (const char c : ascii) {
            std::string unit(width, '\0');
            unit[little ? 0 : width - 1] = c;
            text += unit;
        }
        return text;
    };
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> expected;
    } cases[] = {
        {"UTF-16 LE with a mark",
         widened(true, 2, "\xff\xfe"),
         {"the file is saved as UTF-16 (little-endian) with a byte-order mark",
          "save it as UTF-8"}},
        {"UTF-16 BE with a mark",
         widened(false, 2, "\xfe\xff"),
         {"saved as UTF-16 (big-endian) with a byte-order mark"}},
        {"UTF-16 LE without a mark",
         widened(true, 2, ""),
         {"saved as UTF-16 (little-endian) without a byte-order mark"}},
        {"UTF-16 BE without a mark",
         widened(false, 2, ""),
         {"saved as UTF-16 (big-endian) without a byte-order mark"}},
        {"UTF-32 LE",
         widened(true, 4, std::string("\xff\xfe\0\0", 4)),
         {"saved as UTF-32 (little-endian) with a byte-order mark"}},
        {"UTF-32 BE",
         widened(false, 4, std::string("\0\0\xfe\xff", 4)),
         {"saved as UTF-32 (big-endian) with a byte-order mark"}},
        {"single backslashes",
         "{\"ovtrelon_lib_win32\": \"C:\\Program Files\\My\\x.dll\"}",
         {"at line 1, column 27, a single backslash in a path: in a JSON string a backslash "
          "begins an escape, so write each backslash as \\\\ or use /:\n"
          "    {\"ovtrelon_lib_win32\": \"C:\\Program Files\\My\\x.dll\"}\n" +
          std::string(4 + 26, ' ') + "^\n"}},
        {"single backslashes that are all escapes",
         "{\"ovtrelon_lib_win32\": \"C:\\bin\\new\\table.dll\"}",
         {"The library was tried as C:\\u0008in\\new\\table.dll.",
          "holds characters that the registration wrote as escapes (\\b, \\n, \\t)",
          "Write each backslash as \\\\ or use /."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        probetest::writeFile(folder / "probe_enc.json", c.text);
        const ProbeOutput run = probeRun({"probe_enc", folder.path()});
        EXPECT_EQ(run.status, 1);
        expectIn(run.out, c.expected);
    }
}

// --all names the library that failed by its path; --list says why a folder
// cannot be listed; every --json document carries its format's version.
TEST(ProbeExplain, GivesOperatorsThePathsAndReasons) {
    TempFolder folder;
    registerLibrary(folder / "b_missing.json", folder / "none.lib");
    ProbeOutput run = probeRun({"--all", folder.path()});
    expectIn(run.out, {"  b_missing: not created: library does not load: that file does not "
                       "exist\n    library: " +
                       (folder / "none.lib") + "\n"});
    const nlohmann::json all = parsedOut(probeRun({"--all", "--json", folder.path()}));
    EXPECT_EQ(all["format_version"], 1);
    EXPECT_FALSE(all.contains("trace") && !all["trace"].empty()) << all.dump();

    probetest::writeFile(folder / "file", "x");
    const struct {
        std::string folder;
        std::string reason;
    } unlistable[] = {
        {folder / "none", std::make_error_code(std::errc::no_such_file_or_directory).message()},
        {folder / "file", std::make_error_code(std::errc::not_a_directory).message()},
    };
    for (const auto& c : unlistable) {
        SCOPED_TRACE(c.folder);
        run = probeRun({"--list", c.folder});
        EXPECT_EQ(run.status, 1);
        expectIn(run.err,
                 {"ovtrelon-probe: cannot list the folder " + c.folder + ": " + c.reason + "\n"});
        EXPECT_EQ(parsedOut(probeRun({"--list", "--json", c.folder}))["format_version"], 1);
    }
    EXPECT_EQ(parsedOut(probeRun({"--json", "--frobnicate"}))["format_version"], 1);
}

// The manager's trace of a create that a real host (the demo host) made
// with OVTRELON_DEBUG=json, as a user would capture it.
std::string hostTrace(const std::string& name, const std::optional<std::string>& directory) {
    const testsupport::ScopedEnvironmentVariable debug("OVTRELON_DEBUG", "json");
    std::vector<std::string> arguments = {name};
    if (directory) arguments.push_back(*directory);
    const probe::ChildOutcome host =
        probe::runChild(probetest::builtFile(OVTRELON_PROBE_DEMO_HOST), "", arguments, 60);
    EXPECT_TRUE(host.ran);
    return host.err.capture();
}

// For each kind of failure that the probe's rules explain, --explain on the
// host's trace gives the cause that the live probe gives, or, where that
// needs the machine (the library check, the registration's text), the
// cause the trace alone shows.
TEST(ProbeExplain, ExplainsARealTraceAsTheLiveProbeDoes) {
    TempFolder folder;
    const auto write = [&](const std::string& name, const std::string& text) {
        probetest::writeFile(folder / (name + ".json"), text);
    };
    const auto library = [&](const std::string& name, const std::string& path) {
        registerLibrary(folder / (name + ".json"), path);
    };
    const struct {
        const char* name;
        std::function<void()> make;
        // "" when --explain must give the live cause; else the start of
        // the cause it gives from the trace alone.
        std::string fromTraceAlone;
    } cases[] = {
        {"k_default", [] {}, ""},  // no directory: the default one, or the shared directory
        {"k_missing", [] {}, ""},
        {"k_empty", [&] { write("k_empty", ""); }, ""},
        {"k_comma", [&] { write("k_comma", "{\"ovtrelon_lib_win32\": \"x\" \"y\": 1}"); }, ""},
        {"k_trailing", [&] { write("k_trailing", "{\"ovtrelon_lib_win32\": \"x\",}"); },
         "registration not valid JSON (line 1, column 28)"},
        {"k_utf16", [&] { write("k_utf16", std::string("\xff\xfe{\0}\0", 6)); },
         "registration not valid JSON (line 1, column 1)"},
        {"k_nolib", [&] { write("k_nolib", "{\"x\": 1}"); }, ""},
        {"k_regvar", [&] { library("k_regvar", "$probeUnsetVariable\\demo.lib"); }, ""},
        {"k_builtin", [&] { library("k_builtin", "${_ovSharedDir}/demo.lib"); }, ""},
        {"k_dollar", [&] { library("k_dollar", "lib/$x"); }, ""},
        {"k_nofile", [&] { library("k_nofile", folder / "none.lib"); },
         kLinuxHost ? "" : "library does not load"},
        {"k_needsdep", [&] { library("k_needsdep", probetest::builtFile(PROBEFIX_NEEDSDEP)); },
         kLinuxHost ? "" : "library does not load"},
        {"k_otherkind",
         [&] {
             probetest::writeFile(folder / "other.lib",
                                  kLinuxHost ? probetest::writePe({}) : probetest::writeElf({}));
             library("k_otherkind", folder / "other.lib");
         },
         "library does not load"},
        {"k_noentry", [&] { library("k_noentry", probetest::builtFile(PROBEFIX_NOENTRY)); }, ""},
        {"k_refuses", [&] { library("k_refuses", probetest::builtFile(PROBEFIX_REFUSES)); }, ""},
        {"k_null", [&] { library("k_null", testsupport::testPluginPath("plugin_null")); }, ""},
        {"k_norelease",
         [&] { library("k_norelease", testsupport::testPluginPath("plugin_norelease")); }, ""},
        {"k_throws",
         [&] { library("k_throws", testsupport::testPluginPath("plugin_throws_bad_alloc")); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Under Wine the plug-in's exception ends the process before the
        // manager can catch it, live and in the host alike.
        if (!kLinuxHost && std::string(c.name) == "k_throws") continue;
        c.make();
        const std::optional<std::string> directory =
            std::string(c.name) == "k_default" ? std::nullopt
                                               : std::optional<std::string>(folder.path());
        std::vector<std::string> live = {"--json", c.name};
        if (directory) live.push_back(*directory);
        const std::string liveCause = parsedOut(probeRun(live))["explanation"]["cause"];
        const std::string traceFile = folder / (std::string(c.name) + ".trace");
        probetest::writeFile(traceFile, hostTrace(c.name, directory));
        const ProbeOutput run = probeRun({"--json", "--explain", traceFile});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        const nlohmann::json document = parsedOut(run);
        ASSERT_EQ(document["requests"].size(), 1u) << run.out;
        const nlohmann::json& request = document["requests"][0];
        EXPECT_EQ(request["name"], c.name);
        EXPECT_EQ(request["created"], false);
        const std::string cause = request["explanation"]["cause"];
        if (c.fromTraceAlone.empty()) {
            EXPECT_EQ(cause, liveCause);
        } else {
            EXPECT_EQ(cause.rfind(c.fromTraceAlone, 0), 0u) << cause;
            expectIn(request["explanation"]["paragraphs"].dump(),
                     {"Not checked, because it needs the machine itself"});
        }
    }
}

// Several processes' traces in one file, a created translator among them,
// and a file without a create request.
TEST(ProbeExplain, ExplainsEachCreateRequestOfATraceFile) {
    TempFolder folder;
    registerLibrary(folder / "a_demo.json", probetest::builtFile(PROBEFIX_DEMO));
    const std::string captured =
        hostTrace("a_demo", folder.path()) + "plug-in text\n" + hostTrace("b_none", folder.path());
    probetest::writeFile(folder / "both.trace", captured);
    ProbeOutput run = probeRun({"--explain", folder / "both.trace"});
    EXPECT_EQ(run.status, 1);
    expectIn(run.out, {"ovtrelon-probe: process 1, request 2: created translator \"a_demo\" from " +
                           (folder / "a_demo.json") + "\n",
                       "ovtrelon-probe: process 2, request 2: translator \"b_none\" was not "
                       "created: code -52006 (ovplexerr_resourceNotFound): no registration file\n",
                       "Not checked, because it needs the machine itself: what the folder ",
                       "2 create requests: 1 created, 1 not created.\n"});

    probetest::writeFile(folder / "none.trace", "ovtrelon: [1] request: call=\"createSession\"\n");
    run = probeRun({"--explain", folder / "none.trace"});
    EXPECT_EQ(run.status, 1);
    expectIn(run.err, {"the trace holds no create request"});
    EXPECT_EQ(probeRun({"--explain", folder / "absent.trace"}).status, 2);
    EXPECT_EQ(probeRun({"--explain"}).status, 2);
}

// A trace that cannot be read, or one without end, is refused with the
// usage status instead of ending the probe or taking all the memory.
TEST(ProbeExplain, RefusesATraceItCannotReadWhole) {
    TempFolder folder;
    const std::string missing = folder / "missing.jsonl";
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {folder.path(), "cannot read the trace file " + folder.path()},
        {missing, "cannot read the trace file " + missing},
#ifndef _WIN32
        {"/dev/zero", "the trace /dev/zero is longer than 64 MiB"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const ProbeOutput run = probeRun({"--explain", c.file});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

}  // namespace
