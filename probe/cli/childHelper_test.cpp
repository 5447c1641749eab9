// The small program that makes the probe's creates on Linux, started as the
// probe starts it: it gives the same answer, exit status and trace as the
// probe's own program in its place, and leaves whatever it cannot do itself
// to the probe, whose messages are then the ones a user sees.
#include "testing/probeTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using probetest::TempFolder;

namespace {

struct ChildRun {
    int status = -1;
    std::string report, err;
};

// Runs file as the probe runs a child: argv[0] shown as argv0, the channel's
// number after --child-of-probe, tokenLine written on the channel before the
// start, and the parent's own token in the environment.
ChildRun runAsChild(const std::string& file, const std::string& argv0, const std::string& library,
                    const std::string& name, const std::string& folder,
                    const std::string& tokenLine = std::string()) {
    ChildRun run;
    int channel[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, channel) != 0) return run;
    const std::string token = std::to_string(::getpid()) + "-00112233445566778899aabbccddeeff";
    const std::string line = tokenLine.empty() ? token + "\n" : tokenLine;
    (void)::send(channel[0], line.data(), line.size(), 0);
    TempFolder errFolder;
    const std::string errPath = errFolder / "err.txt";
    std::vector<std::string> words = {
        argv0, "--child-of-probe", std::to_string(channel[1]), "--library", library, "--", name,
        folder};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    std::vector<std::string> variables = {"OVTRELON_PROBE_CHILD_TOKEN=" + token};
    for (char** v = environ; *v != nullptr; ++v)
        if (std::string(*v).rfind("OVTRELON_PROBE_CHILD_TOKEN=", 0) != 0) variables.push_back(*v);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(&variable[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, channel[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t child = -1;
    const int spawned =
        posix_spawn(&child, file.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(channel[1]);
    if (spawned == 0) {
        // Read while the child runs, so that a large description never
        // fills the channel.
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::recv(channel[0], buffer, sizeof buffer, 0)) > 0)
            run.report.append(buffer, std::size_t(got));
        ::waitpid(child, &run.status, 0);
    }
    ::close(channel[0]);
    const std::vector<std::uint8_t> err = probetest::readFile(errPath);
    run.err.assign(err.begin(), err.end());
    return run;
}

const std::string kProbe = OVTRELON_PROBE_PROGRAM;
const std::string kHelper = OVTRELON_PROBE_CHILD_PROGRAM;

// The trace with the addresses of sessions and translators, which differ
// from one process to the next, taken out.
std::string withoutAddresses(const std::string& trace) {
    std::string text = trace;
    for (std::size_t at = text.find("\"0x"); at != std::string::npos;
         at = text.find("\"0x", at + 1)) {
        const std::size_t end = text.find_first_not_of("0123456789abcdef", at + 3);
        if (end != std::string::npos && end > at + 3 && text[end] == '"')
            text.replace(at + 1, end - at - 1, "ADDRESS");
    }
    return text;
}

TEST(ProbeChildHelper, AnswersAsTheProbesOwnProgram) {
    // A careless plug-in may call into a library it was not linked with
    // (the math library, the C++ runtime), which the probe's own program
    // has loaded: it loads in the child program all the same.
    const char* const libraries[] = {PROBEFIX_DEMO,
                                     PROBEFIX_REFUSES,
                                     PROBEFIX_NOENTRY,
                                     PROBEFIX_NEEDSDEP,
                                     PROBEFIX_FILE_WRITES_EVERYWHERE,
                                     PROBEFIX_UNDERLINKED,
                                     PROBEFIX_UNDERLINKED_CXX};
    const std::string manager = probetest::builtFile(OVTRELON_PROBE_TEST_MANAGER);
    for (const char* library : libraries) {
        SCOPED_TRACE(library);
        TempFolder folder;
        probetest::writeFile(
            folder / "t.json",
            nlohmann::json{{"ovtrelon_lib_win32", probetest::builtFile(library)}}.dump());
        const ChildRun probe = runAsChild(kProbe, kProbe, manager, "t", folder.path());
        const ChildRun helper = runAsChild(kHelper, kProbe, manager, "t", folder.path());
        // A careless plug-in writes on the channel too, before the answer.
        ASSERT_NE(probe.report.find("answer "), std::string::npos) << probe.err;
        EXPECT_EQ(helper.report, probe.report);
        EXPECT_EQ(helper.status, probe.status);
        EXPECT_EQ(withoutAddresses(helper.err), withoutAddresses(probe.err));
    }
    // A translator that does not exist: no registration file.
    TempFolder empty;
    const ChildRun probe = runAsChild(kProbe, kProbe, manager, "none", empty.path());
    const ChildRun helper = runAsChild(kHelper, kProbe, manager, "none", empty.path());
    EXPECT_EQ(helper.report, probe.report);
    EXPECT_EQ(helper.status, probe.status);
    EXPECT_EQ(WEXITSTATUS(helper.status), 1);
}

TEST(ProbeChildHelper, LeavesWhatItCannotDoToTheProbe) {
    TempFolder folder;
    probetest::writeFile(
        folder / "demo.json",
        nlohmann::json{{"ovtrelon_lib_win32", probetest::builtFile(PROBEFIX_DEMO)}}.dump());
    const std::string manager = probetest::builtFile(OVTRELON_PROBE_TEST_MANAGER);
    const std::string notManager = probetest::builtFile(PROBEFIX_DEMO);
    const std::string missing = folder / "missing.so";
    const std::string refused = "--child-of-probe is for the processes the probe starts itself";
    const struct {
        const char* what;
        std::string argv0, library, tokenLine;
        std::string message;
    } cases[] = {
        {"a library that is not the manager", kProbe, notManager, "",
         "ovtrelon-probe: " + notManager +
             " is not the translator manager: it does not export ovtrelonmgr_createSession.\n"},
        {"a manager that does not load", kProbe, missing, "",
         "ovtrelon-probe: cannot load the translator manager " + missing + ": "},
        {"another token on the channel", kProbe, manager, "1-ab\n", "ovtrelon-probe: " + refused},
        {"started by hand", kHelper, manager, "1-ab\n",
         "ovtrelon-probe-child: only ovtrelon-probe starts this program\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildRun run =
            runAsChild(kHelper, c.argv0, c.library, "demo", folder.path(), c.tokenLine);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << run.status;
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
        EXPECT_EQ(run.report, "");
    }
}

// A child program that is there but cannot be started (not a program, or
// not one this system runs) leaves the probe to start its own, as it does
// when there is none: a plug-in that crashes still ends only its child.
TEST(ProbeChildHelper, OneThatCannotStartLeavesTheProbesOwn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer reports the fault, before the probe's line, and ends the
    // process with a status.
    const char* const kCrashCause = "ended without a report in its entry point: exit status ";
    constexpr bool kCauseFirst = false;
#else
    const char* const kCrashCause = "crashed in its entry point: signal 11\n";
    constexpr bool kCauseFirst = true;
#endif
    const struct {
        const char* what;
        std::string content;
        mode_t mode;
    } cases[] = {
        {"an empty file", "", 0755},
        {"a text that is no program", "not a program\n", 0755},
        {"a copy that is not executable", "", 0644},
    };
    TempFolder folder;
    probetest::writeFile(
        folder / "crashes.json",
        nlohmann::json{{"ovtrelon_lib_win32", probetest::builtFile(PROBEFIX_CRASHES)}}.dump());
    const std::string manager = probetest::builtFile(OVTRELON_PROBE_TEST_MANAGER);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder bin;
        const std::string probe = bin / "ovtrelon-probe";
        const std::string helper = bin / kHelper.substr(kHelper.rfind('/') + 1);
        testsupport::copyFile(kProbe, probe);
        ASSERT_EQ(::chmod(probe.c_str(), 0755), 0);
        if (c.mode == 0644)
            testsupport::copyFile(kHelper, helper);
        else
            testsupport::writeFile(helper, c.content);
        ASSERT_EQ(::chmod(helper.c_str(), c.mode), 0);
        const std::string command =
            "'" + probe + "' --library '" + manager + "' crashes '" + folder.path() + "' 2>&1";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[4096];
        for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, got);
        const int status = ::pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
        const std::size_t at = out.find(
            std::string("ovtrelon-probe: translator \"crashes\" was not created: ") + kCrashCause);
        EXPECT_TRUE(kCauseFirst ? at == 0 : at != std::string::npos) << out;
    }
}

}  // namespace
