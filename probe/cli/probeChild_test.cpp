// The probe's child processes as a careless or hostile plug-in meets them:
// the verdict rests on the manager's answer and the child's exit together,
// a create that does not return is ended with everything it started, and
// what a plug-in writes is kept to its first and last bytes.
#include "cli/probeRun.h"
#include "testing/probeProgram.h"
#include "testing/probeTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

using probetest::TempFolder;

using probetest::parsedOut;
using probetest::ProbeOutput;
using probetest::probeRun;

namespace {

void registerLibrary(const TempFolder& folder, const std::string& name,
                     const std::string& library) {
    probetest::writeFile(folder / (name + ".json"),
                         nlohmann::json{{"ovtrelon_lib_win32", library}}.dump());
}

std::size_t stepsNamed(const nlohmann::json& document, const std::string& step) {
    std::size_t count = 0;
    for (const nlohmann::json& s : document["trace"]) count += s["step"] == step;
    return count;
}

void expectIn(const std::string& text, const std::string& part) {
    EXPECT_NE(text.find(part), std::string::npos) << "expected: " << part << "\nin:\n"
                                                  << text.substr(0, 4000);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer reports the fault and ends the process with a status.
const bool kCrashesAreStatuses = true;
#else
const bool kCrashesAreStatuses = false;
#endif

// The verdict needs both the manager's answer and a normal exit; what the
// plug-in writes to standard output is its own whatever it looks like.
TEST(ProbeChild, JudgesFromTheAnswerAndTheExitTogether) {
    const struct {
        const char* what;
        const char* library;
        int status;
        // The start of the cause ("" when created).
        std::string cause;
        // What the plug-in's output holds.
        std::string output;
    } cases[] = {
        {"text without a line end", PROBEFIX_FILE_NO_LINE_END, 0, "", "hello"},
        {"text on every descriptor it inherited", PROBEFIX_FILE_WRITES_EVERYWHERE, 0, "", "hi"},
        {"a forged report, then exit status 0", PROBEFIX_FILE_FORGED_REPORT, 1,
         "ended without a report in its entry point: exit status 0",
         "answer 1 0 0\n"
         "{\"mode\":\"create\",\"created\":true,\"registration_file\":\"/etc/forged.json\"}\n"},
        {"forged steps, then a crash", PROBEFIX_FILE_FORGED_STEPS, 1,
         kCrashesAreStatuses ? "ended without a report in its entry point: exit status "
                             : "crashed in its entry point: ",
         "{\"request\":2,\"step\":\"plugin_result\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        registerLibrary(folder, "misbehaves", probetest::builtFile(c.library));
        ProbeOutput run = probeRun({"misbehaves", folder.path()});
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        if (c.cause.empty()) {
            EXPECT_EQ(run.out, "ovtrelon-probe: created translator \"misbehaves\" from " +
                                   (folder / "misbehaves.json") + "\n");
        } else {
            expectIn(run.out, "translator \"misbehaves\" was not created: " + c.cause);
        }
        expectIn(run.err, c.output);

        run = probeRun({"--json", "misbehaves", folder.path()});
        EXPECT_EQ(run.status, c.status);
        const nlohmann::json document = parsedOut(run);
        EXPECT_EQ(document["created"], c.cause.empty());
        EXPECT_EQ(document["registration_file"], folder / "misbehaves.json");
        expectIn(document["plugin_output"], c.output);
        if (c.cause.empty()) {
            EXPECT_EQ(stepsNamed(document, "link"), 1u) << document["trace"].dump();
        } else {
            EXPECT_EQ(document["explanation"]["cause"].get<std::string>().rfind(c.cause, 0), 0u)
                << document["explanation"].dump();
            EXPECT_EQ(document["explanation"]["failed_step"], "entry_point");
            // Nothing after the entry point is the manager's for certain.
            EXPECT_EQ(stepsNamed(document, "plugin_result"), 0u) << document["trace"].dump();
            EXPECT_EQ(stepsNamed(document, "link"), 0u);
        }
    }
}

std::string readText(const std::string& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

// True when the process of that id runs (a zombie does not).
bool isRunning(const std::string& id) {
    if (id.empty()) return false;
#if defined(_WIN32)
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, std::stoul(id));
    if (process == nullptr) return false;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    std::ifstream stat("/proc/" + id + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';
#endif
}

// Waits until the process of that id no longer runs, for at most the
// seconds given.
bool endsWithin(const std::string& id, int seconds) {
    for (int i = 0; i < seconds * 20 && isRunning(id); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !isRunning(id);
}

// A create that does not return is ended after --timeout, reported like a
// crash, and the translators after it are checked.
TEST(ProbeChild, EndsACreateThatDoesNotReturn) {
    TempFolder folder;
    registerLibrary(folder, "a_hangs", probetest::builtFile(PROBEFIX_FILE_HANGS));
    registerLibrary(folder, "b_demo", probetest::builtFile(PROBEFIX_DEMO));
    const std::string pidFile = folder / "pid.txt";
    const testsupport::ScopedEnvironmentVariable pid("PROBEFIX_PID_FILE", pidFile);
    const std::string cause = "timed out in its entry point: did not return within 1 s";

    const ProbeOutput run = probeRun({"--timeout", "1", "--all", folder.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "  a_hangs: not created: " + cause +
                           "\n  b_demo: created\n2 translators: 1 created, 1 not created.\n");
    const std::string hung = readText(pidFile);
    ASSERT_FALSE(hung.empty());
    EXPECT_TRUE(endsWithin(hung, 5)) << "process " << hung << " still runs";

    const nlohmann::json document =
        parsedOut(probeRun({"--json", "--timeout", "1", "a_hangs", folder.path()}));
    EXPECT_EQ(document["created"], false);
    EXPECT_EQ(document["timed_out"], "did not return within 1 s");
    EXPECT_EQ(document["explanation"]["cause"], cause);
    EXPECT_EQ(stepsNamed(document, "entry_point"), 1u);

    const ProbeOutput wrong = probeRun({"--timeout", "0", "a_hangs", folder.path()});
    EXPECT_EQ(wrong.status, 2);
    expectIn(wrong.err, "--timeout needs a whole number of SECONDS from 1 to 86400");
}

// A process that the plug-in starts ends with its create.
TEST(ProbeChild, EndsWhatAPlugInStarted) {
    TempFolder folder;
    registerLibrary(folder, "spawns", probetest::builtFile(PROBEFIX_FILE_SPAWNS));
    const std::string spawnedFile = folder / "spawned.txt";
    const testsupport::ScopedEnvironmentVariable spawned("PROBEFIX_SPAWNED_FILE", spawnedFile);
#if defined(_WIN32)
    // A process that runs until it is ended: the probe on a plug-in that
    // never returns.
    registerLibrary(folder, "hangs", probetest::builtFile(PROBEFIX_FILE_HANGS));
    const testsupport::ScopedEnvironmentVariable command(
        "PROBEFIX_SPAWN", "\"" + probetest::builtFile(OVTRELON_PROBE_TEST_PROGRAM) + "\" hangs \"" +
                              folder.path() + "\"");
#endif
    const ProbeOutput run = probeRun({"spawns", folder.path()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::string id = readText(spawnedFile);
    ASSERT_FALSE(id.empty() || id == "0") << "the plug-in started no process";
    EXPECT_TRUE(endsWithin(id, 5)) << "process " << id << " still runs";
}

#if !defined(_WIN32)
// Waits until the file holds a line, for at most the seconds given.
std::string waitForLine(const std::string& file, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        const std::string text = readText(file);
        if (!text.empty()) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string();
}

// The probe killed with SIGKILL takes its child with it.
TEST(ProbeChild, EndsTheChildWhenTheProbeIsKilled) {
    TempFolder folder;
    registerLibrary(folder, "hangs", probetest::builtFile(PROBEFIX_FILE_HANGS));
    const std::string pidFile = folder / "pid.txt";
    const testsupport::ScopedEnvironmentVariable pid("PROBEFIX_PID_FILE", pidFile);
    std::vector<std::string> words = {OVTRELON_PROBE_PROGRAM, "--timeout", "600", "hangs",
                                      folder.path()};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    pid_t probe = 0;
    ASSERT_EQ(posix_spawn(&probe, OVTRELON_PROBE_PROGRAM, nullptr, nullptr, argv.data(), environ),
              0);
    const std::string child = waitForLine(pidFile, 10);
    ::kill(probe, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(probe, &status, 0), probe);
    ASSERT_FALSE(child.empty()) << "the child never reached the entry point";
    EXPECT_TRUE(endsWithin(child, 5)) << "the child " << child << " outlived the probe";
}
#endif

// Whatever a plug-in writes, the probe keeps its first and last 64 KiB with
// the count of the bytes between, and the manager's lines after it.
TEST(ProbeChild, KeepsTheHeadAndTheTailOfAFlood) {
    const std::size_t flooded = std::size_t(4) << 20;
    const std::size_t kept = std::size_t(64) << 10;
    const std::size_t total = 6 + flooded + 5;  // "first\n", the lines, "last\n"
    const std::string leftOut = "[" + std::to_string(total - 2 * kept) + " bytes left out]\n";
    TempFolder folder;
    registerLibrary(folder, "floods", probetest::builtFile(PROBEFIX_FILE_FLOODS));
    const testsupport::ScopedEnvironmentVariable bytes("PROBEFIX_FLOOD_BYTES",
                                                       std::to_string(flooded));
    for (const bool toStandardOutput : {false, true}) {
        SCOPED_TRACE(toStandardOutput ? "standard output" : "standard error");
        testsupport::ScopedEnvironmentVariable stream("PROBEFIX_FLOOD_STDOUT");
        std::unique_ptr<testsupport::ScopedEnvironmentVariable> asked;
        if (toStandardOutput)
            asked.reset(new testsupport::ScopedEnvironmentVariable("PROBEFIX_FLOOD_STDOUT", "1"));
        const ProbeOutput run = probeRun({"--json", "floods", folder.path()});
        EXPECT_EQ(run.status, 0) << run.out.substr(0, 2000);
        const nlohmann::json document = parsedOut(run);
        EXPECT_EQ(document["created"], true);
        // The manager's lines after the flood are all there.
        EXPECT_EQ(stepsNamed(document, "plugin_result"), 1u) << document["trace"].dump();
        EXPECT_EQ(stepsNamed(document, "link"), 1u);
        EXPECT_EQ(stepsNamed(document, "result"), 4u);
        const std::string output = document["plugin_output"];
        // The head ends inside a line: the count stands on a line of its own.
        EXPECT_EQ(output.size(), 2 * kept + 1 + leftOut.size());
        EXPECT_EQ(output.rfind("first\nxxx", 0), 0u) << output.substr(0, 100);
        EXPECT_EQ(output.substr(kept, 1 + leftOut.size()), "\n" + leftOut);
        EXPECT_EQ(output.substr(output.size() - 7), "x\nlast\n");
        EXPECT_EQ(run.err, output);
    }
}

// The child option is the probe's own: typed by hand it is a usage error.
TEST(ProbeChild, RefusesTheChildOptionTypedByHand) {
    TempFolder folder;
    registerLibrary(folder, "demo", probetest::builtFile(PROBEFIX_DEMO));
    const std::string refused = "--child-of-probe is for the processes the probe starts itself";
    for (const std::string channel : {"1", "3", "x"}) {
        SCOPED_TRACE(channel);
        const ProbeOutput run =
            probeRun({"--child-of-probe", channel, "--", "demo", folder.path()});
        EXPECT_EQ(run.status, 2);
        expectIn(run.err, refused);
        EXPECT_EQ(run.out, "");
        // A token in the environment without the channel that carries it.
        const testsupport::ScopedEnvironmentVariable token("OVTRELON_PROBE_CHILD_TOKEN", "1-ab");
        const ProbeOutput forged =
            probeRun({"--json", "--child-of-probe", channel, "--", "demo", folder.path()});
        EXPECT_EQ(forged.status, 2);
        EXPECT_EQ(parsedOut(forged)["error"], refused);
    }
}

#ifndef _WIN32
// A probe started with some of its standard descriptors closed (by cron, a
// service manager) is handed them first for its own pipes; the child's
// channel must not be one of them, which the child's own standard output
// and error then replace.
TEST(ProbeChild, JudgesRightWhenStandardDescriptorsAreClosed) {
    TempFolder folder;
    registerLibrary(folder, "demo", probetest::builtFile(PROBEFIX_DEMO));
    const std::string kept = folder / "kept.txt";
    const struct {
        const char* label;
        std::string redirections;
        bool keepsOutput;  // standard output goes to the kept file
    } cases[] = {{"standard input and error", "0<&- 2>&- >'" + kept + "'", true},
                 {"standard input and output", "0<&- 1>&- 2>'" + kept + "'", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string command = "'" + probetest::builtFile(OVTRELON_PROBE_TEST_PROGRAM) +
                                    "' demo '" + folder.path() + "' " + c.redirections;
        const int status = std::system(command.c_str());
        const std::vector<std::uint8_t> bytes = probetest::readFile(kept);
        const std::string output(bytes.begin(), bytes.end());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output;
        if (c.keepsOutput) expectIn(output, "created translator \"demo\"");
    }
}

// Run from a terminal, the child sits in the background of it; a plug-in
// that sets the terminal up or reads from it is not stopped there and taken
// for one that hangs.
TEST(ProbeChild, APlugInThatTouchesTheTerminalIsNotTakenForAHang) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    TempFolder folder;
    registerLibrary(folder, "touches", probetest::builtFile(PROBEFIX_FILE_TOUCHES_TERMINAL));
    const std::string kept = folder / "kept.txt";
    const std::string command =
        "script -qec \"'" + probetest::builtFile(OVTRELON_PROBE_TEST_PROGRAM) +
        "' --timeout 5 touches '" + folder.path() + "'\" /dev/null </dev/null >'" + kept + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<std::uint8_t> bytes = probetest::readFile(kept);
    expectIn(std::string(bytes.begin(), bytes.end()), "created translator \"touches\"");
}
#endif

}  // namespace
