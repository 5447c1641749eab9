// The step trace that OVTRELON_DEBUG switches on: requests of every kind run
// with the trace off, in text and in JSON must end byte for byte the same,
// with the same registry and loader work, and the JSON lines must name the
// steps taken and their facts. It links the internal library to give each
// test a registry of its own and to count the seam's operations.
#include "childProcess.h"
#include "descriptionCheck.h"
#include "errorConstants.h"
#include "hostStatus.h"
#include "ovhosk/platform/platform.h"
#include "ovhosk/platform/platform_testing.h"
#include "ovtrelonmgr.h"
#include "ovtrelonmgr_trace.h"
#include "platformTesting.h"
#include "stderrCapture.h"
#include "testPlugin.h"
#include "testRegistry.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using testsupport::HostStatus;
using testsupport::kLibrarySuffix;
using testsupport::kPluginKeys;
using testsupport::OrderedJson;
using testsupport::ScopedEnvironmentVariable;
using testsupport::StderrCapture;

// Expected member values with a meaning of their own: present with any
// value, or not present at all.
const char kAny[] = "<any>";
const char kAbsent[] = "<absent>";

// Expects a text cut short by the line's bound: a start of whole (at least
// half of a line) followed by the cut marker.
OrderedJson cutOf(std::string whole) { return {{"<cut of>", std::move(whole)}}; }

#ifdef _WIN32
const char* const kRegistryType = "REG_SZ";
const char* const kRegistryRoot = kAbsent;
#else
const char* const kRegistryType = kAbsent;
const char* const kRegistryRoot = "{root}";
#endif

enum Flags : unsigned {
    // The registration lies in the default directory; the directory
    // argument is null.
    kDefaultDirectory = 1,
    // The installer key has no "OVSHAREDDIR".
    kNoSharedDir = 2,
    kNullSession = 4,
};

// One createTrelon request and the steps its trace must show between its
// "request" and "result" lines. In expected strings, {dir} stands for the
// test's directory, {name} for the translator's name, {lib} for the
// platform's library suffix and {root} for the registry stand-in's root.
struct TraceCase {
    const char* label;
    int32_t code;
    // The registration text; no file when null.
    std::function<std::string()> registration;
    unsigned flags;
    std::vector<OrderedJson> steps;
};

using testsupport::registrationText;

std::string plugin(const char* variant) {
    return registrationText(testsupport::testPluginPath(variant));
}

std::function<std::string()> text(std::string registration) {
    return [registration] { return registration; };
}

// The steps named, with no facts checked, followed by the steps given.
std::vector<OrderedJson> after(std::initializer_list<const char*> names,
                               std::vector<OrderedJson> steps) {
    std::vector<OrderedJson> all;
    for (const char* name : names) all.push_back({{"step", name}});
    all.insert(all.end(), steps.begin(), steps.end());
    return all;
}

// The steps up to the load, which every request that reaches it takes.
const std::initializer_list<const char*> kToLoad = {"registration_file", "json_validation",
                                                    "library_path", "expanded_path"};

// What one request left behind.
struct Outcome {
    int32_t code = 0;
    std::string description;
    bool created = false;
    ovhosk::platform::testing::RegistryCounts registry{};
    ovhosk::platform::testing::LoaderCounts loader{};
    std::string trace;
};

class TraceTest : public ::testing::Test {
protected:
    TraceTest() {
        fs::create_directories(fs::u8path(directory_ / "libs"));
        testsupport::copyFile(
            testsupport::testPluginPath("plugin_ok"),
            (directory_ / "libs") + testsupport::kPathSeparator + "demo" + kLibrarySuffix);
        fs::create_directories(fs::u8path(pluginsDirectory()));
        name_ = "trace_" + fs::u8path(directory_.path()).filename().u8string();
    }

    std::string pluginsDirectory() const {
        return (directory_ / "ovtrelon") + testsupport::kPathSeparator + "plugins";
    }

    void prepare(const TraceCase& request) {
        installer_ = std::make_unique<testsupport::TestRegistry>(
            "SOFTWARE\\Orvane\\Common\\Installer", root_.directory());
        if ((request.flags & kNoSharedDir) == 0) {
            installer_->setUnits("", "OVSHAREDDIR",
                                 fs::u8path(directory_.path() + "\\").u16string() + u'\0');
        }
        pluginKey_ =
            std::make_unique<testsupport::TestRegistry>(kPluginKeys + name_, root_.directory());
        pluginKey_->setUnits("", "libFolder", std::u16string(u"libs") + u'\0');
        if (request.registration) {
            const std::string folder =
                (request.flags & kDefaultDirectory) != 0 ? pluginsDirectory() : directory_.path();
            testsupport::writeFile(folder + testsupport::kPathSeparator + name_ + ".json",
                                   request.registration());
        }
    }

    // Runs the request once with OVTRELON_DEBUG as given (null: unset), in a
    // session created under that switch; only the request's own lines are
    // kept.
    Outcome run(const TraceCase& request, const char* mode) {
        std::unique_ptr<ScopedEnvironmentVariable> debug =
            mode != nullptr ? std::make_unique<ScopedEnvironmentVariable>("OVTRELON_DEBUG", mode)
                            : std::make_unique<ScopedEnvironmentVariable>("OVTRELON_DEBUG");
        HostStatus setup;
        Session* session = nullptr;
        {
            StderrCapture quiet;
            session = ovtrelonmgr_createSession(setup.get());
        }
        Outcome outcome;
        HostStatus host;
        const auto registryBefore = ovhosk::platform::testing::registryCounts();
        const auto loaderBefore = ovhosk::platform::testing::loaderCounts();
        StderrCapture capture;
        Trelon* translator = ovtrelonmgr_createTrelon(
            (request.flags & kNullSession) != 0 ? nullptr : session, name_.c_str(), host.get(),
            (request.flags & kDefaultDirectory) != 0 ? nullptr : directory_.path().c_str());
        outcome.trace = capture.finish();
        const auto registryAfter = ovhosk::platform::testing::registryCounts();
        const auto loaderAfter = ovhosk::platform::testing::loaderCounts();
        outcome.code = host.status.code;
        outcome.description = host.status.json != nullptr ? host.status.json : "(none)";
        outcome.created = translator != nullptr;
        outcome.registry = {registryAfter.opens - registryBefore.opens,
                            registryAfter.closes - registryBefore.closes,
                            registryAfter.queries - registryBefore.queries,
                            registryAfter.lastAccess};
        outcome.loader = {loaderAfter.loads - loaderBefore.loads,
                          loaderAfter.unloads - loaderBefore.unloads};
        StderrCapture quiet;
        ovtrelonmgr_destroySession(session);
        return outcome;
    }

    std::string substitute(std::string text) const {
        const std::pair<const char*, std::string> names[] = {{"{dir}", directory_.path()},
                                                             {"{name}", name_},
                                                             {"{lib}", kLibrarySuffix},
                                                             {"{root}", root_.directory()}};
        for (const auto& [placeholder, value] : names) {
            for (size_t at = text.find(placeholder); at != std::string::npos;
                 at = text.find(placeholder, at + value.size())) {
                text.replace(at, std::strlen(placeholder), value);
            }
        }
        return text;
    }

    void expectStep(const OrderedJson& line, const OrderedJson& expected) const {
        for (const auto& [key, value] : expected.items()) {
            if (value == kAbsent) {
                EXPECT_FALSE(line.contains(key)) << key << " in " << line.dump();
            } else if (value == kAny) {
                EXPECT_TRUE(line.contains(key)) << key << " missing in " << line.dump();
            } else if (value.is_object() && value.contains("<cut of>")) {
                const std::string whole = substitute(value["<cut of>"].get<std::string>());
                const std::string text = line.value(key, "");
                const std::string marker = OVTRELON_TRACE_CUT_MARKER;
                ASSERT_GT(text.size(), marker.size()) << key << " in " << line.dump();
                EXPECT_EQ(text.substr(text.size() - marker.size()), marker) << key;
                const std::string start = text.substr(0, text.size() - marker.size());
                EXPECT_GE(start.size(), OVTRELON_TRACE_LINE_BOUND / 2u) << key;
                EXPECT_EQ(whole.compare(0, start.size(), start), 0) << key << " in " << line.dump();
            } else if (value.is_string()) {
                EXPECT_EQ(line.value(key, OrderedJson()), substitute(value.get<std::string>()))
                    << key << " in " << line.dump();
            } else {
                EXPECT_EQ(line.value(key, OrderedJson()), value) << key << " in " << line.dump();
            }
        }
    }

    testsupport::TestRegistryRoot root_;
    testsupport::TemporaryDirectory directory_;
    std::unique_ptr<testsupport::TestRegistry> installer_;
    std::unique_ptr<testsupport::TestRegistry> pluginKey_;
    std::string name_;
};

class TraceOfRequest : public TraceTest, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(TraceOfRequest, ChangesNothingAndNamesEveryStep) {
    const TraceCase& request = GetParam();
    prepare(request);
    run(request, nullptr);  // loads once what the system loads once per process
    const Outcome off = run(request, nullptr);
    const Outcome zero = run(request, "0");
    const Outcome text = run(request, "text");
    const Outcome json = run(request, "json");

    EXPECT_EQ(off.code, request.code) << off.description;
    EXPECT_EQ(off.created, request.code >= 0);
    EXPECT_EQ(off.trace, "");
    EXPECT_EQ(zero.trace, "");
    for (const Outcome* traced : {&zero, &text, &json}) {
        EXPECT_EQ(traced->code, off.code);
        EXPECT_EQ(traced->description, off.description);
        EXPECT_EQ(traced->created, off.created);
        EXPECT_EQ(traced->registry.opens, off.registry.opens);
        EXPECT_EQ(traced->registry.closes, off.registry.closes);
        EXPECT_EQ(traced->registry.queries, off.registry.queries);
        EXPECT_EQ(traced->loader.loads, off.loader.loads);
        EXPECT_EQ(traced->loader.unloads, off.loader.unloads);
    }

    const std::vector<OrderedJson> lines = testsupport::jsonLinesOf(json.trace);
    ASSERT_EQ(lines.size(), request.steps.size() + 2) << json.trace;
    const OrderedJson& first = lines.front();
    EXPECT_EQ(first.begin().key(), "request");
    EXPECT_EQ(std::next(first.begin()).key(), "step");
    expectStep(first, {{"step", "request"},
                       {"call", "createTrelon"},
                       {"name", "{name}"},
                       {"directory_given", (request.flags & kDefaultDirectory) == 0}});
    expectStep(first,
               {{"directory", (request.flags & kDefaultDirectory) != 0 ? "default" : "{dir}"}});
    for (size_t i = 0; i < request.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        expectStep(lines[i + 1], request.steps[i]);
    }
    expectStep(lines.back(), {{"step", "result"}, {"call", "createTrelon"}, {"code", off.code}});
    EXPECT_EQ(lines.back().contains("translator"), off.created);
    for (const OrderedJson& line : lines) {
        EXPECT_EQ(line.value("request", OrderedJson()), first["request"]) << line.dump();
        if (line.value("step", "") == "registration_file" && request.registration) {
            EXPECT_EQ(line.value("size", OrderedJson()), request.registration().size());
        }
    }

    // Text mode: the same steps, one line each, behind the prefix, with the
    // marker on each step that failed.
    const std::vector<std::string> textLines = testsupport::linesOf(text.trace);
    ASSERT_EQ(textLines.size(), lines.size()) << text.trace;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = textLines[i];
        const size_t close = line.find("] ");
        ASSERT_EQ(line.rfind("ovtrelon: [", 0), 0u) << line;
        ASSERT_NE(close, std::string::npos) << line;
        const size_t colon = line.find(':', close);
        const std::string step = lines[i]["step"].get<std::string>();
        EXPECT_EQ(line.substr(close + 2, colon - close - 2), step) << line;
        const OrderedJson& facts = lines[i];
        const bool failed =
            step != "result" && (facts.value("ok", true) == false || facts.contains("error") ||
                                 facts.contains("exception") || facts.value("code", 0) < 0);
        EXPECT_EQ(line.compare(colon, 8, ": FAILED") == 0, failed) << line;
    }
    // Whole lines, line ends included, within the bound in both modes.
    for (const std::string* trace : {&text.trace, &json.trace}) {
        for (const std::string& line : testsupport::linesOf(*trace)) {
            EXPECT_LE(line.size() + 1, size_t{OVTRELON_TRACE_LINE_BOUND}) << line.substr(0, 80);
        }
    }
}

// The JSON error below lies at line 3, column 11 (the "2" where the array
// wants a comma), byte offset 22. The table is built before the globals of
// other files, such as kLibrarySuffix: it uses them only inside functions.
const std::string kMultiLineInvalid = "{\n  \"a\": 1,\n  \"b\": [1 2]\n}";

const TraceCase kRequests[] = {
    {"variables, default directory",
     0,
     [] { return registrationText("$_ovSharedDir/$libFolder\\demo" + kLibrarySuffix); },
     kDefaultDirectory,
     {{{"step", "shared_dir"},
       {"key", "SOFTWARE\\Orvane\\Common\\Installer"},
       {"value_name", "OVSHAREDDIR"},
       {"registry_root", kRegistryRoot},
       {"dir", "{dir}"}},
      {{"step", "registration_file"},
       {"directory", "{dir}\\ovtrelon\\plugins"},
       {"path", "{dir}\\ovtrelon\\plugins\\{name}.json"}},
      {{"step", "json_validation"}, {"ok", true}, {"jpar_error", kAbsent}},
      {{"step", "library_path"}, {"path", "$_ovSharedDir/$libFolder\\demo{lib}"}},
      {{"step", "path_variable"},
       {"name", "_ovSharedDir"},
       {"source", "builtin"},
       {"builtin", "_ovSharedDir"},
       {"value", "{dir}"}},
      {{"step", "path_variable"},
       {"name", "libFolder"},
       {"source", "registry"},
       {"key", std::string(kPluginKeys) + "{name}"},
       {"value_name", "libFolder"},
       {"registry_type", kRegistryType},
       {"registry_root", kRegistryRoot},
       {"value", "libs"}},
      {{"step", "expanded_path"}, {"path", kAny}},
      {{"step", "load"}, {"path", kAny}, {"ok", true}, {"library", kAny}},
      {{"step", "entry_point"}, {"symbol", "ovtrelon_exported_create"}, {"ok", true}},
      {{"step", "plugin_result"}, {"translator", kAny}, {"code", 0}, {"warning_dropped", false}},
      {{"step", "link"}, {"translator", kAny}, {"entries", 1}}}},
    {"no shared directory",
     ovplexerr_resourceNotFound,
     [] { return plugin("plugin_ok"); },
     kDefaultDirectory | kNoSharedDir,
     {{{"step", "shared_dir"},
       {"dir", kAbsent},
       {"code", ovplexerr_resourceNotFound},
       {"system_code", 2},
       {"system_text", kAny}}}},
    {"no registration file",
     ovplexerr_resourceNotFound,
     nullptr,
     0,
     {{{"step", "registration_file"},
       {"directory", "{dir}"},
       {"path", "{dir}\\{name}.json"},
       {"size", kAbsent},
       {"error", kAny},
       {"system_code", 2}}}},
    {"invalid JSON over several lines",
     ovplexerr_resourceNotFound,
     text(kMultiLineInvalid),
     0,
     {{{"step", "registration_file"}},
      {{"step", "json_validation"},
       {"ok", false},
       {"jpar_error", "jpar_errorCommaExpected"},
       {"offset", 22},
       {"line", 3},
       {"column", 11}}}},
    {"no library path",
     ovplexerr_invalidParameter,
     text("{\"ovtrelon_lib\":\"x\"}"),
     0,
     {{{"step", "registration_file"}},
      {{"step", "json_validation"}, {"ok", true}},
      {{"step", "library_path"}, {"ok", false}, {"code", ovplexerr_invalidParameter}}}},
    {"registry value missing",
     ovplexerr_resourceNotFound,
     [] { return registrationText("$noSuchValue\\x" + kLibrarySuffix); },
     0,
     {{{"step", "registration_file"}},
      {{"step", "json_validation"}},
      {{"step", "library_path"}},
      {{"step", "path_variable"},
       {"name", "noSuchValue"},
       {"source", "registry"},
       {"key", std::string(kPluginKeys) + "{name}"},
       {"value_name", "noSuchValue"},
       {"registry_type", kAbsent},
       {"value", kAbsent},
       {"code", ovplexerr_resourceNotFound},
       {"system_code", 2},
       {"system_text", kAny},
       {"failure_desc", "RegQueryValue failed"}},
      {{"step", "expanded_path"}, {"path", kAbsent}, {"code", ovplexerr_resourceNotFound}}}},
    {"unterminated path variable",
     ovplexerr_invalidParameter,
     [] { return registrationText("$_tempDir"); },
     0,
     {{{"step", "registration_file"}},
      {{"step", "json_validation"}},
      {{"step", "library_path"}, {"path", "$_tempDir"}},
      {{"step", "path_variable"}, {"name", kAbsent}, {"skipped", true}},
      {{"step", "expanded_path"}, {"code", ovplexerr_invalidParameter}}}},
    {"library does not load",
     ovplexerr_invalidParameter,
     [] { return registrationText("absent" + kLibrarySuffix); },
     0,
     {{{"step", "registration_file"}},
      {{"step", "json_validation"}},
      {{"step", "library_path"}, {"path", "absent{lib}"}},
      {{"step", "expanded_path"}, {"path", "absent{lib}"}},
      {{"step", "load"},
       {"path", "absent{lib}"},
       {"ok", false},
       {"library", kAbsent},
       {"system_code", ovhosk::platform::kErrorModNotFound},
       {"system_text", kAny}}}},
    {"no entry point", ovplexerr_invalidParameter, [] { return plugin("plugin_nosym"); }, 0,
     after(kToLoad, {{{"step", "load"}, {"ok", true}},
                     {{"step", "entry_point"},
                      {"symbol", "ovtrelon_exported_create"},
                      {"ok", false},
                      {"system_code", ovhosk::platform::kErrorProcNotFound},
                      {"system_text", kAny}}})},
    {"plug-in fails", kTestPluginFailureCode, [] { return plugin("plugin_fails"); }, 0,
     after(kToLoad, {{{"step", "load"}},
                     {{"step", "entry_point"}},
                     {{"step", "plugin_result"},
                      {"translator", kAny},
                      {"code", kTestPluginFailureCode},
                      {"warning_dropped", false}}})},
    {"plug-in warns", 0, [] { return plugin("plugin_warns"); }, 0,
     after(
         kToLoad,
         {{{"step", "load"}},
          {{"step", "entry_point"}},
          {{"step", "plugin_result"}, {"code", kTestPluginWarningCode}, {"warning_dropped", true}},
          {{"step", "link"}, {"entries", 1}}})},
    {"library path of 10000 bytes",
     ovplexerr_invalidParameter,
     [] { return registrationText(std::string(10000, 'x') + kLibrarySuffix); },
     0,
     {{{"step", "registration_file"}},
      {{"step", "json_validation"}},
      {{"step", "library_path"}, {"path", cutOf(std::string(10000, 'x') + "{lib}")}},
      {{"step", "expanded_path"}, {"path", cutOf(std::string(10000, 'x') + "{lib}")}},
      // The system's text names the path too: the two share the line.
      {{"step", "load"}, {"path", kAny}, {"ok", false}}}},
    {"ill-formed UTF-8 in the library path",
     ovplexerr_invalidParameter,
     text("{\"ovtrelon_lib_win32\":\"bad\xFFname\xE2\x82\"}"),
     0,
     {{{"step", "registration_file"}},
      {{"step", "json_validation"}, {"ok", true}},
      {{"step", "library_path"}, {"path", "bad\xEF\xBF\xBDname\xEF\xBF\xBD"}},
      {{"step", "expanded_path"}},
      {{"step", "load"}, {"ok", false}}}},
    {"null session",
     ovplexerr_invalidParameter,
     [] { return plugin("plugin_ok"); },
     kNullSession,
     {}},
};

INSTANTIATE_TEST_SUITE_P(Requests, TraceOfRequest, ::testing::ValuesIn(kRequests),
                         [](const ::testing::TestParamInfo<TraceCase>& info) {
                             std::string name;
                             for (const char* c = info.param.label; *c != 0; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

void PrintTo(const TraceCase& request, std::ostream* out) { *out << request.label; }

const TraceCase kPluginOk{"ok", 0, [] { return plugin("plugin_ok"); }, 0, {}};

// The lines of one request, by its number.
std::map<long long, std::vector<OrderedJson>> byRequest(const std::vector<OrderedJson>& lines) {
    std::map<long long, std::vector<OrderedJson>> requests;
    for (const OrderedJson& line : lines) {
        requests[line.value("request", -1LL)].push_back(line);
    }
    return requests;
}

std::vector<std::string> stepsOf(const std::vector<OrderedJson>& lines) {
    std::vector<std::string> steps;
    for (const OrderedJson& line : lines) steps.push_back(line.value("step", ""));
    return steps;
}

TEST_F(TraceTest, DestroyCallsTraceEachReleaseAndUnload) {
    prepare(kPluginOk);
    ScopedEnvironmentVariable debug("OVTRELON_DEBUG", "json");
    HostStatus host;
    StderrCapture quiet;
    Session* session = ovtrelonmgr_createSession(host.get());
    Trelon* first =
        ovtrelonmgr_createTrelon(session, name_.c_str(), host.get(), directory_.path().c_str());
    Trelon* second =
        ovtrelonmgr_createTrelon(session, name_.c_str(), host.get(), directory_.path().c_str());
    quiet.finish();
    ASSERT_NE(second, nullptr) << testsupport::descriptionOf(host.status);

    std::string trace;
    {
        StderrCapture capture;
        ovtrelonmgr_destroyTrelon(session, first);
        ovtrelonmgr_destroyTrelon(session, first);  // no longer in the session
        ovtrelonmgr_destroySession(session);
        trace = capture.finish();
    }
    const auto requests = byRequest(testsupport::jsonLinesOf(trace));
    ASSERT_EQ(requests.size(), 3u) << trace;
    auto request = requests.begin();
    using Steps = std::vector<std::string>;
    EXPECT_EQ(stepsOf(request->second), (Steps{"request", "release", "unload", "result"}));
    expectStep(request->second[0], {{"call", "destroyTrelon"}, {"translator", kAny}});
    expectStep(request->second[1], {{"translator", request->second[0]["translator"]}});
    expectStep(request->second[2], {{"library", kAny}});
    expectStep(request->second[3], {{"call", "destroyTrelon"}, {"code", 0}, {"found", true}});
    ++request;
    EXPECT_EQ(stepsOf(request->second), (Steps{"request", "result"}));
    expectStep(request->second[1], {{"found", false}});
    ++request;
    EXPECT_EQ(stepsOf(request->second), (Steps{"request", "release", "unload", "result"}));
    expectStep(request->second[0], {{"call", "destroySession"}, {"session", kAny}});
}

// A value is read as it is stored, whatever its type; the trace names the
// type under Windows, where a REG_EXPAND_SZ or REG_DWORD value explains a
// strange path. The stand-in has no types.
TEST_F(TraceTest, RegistryValuesNameTheirType) {
    prepare(kPluginOk);
    struct Value {
        uint32_t type;
        const char* typeName;
        std::string bytes;
    };
#ifdef _WIN32
    const Value values[] = {{2, "REG_EXPAND_SZ", std::string("l\0i\0b\0s\0\0\0", 10)},
                            {4, "REG_DWORD", std::string("\x2a\0\0\0", 4)}};
#else
    const Value values[] = {{2, kAbsent, "libs"}, {4, kAbsent, "*"}};
#endif
    for (const Value& value : values) {
        SCOPED_TRACE(value.type);
        pluginKey_->setRaw("", "typed", value.type, value.bytes);
        testsupport::writeFile(directory_ / (name_ + ".json"),
                               registrationText("$typed\\x" + kLibrarySuffix));
        std::string trace;
        {
            ScopedEnvironmentVariable debug("OVTRELON_DEBUG", "json");
            HostStatus host;
            Session* session = ovtrelonmgr_createSession(host.get());
            StderrCapture capture;
            EXPECT_EQ(ovtrelonmgr_createTrelon(session, name_.c_str(), host.get(),
                                               directory_.path().c_str()),
                      nullptr);
            trace = capture.finish();
            ovtrelonmgr_destroySession(session);
        }
        bool found = false;
        for (const OrderedJson& line : testsupport::jsonLinesOf(trace)) {
            if (line.value("step", "") != "path_variable") continue;
            found = true;
            expectStep(line,
                       {{"name", "typed"}, {"registry_type", value.typeName}, {"value", kAny}});
        }
        EXPECT_TRUE(found) << trace;
    }
}

// Unset, empty, "0", "off", "false", "no" and "none" (in any case) switch
// the trace off; "json" in any case gives JSON Lines and every other value
// text.
TEST_F(TraceTest, EveryValueOfTheSwitchChoosesItsMode) {
    struct Value {
        const char* value;
        enum { kOff, kText, kJson } mode;
    };
    const Value values[] = {{nullptr, Value::kOff},       {"", Value::kOff},
                            {"0", Value::kOff},           {"off", Value::kOff},
                            {"OFF", Value::kOff},         {"false", Value::kOff},
                            {"False", Value::kOff},       {"no", Value::kOff},
                            {"No", Value::kOff},          {"none", Value::kOff},
                            {"NoNe", Value::kOff},        {"json", Value::kJson},
                            {"JSON", Value::kJson},       {"Json", Value::kJson},
                            {"1", Value::kText},          {"text", Value::kText},
                            {"verbose", Value::kText},    {"00", Value::kText},
                            {"offf", Value::kText},       {" off", Value::kText},
                            {"json ", Value::kText},      {"jsonl", Value::kText},
                            {"nonexistent", Value::kText}};
    for (const Value& value : values) {
        SCOPED_TRACE(value.value != nullptr ? std::string("\"") + value.value + "\"" : "unset");
        std::string trace;
        {
            auto debug =
                value.value != nullptr
                    ? std::make_unique<ScopedEnvironmentVariable>("OVTRELON_DEBUG", value.value)
                    : std::make_unique<ScopedEnvironmentVariable>("OVTRELON_DEBUG");
            HostStatus host;
            StderrCapture capture;
            ovtrelonmgr_destroySession(ovtrelonmgr_createSession(host.get()));
            trace = capture.finish();
        }
        const std::vector<std::string> lines = testsupport::linesOf(trace);
        switch (value.mode) {
            case Value::kOff:
                EXPECT_EQ(trace, "");
                break;
            case Value::kText:
                ASSERT_EQ(lines.size(), 4u) << trace;
                EXPECT_EQ(lines[0].substr(lines[0].find(']')), "] request: call=\"createSession\"");
                for (const std::string& line : lines) {
                    EXPECT_EQ(line.rfind("ovtrelon: [", 0), 0u) << line;
                }
                break;
            case Value::kJson:
                EXPECT_EQ(stepsOf(testsupport::jsonLinesOf(trace)),
                          (std::vector<std::string>{"request", "result", "request", "result"}));
                break;
        }
    }
}

// A session keeps the mode that the switch gave when it was created, for
// every call on it, whatever the switch says later; a call without a session
// reads the switch.
TEST_F(TraceTest, ASessionKeepsTheModeItWasCreatedWith) {
    prepare(kPluginOk);
    const auto traceOf = [&](const char* createdWith, const char* callsWith) {
        auto debug = std::make_unique<ScopedEnvironmentVariable>("OVTRELON_DEBUG", createdWith);
        StderrCapture capture;
        HostStatus host;
        Session* session = ovtrelonmgr_createSession(host.get());
        // The first is given back before the second is made.
        debug.reset();
        debug = std::make_unique<ScopedEnvironmentVariable>("OVTRELON_DEBUG", callsWith);
        Trelon* translator =
            ovtrelonmgr_createTrelon(session, name_.c_str(), host.get(), directory_.path().c_str());
        EXPECT_NE(translator, nullptr) << testsupport::descriptionOf(host.status);
        ovtrelonmgr_destroyTrelon(session, translator);
        ovtrelonmgr_createTrelon(nullptr, name_.c_str(), host.get(), directory_.path().c_str());
        ovtrelonmgr_destroyTrelon(nullptr, translator);
        ovtrelonmgr_destroySession(session);
        ovtrelonmgr_destroySession(nullptr);
        std::vector<std::string> calls;
        for (const OrderedJson& line : testsupport::jsonLinesOf(capture.finish())) {
            if (line.value("step", "") != "request") continue;
            const bool nullSession = line.contains("session") && line["session"].is_null();
            calls.push_back(line.value("call", "") + (nullSession ? " null" : ""));
        }
        return calls;
    };
    using Calls = std::vector<std::string>;
    EXPECT_EQ(traceOf("json", "0"),
              (Calls{"createSession", "createTrelon", "destroyTrelon", "destroySession"}));
    EXPECT_EQ(traceOf("0", "json"),
              (Calls{"createTrelon null", "destroyTrelon null", "destroySession null"}));
}

// Two threads with a session each: every line is whole, and each request's
// lines go from its "request" to its "result".
TEST_F(TraceTest, LinesOfTwoThreadsNeverInterleave) {
    prepare(kPluginOk);
    constexpr int kCycles = 200;
    std::string trace;
    {
        ScopedEnvironmentVariable debug("OVTRELON_DEBUG", "json");
        StderrCapture capture;
        const auto work = [this] {
            HostStatus host;
            Session* session = ovtrelonmgr_createSession(host.get());
            for (int i = 0; i < kCycles; ++i) {
                Trelon* translator = ovtrelonmgr_createTrelon(session, name_.c_str(), host.get(),
                                                              directory_.path().c_str());
                ovtrelonmgr_destroyTrelon(session, translator);
            }
            ovtrelonmgr_destroySession(session);
            EXPECT_EQ(host.status.code, 0);
        };
        std::thread one(work);
        std::thread two(work);
        one.join();
        two.join();
        trace = capture.finish();
    }
    const std::vector<OrderedJson> lines = testsupport::jsonLinesOf(trace);
    const auto requests = byRequest(lines);
    EXPECT_EQ(requests.size(), 2u * (2 * kCycles + 2));
    for (const auto& [number, steps] : requests) {
        ASSERT_GE(steps.size(), 2u) << number;
        EXPECT_EQ(steps.front().value("step", ""), "request") << number;
        EXPECT_EQ(steps.back().value("step", ""), "result") << number;
        EXPECT_EQ(steps.back().value("code", -1), 0) << number;
    }
}

// A create or a session create that finds a failure in its status attempts
// nothing and says so in a step of its own; the status stays byte for byte.
TEST_F(TraceTest, AHeldFailureIsNamedAndNothingIsAttempted) {
    prepare(kPluginOk);
    const std::string held = "status held a failure: code -52006; the request was not attempted";
    for (const char* mode : {"json", "text"}) {
        SCOPED_TRACE(mode);
        ScopedEnvironmentVariable debug("OVTRELON_DEBUG", mode);
        HostStatus session;
        Session* created = nullptr;
        {
            StderrCapture quiet;
            created = ovtrelonmgr_createSession(session.get());
        }
        std::string trace;
        HostStatus host(ovplexerr_resourceNotFound, "{\"held\":1}");
        const std::string description = host.status.json;
        const auto registryBefore = ovhosk::platform::testing::registryCounts();
        const auto loaderBefore = ovhosk::platform::testing::loaderCounts();
        {
            StderrCapture capture;
            EXPECT_EQ(ovtrelonmgr_createTrelon(created, name_.c_str(), host.get(),
                                               directory_.path().c_str()),
                      nullptr);
            EXPECT_EQ(ovtrelonmgr_createSession(host.get()), nullptr);
            trace = capture.finish();
        }
        {
            StderrCapture quiet;
            ovtrelonmgr_destroySession(created);
        }
        EXPECT_EQ(host.status.code, ovplexerr_resourceNotFound);
        EXPECT_EQ(host.status.json, description);
        EXPECT_EQ(ovhosk::platform::testing::registryCounts().opens, registryBefore.opens);
        EXPECT_EQ(ovhosk::platform::testing::loaderCounts().loads, loaderBefore.loads);
        if (std::string(mode) == "json") {
            const auto requests = byRequest(testsupport::jsonLinesOf(trace));
            ASSERT_EQ(requests.size(), 2u) << trace;
            for (const auto& [number, steps] : requests) {
                ASSERT_EQ(stepsOf(steps),
                          (std::vector<std::string>{"request", "held_failure", "result"}))
                    << trace;
                expectStep(steps[1], {{"code", ovplexerr_resourceNotFound}, {"message", held}});
                expectStep(steps[2], {{"code", ovplexerr_resourceNotFound}});
            }
        } else {
            const std::vector<std::string> lines = testsupport::linesOf(trace);
            ASSERT_EQ(lines.size(), 6u) << trace;
            for (size_t i : {1u, 4u}) {
                EXPECT_EQ(lines[i].substr(lines[i].find(']')),
                          "] held_failure: FAILED code=-52006 message=\"" + held + "\"");
            }
        }
    }
}

// Every line stays within the bound however long and however escaped its
// members are, and stays one JSON object of valid UTF-8.
TEST_F(TraceTest, LongMembersKeepEveryLineWithinTheBound) {
    prepare(kPluginOk);
    struct Case {
        const char* label;
        std::string name;
        std::string directory;
    };
    const Case cases[] = {
        {"name of control bytes", std::string(4000, '\x01'), directory_.path()},
        {"name of quotes", std::string(5000, '"'), directory_.path()},
        {"name of C1 controls",
         [] {
             std::string text;
             for (int i = 0; i < 3000; ++i) text += "\xC2\x9B";
             return text;
         }(),
         directory_.path()},
        {"long name and directory", std::string(3000, 'n'), std::string(6000, 'd')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string trace;
        {
            ScopedEnvironmentVariable debug("OVTRELON_DEBUG", "json");
            HostStatus host;
            Session* session = ovtrelonmgr_createSession(host.get());
            StderrCapture capture;
            EXPECT_EQ(
                ovtrelonmgr_createTrelon(session, c.name.c_str(), host.get(), c.directory.c_str()),
                nullptr);
            trace = capture.finish();
            ovtrelonmgr_destroySession(session);
        }
        const std::vector<std::string> raw = testsupport::linesOf(trace);
        const std::vector<OrderedJson> lines = testsupport::jsonLinesOf(trace);
        ASSERT_GE(lines.size(), 3u) << trace.substr(0, 200);
        for (const std::string& line : raw) {
            EXPECT_LE(line.size() + 1, size_t{OVTRELON_TRACE_LINE_BOUND});
            for (unsigned char byte : line) ASSERT_GE(byte, 0x20u) << line.substr(0, 80);
        }
        const std::string name = lines[0].value("name", "");
        EXPECT_EQ(name.substr(name.size() - 8), OVTRELON_TRACE_CUT_MARKER);
        EXPECT_EQ(c.name.compare(0, name.size() - 8, name, 0, name.size() - 8), 0);
    }
}

// docs/trace.md's table lists the steps in the order the header gives them,
// and each step's row names every key the header gives it.
TEST(TraceDocument, TheStepTableMatchesTheHeader) {
    const std::string kFailureKeys[] = {OVTRELON_TRACE_KEY_CODE, OVTRELON_TRACE_KEY_SYSTEM_CODE,
                                        OVTRELON_TRACE_KEY_SYSTEM_TEXT,
                                        OVTRELON_TRACE_KEY_FAILURE_DESC};
    std::ifstream in(std::string(OVTRELON_TRACE_DOCUMENT));
    ASSERT_TRUE(in) << OVTRELON_TRACE_DOCUMENT;
    std::vector<std::string> steps;
    std::map<std::string, std::string> rows;
    // The text above the table, which names the members of a failure.
    std::string failure;
    bool table = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "| step | members |") table = true;
        if (!table) failure += line + "\n";
        if (!table || line.rfind("| `", 0) != 0) continue;
        const size_t end = line.find('`', 3);
        if (end == std::string::npos || line.compare(end, 3, "` |") != 0) continue;
        steps.push_back(line.substr(3, end - 3));
        rows[steps.back()] = line.substr(end + 3);
    }
    std::vector<std::string> expected;
    for (const ovtrelontrace::StepKeys& step : ovtrelontrace::kSteps) {
        expected.push_back(step.step);
        const std::string& row = rows[step.step];
        for (size_t i = 0; i < step.count; ++i) {
            const std::string key = std::string("\"") + step.keys[i] + "\"";
            // The members of a failure are named once, above the table; a
            // row says "the failure" for them.
            const bool ofFailure = std::find(std::begin(kFailureKeys), std::end(kFailureKeys),
                                             std::string(step.keys[i])) != std::end(kFailureKeys);
            if (row.find(key) != std::string::npos) continue;
            EXPECT_TRUE(ofFailure && row.find("failure") != std::string::npos)
                << step.step << " does not name " << key;
        }
    }
    EXPECT_EQ(steps, expected);
    for (const std::string& key : kFailureKeys) {
        EXPECT_NE(failure.find("`\"" + key + "\"`"), std::string::npos) << key;
    }
}

#ifdef _WIN32

// A pipe with room for the lines gets every one of them.
TEST_F(TraceTest, APipeWithRoomGetsEveryLine) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 65536));
    const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, writeEnd);
    {
        ScopedEnvironmentVariable debug("OVTRELON_DEBUG", "json");
        HostStatus status;
        ovtrelonmgr_destroySession(ovtrelonmgr_createSession(status.get()));
    }
    SetStdHandle(STD_ERROR_HANDLE, saved);
    CloseHandle(writeEnd);
    std::string received;
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &count, nullptr) && count != 0)
        received.append(buffer, count);
    CloseHandle(readEnd);
    EXPECT_EQ(std::count(received.begin(), received.end(), '\n'), 4) << received;
    EXPECT_NE(received.find("\"call\":\"createSession\""), std::string::npos) << received;
    EXPECT_NE(received.find("\"call\":\"destroySession\""), std::string::npos) << received;
}

#else

// Runs body in a child whose descriptor 2 is target, with the trace on in
// JSON; the child's answer is body's.
std::string withStandardErrorOn(int target, const std::function<bool()>& body,
                                unsigned seconds = 20) {
    return testsupport::outcomeInChild(
        [&] {
            if (dup2(target, 2) < 0) return false;
            setenv("OVTRELON_DEBUG", "json", 1);
            return body();
        },
        seconds);
}

// Standard error whose reader is gone: the requests go on as without the
// trace, no signal reaches the host, and the thread's mask and pending
// signals are as before: a SIGPIPE that the host had pending stays pending,
// and one that the trace's write raised while the host blocks SIGPIPE is
// taken back. A pipe whose reader closed, written with RWF_NOWAIT and as on
// systems without it, and a socket whose peer stopped reading (which the
// system reports as writable).
TEST_F(TraceTest, AnOutputWithoutReaderNeverSignalsTheHost) {
    prepare(kPluginOk);
    enum Kind { kPipe, kSocket };
    enum Signal { kNotBlocked, kBlocked, kBlockedAndPending };
    struct Case {
        const char* label;
        Kind kind;
        bool afterPoll;
        Signal signal;
    };
    const Case cases[] = {{"pipe", kPipe, false, kNotBlocked},
                          {"pipe, SIGPIPE blocked", kPipe, false, kBlocked},
                          {"pipe, SIGPIPE pending already", kPipe, false, kBlockedAndPending},
                          {"pipe, written after poll", kPipe, true, kNotBlocked},
                          {"socket", kSocket, false, kNotBlocked},
                          {"socket, SIGPIPE blocked", kSocket, false, kBlocked},
                          {"socket, SIGPIPE pending already", kSocket, false, kBlockedAndPending}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int ends[2];
        if (c.kind == kPipe) {
            ASSERT_EQ(pipe(ends), 0);
            close(ends[0]);
        } else {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
            ASSERT_EQ(shutdown(ends[0], SHUT_RD), 0);
        }
        const std::string outcome = withStandardErrorOn(ends[1], [&] {
            ovhosk::platform::testing::writePipesAfterPoll(c.afterPoll);
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            if (c.signal != kNotBlocked) pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            if (c.signal == kBlockedAndPending) raise(SIGPIPE);
            HostStatus host;
            Session* session = ovtrelonmgr_createSession(host.get());
            Trelon* translator = ovtrelonmgr_createTrelon(session, name_.c_str(), host.get(),
                                                          directory_.path().c_str());
            ovtrelonmgr_destroySession(session);
            sigset_t pending;
            sigpending(&pending);
            sigset_t mask;
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            return translator != nullptr && host.status.code == 0 &&
                   sigismember(&pending, SIGPIPE) == (c.signal == kBlockedAndPending ? 1 : 0) &&
                   sigismember(&mask, SIGPIPE) == (c.signal != kNotBlocked ? 1 : 0);
        });
        close(ends[1]);
        if (c.kind == kSocket) close(ends[0]);
        EXPECT_EQ(outcome, "");
    }
}

// An output that nobody reads fills up: the host goes on and finishes its
// creates, with lines of 4,096 bytes among them, and the flags of both ends
// stay as they were. A pipe; a pseudo-terminal whose other side is never read,
// and one whose output is stopped (XOFF), which a write would wait on as soon
// as a line does not fit; a socket whose peer never reads.
TEST_F(TraceTest, AnOutputNeverReadNeverBlocksTheHost) {
    prepare(kPluginOk);
    enum Kind { kPipe, kTerminal, kStoppedTerminal, kSocket };
    struct Case {
        const char* label;
        Kind kind;
        bool afterPoll;
    };
    const Case cases[] = {{"pipe", kPipe, false},
                          {"pipe, written after poll", kPipe, true},
                          {"pseudo-terminal never read", kTerminal, false},
                          {"pseudo-terminal stopped", kStoppedTerminal, false},
                          {"socket", kSocket, false}};
    const std::string longName(4000, '\x01');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // ends[1] becomes the host's standard error; ends[0] is never read.
        int ends[2] = {-1, -1};
        switch (c.kind) {
            case kPipe:
                ASSERT_EQ(pipe(ends), 0);
                break;
            case kTerminal:
            case kStoppedTerminal: {
                ends[0] = posix_openpt(O_RDWR | O_NOCTTY);
                ASSERT_GE(ends[0], 0);
                ASSERT_EQ(grantpt(ends[0]), 0);
                ASSERT_EQ(unlockpt(ends[0]), 0);
                ends[1] = open(ptsname(ends[0]), O_RDWR | O_NOCTTY);
                ASSERT_GE(ends[1], 0);
                if (c.kind == kStoppedTerminal) {
                    ASSERT_EQ(tcflow(ends[1], TCOOFF), 0);
                }
                break;
            }
            case kSocket:
                ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
                break;
        }
        const int flags = fcntl(ends[1], F_GETFL);
        const int otherFlags = fcntl(ends[0], F_GETFL);
        const std::string outcome = withStandardErrorOn(ends[1], [&] {
            ovhosk::platform::testing::writePipesAfterPoll(c.afterPoll);
            HostStatus host;
            Session* session = ovtrelonmgr_createSession(host.get());
            for (int i = 0; i < 500; ++i) {
                ovtrelonmgr_createTrelon(session, longName.c_str(), host.get(),
                                         directory_.path().c_str());
                ovtrelonhost_clearStatus(host.get());
                Trelon* translator = ovtrelonmgr_createTrelon(session, name_.c_str(), host.get(),
                                                              directory_.path().c_str());
                if (translator == nullptr) return false;
                ovtrelonmgr_destroyTrelon(session, translator);
            }
            ovtrelonmgr_destroySession(session);
            return fcntl(2, F_GETFL) == flags;
        });
        EXPECT_EQ(fcntl(ends[0], F_GETFL), otherFlags);
        close(ends[0]);
        close(ends[1]);
        EXPECT_EQ(outcome, "");
    }
}

// Writes a mark to standard error before it grows the host's status as
// testsupport::exactReallocJson does.
bool OVTRELON_CALL markingReallocJson(Status* status, uint32_t size) {
    static const char kMark[] = "host mark: status grows\n";
    if (write(2, kMark, sizeof kMark - 1) != static_cast<ssize_t>(sizeof kMark - 1)) return false;
    return testsupport::exactReallocJson(status, size);
}

// What a plug-in and the host write to standard error falls exactly where
// their code runs among the trace's lines: the library's constructor between
// "expanded_path" and "load", the entry point after "entry_point", release
// after "release", the destructor after "unload", the plug-in's exception
// destroyed after "plugin_result", the host's status grown before "result"
// (also when the manager's own lines came just before it).
TEST_F(TraceTest, WhatOtherCodeWritesFallsBetweenTheSameLines) {
    struct Case {
        const char* label;
        std::function<std::string()> registration;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a translator created and destroyed",
         [] { return plugin("plugin_writes_marks"); },
         {"request", "registration_file", "json_validation", "library_path", "expanded_path",
          kTestPluginMarkLoad, "load", "entry_point", kTestPluginMarkEntry, "plugin_result", "link",
          "result", "request", "release", kTestPluginMarkRelease, "unload", kTestPluginMarkUnload,
          "result"}},
        {"a registration that is not JSON",
         text("{"),
         {"request", "registration_file", "json_validation", "host mark: status grows", "result",
          "request", "result"}},
        {"an entry point that throws",
         [] { return plugin("plugin_writes_marks_throws"); },
         {"request", "registration_file", "json_validation", "library_path", "expanded_path",
          kTestPluginMarkLoad, "load", "entry_point", kTestPluginMarkEntry, "plugin_result",
          kTestPluginMarkException, kTestPluginMarkUnload, "host mark: status grows", "result",
          "request", "result"}},
    };
    for (const char* mode : {"json", "text"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + ", " + mode);
            prepare({c.label, 0, c.registration, 0, {}});
            ScopedEnvironmentVariable debug("OVTRELON_DEBUG", mode);
            HostStatus setup;
            Session* session = nullptr;
            {
                StderrCapture quiet;
                session = ovtrelonmgr_createSession(setup.get());
            }
            HostStatus host(0, nullptr, markingReallocJson);
            std::string written;
            {
                StderrCapture capture;
                Trelon* translator = ovtrelonmgr_createTrelon(session, name_.c_str(), host.get(),
                                                              directory_.path().c_str());
                ovtrelonmgr_destroyTrelon(session, translator);
                written = capture.finish();
            }
            {
                StderrCapture quiet;
                ovtrelonmgr_destroySession(session);
            }
            // Each trace line by its step, each other line as it is, a mark
            // repeated in a row once.
            std::vector<std::string> seen;
            for (const std::string& line : testsupport::linesOf(written)) {
                std::string item = line;
                if (line.rfind("{", 0) == 0) {
                    item = nlohmann::json::parse(line).value("step", "");
                } else if (line.rfind(OVTRELON_TRACE_TEXT_PREFIX, 0) == 0) {
                    const size_t step = line.find("] ") + 2;
                    item = line.substr(step, line.find(':', step) - step);
                }
                if (seen.empty() || item != seen.back() || item.find("mark: ") == std::string::npos)
                    seen.push_back(item);
            }
            EXPECT_EQ(seen, c.expected) << written;
        }
    }
}

// A pseudo-terminal that is read gets every line whole, the same steps as a
// file gets for the same requests, through the trace's own description of
// it; the host's description keeps its flags.
TEST_F(TraceTest, ATerminalThatIsReadGetsEveryLine) {
    prepare(kPluginOk);
    const auto requests = [&] {
        HostStatus host;
        Session* session = ovtrelonmgr_createSession(host.get());
        Trelon* translator =
            ovtrelonmgr_createTrelon(session, name_.c_str(), host.get(), directory_.path().c_str());
        ovtrelonmgr_destroySession(session);
        return translator != nullptr;
    };
    const auto stepsOfLines = [](const std::string& text, std::vector<std::string>& steps) {
        for (const std::string& line : testsupport::linesOf(text)) {
            const auto parsed = nlohmann::json::parse(line, nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object()) return false;
            steps.push_back(parsed.value("step", ""));
        }
        return !steps.empty();
    };
    const std::string outcome = testsupport::outcomeInChild([&] {
        setenv("OVTRELON_DEBUG", "json", 1);
        std::vector<std::string> inFile;
        {
            StderrCapture capture;
            if (!requests() || !stepsOfLines(capture.finish(), inFile)) return false;
        }
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
        const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (terminal < 0 || dup2(terminal, 2) < 0) return false;
        const int flags = fcntl(2, F_GETFL);
        std::string received;
        std::thread reader([&] {
            char buffer[4096];
            ssize_t got;
            // Ends when the last description of the terminal's side closes.
            while ((got = read(master, buffer, sizeof buffer)) > 0) {
                received.append(buffer, static_cast<size_t>(got));
            }
        });
        const bool created = requests();
        const bool flagsKept = fcntl(2, F_GETFL) == flags;
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
        close(terminal);
        reader.join();
        // The terminal ends each line with a carriage return and a line feed.
        received.erase(std::remove(received.begin(), received.end(), '\r'), received.end());
        std::vector<std::string> onTerminal;
        return created && flagsKept && stepsOfLines(received, onTerminal) && onTerminal == inFile;
    });
    EXPECT_EQ(outcome, "");
}

// Eight threads with a session each write long lines into a pipe that is
// read slowly: lines that do not fit are dropped, and every line that
// arrives is whole.
TEST_F(TraceTest, LinesOfEightThreadsStayWholeOnASlowPipe) {
    prepare(kPluginOk);
    // The pipe is the child's alone, so that its reader sees the end.
    const std::string outcome = testsupport::outcomeInChild(
        [&] {
            int ends[2];
            if (pipe(ends) != 0 || dup2(ends[1], 2) < 0) return false;
            setenv("OVTRELON_DEBUG", "json", 1);
            std::string received;
            std::thread reader([&] {
                char buffer[512];
                ssize_t got;
                while ((got = read(ends[0], buffer, sizeof buffer)) > 0) {
                    received.append(buffer, static_cast<size_t>(got));
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
            const std::string longName(4000, '\x01');
            std::vector<std::thread> workers;
            for (int t = 0; t < 8; ++t) {
                workers.emplace_back([&] {
                    HostStatus host;
                    Session* session = ovtrelonmgr_createSession(host.get());
                    for (int i = 0; i < 64; ++i) {
                        ovtrelonmgr_createTrelon(session, longName.c_str(), host.get(),
                                                 directory_.path().c_str());
                        ovtrelonhost_clearStatus(host.get());
                        Trelon* translator = ovtrelonmgr_createTrelon(
                            session, name_.c_str(), host.get(), directory_.path().c_str());
                        ovtrelonmgr_destroyTrelon(session, translator);
                    }
                    ovtrelonmgr_destroySession(session);
                });
            }
            for (std::thread& worker : workers) worker.join();
            // End of file for the reader: no descriptor of the write end left.
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(null);
            close(ends[1]);
            reader.join();
            size_t lines = 0;
            for (const std::string& line : testsupport::linesOf(received)) {
                const auto parsed = nlohmann::json::parse(line, nullptr, false);
                if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("step") ||
                    line.size() + 1 > OVTRELON_TRACE_LINE_BOUND) {
                    return false;
                }
                ++lines;
            }
            return lines >= 8 && !received.empty() && received.back() == '\n';
        },
        60);
    EXPECT_EQ(outcome, "");
}

// A host that runs with more rights than whoever started it (here setuid to
// another user) takes no trace switch from that user's environment. Needs
// root to make such a host, and a file system that honours setuid.
TEST_F(TraceTest, APrivilegedHostIgnoresTheSwitch) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's runtime cannot read its options or watch the process
    // once it is setuid, and ends it.
    GTEST_SKIP() << "the host is built with a sanitizer";
#endif
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a setuid host";
    struct statvfs volume {};
    if (statvfs(directory_.path().c_str(), &volume) != 0 || (volume.f_flag & ST_NOSUID) != 0) {
        GTEST_SKIP() << "the temporary directory ignores setuid";
    }
    chmod(directory_.path().c_str(), 0755);
    const std::string host = directory_ / "host";
    testsupport::copyFile(OVTRELON_DEMO_HOST, host);
    const auto run = [&](const char* label) {
        const std::string output = directory_ / (std::string(label) + ".txt");
        const std::string command = "OVTRELON_DEBUG=text '" + host + "' absent '" +
                                    directory_.path() + "' >'" + output + "' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(output, std::ios::binary);
        return std::to_string(status) + "\n" +
               std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    ASSERT_EQ(chmod(host.c_str(), 0755), 0);
    const std::string plain = run("plain");
    ASSERT_EQ(chown(host.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(host.c_str(), 04755), 0);
    const std::string privileged = run("privileged");
    // The same host, the same answer; only the plain one traces.
    EXPECT_NE(plain.find("ovtrelon: ["), std::string::npos) << plain;
    EXPECT_EQ(privileged.find("ovtrelon: ["), std::string::npos) << privileged;
    std::string untraced;
    for (const std::string& line : testsupport::linesOf(plain)) {
        if (line.rfind("ovtrelon: [", 0) != 0) untraced += line + "\n";
    }
    EXPECT_EQ(privileged, untraced);
}

#endif

}  // namespace
