#include "ovdynlib/dynload.h"

#include "ovhosk/platform/platform_testing.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "childProcess.h"
#include "hostStatus.h"
#include "platformTesting.h"
#include "sourceLines.h"
#include "testPlugin.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using testsupport::HostStatus;
using testsupport::OrderedJson;
using testsupport::parseFailureDescription;
using testsupport::TemporaryDirectory;

namespace {

// The description of a failed step of the loader, which failed as failure
// tells.
OrderedJson loaderFailure(const char* lineFragment, OrderedJson debug,
                          const ovhosk::platform::SystemFailure& failure) {
    return {
        {"error_constant", "ovplexerr_invalidParameter"},
        {"file", "ovdynlib\\dynload"},
        {"line", testsupport::lineContaining("ovdynlib/dynload.cpp", "OVERR_HERE(", lineFragment)},
        {"component", "ovtrelon"},
        {"ovdynlib_debug", std::move(debug)},
        {"internal_error", testsupport::win32InternalError(failure)}};
}

// The description of a failed load of path, whose cause has code: the
// seam's own failure for the same load.
OrderedJson loadFailure(const std::string& path, uint32_t code) {
    ovhosk::platform::SystemFailure failure;
    EXPECT_EQ(ovhosk::platform::loadLibraryEx(std::filesystem::u8path(path).u16string().c_str(),
                                              &failure),
              nullptr);
    EXPECT_EQ(failure.code, code);
    return loaderFailure("\"path\"", {{"debug", "failed to ovdynlib_load library"}, {"path", path}},
                         failure);
}

std::string readWholeFile(const std::string& path) {
    std::ifstream stream(std::filesystem::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

class DynloadTest : public ::testing::Test {
protected:
    TemporaryDirectory directory;
    const std::string pluginOk = testsupport::testPluginPath("plugin_ok");
    const std::string pluginNoSym = testsupport::testPluginPath("plugin_nosym");
};

TEST_F(DynloadTest, FailedLoadsAreDescribedWithTheCallersPath) {
    const std::string notALibrary = directory / "notALibrary.dll";
    testsupport::writeFile(notALibrary, "MZ but nothing else\n");
    // A library cut short after its headers, whose segments lie past its end.
    const std::string cutShort = directory / "cutShort.dll";
    testsupport::writeFile(cutShort, readWholeFile(pluginOk).substr(0, 2000));
    struct Case {
        const char* label;
        std::string path;
        uint32_t code;
    };
    std::vector<Case> cases = {
        {"missing file", directory / "missing.dll", ovhosk::platform::kErrorModNotFound},
        {"missing directory", directory / "missing" + testsupport::kPathSeparator + "x.dll",
         ovhosk::platform::kErrorModNotFound},
        {"empty path", "", ovhosk::platform::kErrorModNotFound},
        {"not a library", notALibrary, ovhosk::platform::kErrorBadExeFormat},
        {"cut short", cutShort, ovhosk::platform::kErrorBadExeFormat},
        {"missing, non-ASCII \"quoted\" name", directory / "fehlt-\xC3\xA4\xE2\x82\xAC \"q\".dll",
         ovhosk::platform::kErrorModNotFound},
    };
#ifndef _WIN32
    // Refused without being opened: opening it would wait for a writer.
    const std::string pipe = directory / "pipe.so";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    cases.push_back({"pipe", pipe, ovhosk::platform::kErrorBadExeFormat});
    cases.push_back({"directory", directory.path(), ovhosk::platform::kErrorBadExeFormat});
#endif
    const auto before = ovhosk::platform::testing::loaderCounts();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HostStatus status;
        EXPECT_EQ(ovdynlib_load(c.path.c_str(), status.get()), nullptr);
        const OrderedJson expected = loadFailure(c.path, c.code);
        EXPECT_EQ(status.status.code, ovplexerr_invalidParameter);
        EXPECT_EQ(parseFailureDescription(status.status), expected);
        // The system's text names the caller's file, not how it was loaded.
        EXPECT_EQ(std::string(status.status.json).find("/proc/self/fd"), std::string::npos);
    }
    EXPECT_EQ(ovhosk::platform::testing::loaderCounts().loads, before.loads);
}

#ifndef _WIN32
// Makes the lowest free descriptor and free more the last ones the process
// may open; returns false when the limit cannot be set.
bool limitDescriptors(int free) {
    const int lowest = dup(0);
    if (lowest < 0) return false;
    close(lowest);
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    limit.rlim_cur = static_cast<rlim_t>(lowest + free);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// A library that cannot be looked at is not loaded: a library cut short
// would reach the loader unchecked, and the process would die of SIGBUS.
// Each case runs in a child process with few descriptors left.
TEST_F(DynloadTest, ALibraryThatCannotBeCheckedIsNotLoaded) {
    const std::string cutShort = directory / "cutShort.so";
    testsupport::writeFile(cutShort, readWholeFile(pluginOk).substr(0, 2000));
    const std::string good = directory / "good.so";
    testsupport::copyFile(pluginOk, good);

    // At the limit, or one below it: nothing cut short is loaded, and a
    // whole library is either loaded or refused with a description.
    for (int free : {0, 1}) {
        SCOPED_TRACE(free);
        EXPECT_EQ(testsupport::outcomeInChild([&] {
                      if (!limitDescriptors(free)) return false;
                      HostStatus status;
                      if (ovdynlib_load(cutShort.c_str(), status.get()) != nullptr) return false;
                      if (status.status.code != ovplexerr_invalidParameter) return false;
                      HostStatus second;
                      ovhosk::platform::ModuleHandle handle =
                          ovdynlib_load(good.c_str(), second.get());
                      if (handle == nullptr)
                          return second.status.code == ovplexerr_invalidParameter;
                      ovdynlib_unload(handle);
                      return second.status.code == 0;
                  }),
                  "");
    }

    // Another thread takes and gives back the last free descriptor while the
    // cut-short library is loaded again and again: whenever the check could
    // not open the file, the loader must not get it either.
    EXPECT_EQ(testsupport::outcomeInChild(
                  [&] {
                      // The thread starts and ends without the limit: the
                      // sanitizers' own checks there need descriptors.
                      rlimit unlimited;
                      if (getrlimit(RLIMIT_NOFILE, &unlimited) != 0) return false;
                      std::atomic<bool> started{false};
                      std::atomic<bool> done{false};
                      std::thread holder([&] {
                          started = true;
                          while (!done) {
                              const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
                              for (volatile int i = 0; i < 200; ++i) {
                              }
                              if (fd >= 0) close(fd);
                              for (volatile int i = 0; i < 200; ++i) {
                              }
                          }
                      });
                      while (!started) {
                      }
                      bool refused = limitDescriptors(1);
                      for (int i = 0; i < 20000 && refused; ++i) {
                          HostStatus status;
                          refused = ovdynlib_load(cutShort.c_str(), status.get()) == nullptr;
                      }
                      const bool restored = setrlimit(RLIMIT_NOFILE, &unlimited) == 0;
                      done = true;
                      holder.join();
                      return refused && restored;
                  },
                  60),
              "");
}
#endif

TEST_F(DynloadTest, LoadsResolvesAndUnloadsAPlugin) {
    const std::string nonAscii = directory / "\xC3\xBC\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.dll";
    testsupport::copyFile(pluginOk, nonAscii);
    // Paths inside the system use backslashes on every platform.
    std::string backslashed = pluginOk;
    for (char& c : backslashed) {
        if (c == testsupport::kPathSeparator) c = '\\';
    }
    for (const std::string& path : {pluginOk, nonAscii, backslashed}) {
        SCOPED_TRACE(path);
        const auto before = ovhosk::platform::testing::loaderCounts();
        HostStatus status;
        ovhosk::platform::ModuleHandle handle = ovdynlib_load(path.c_str(), status.get());
        ASSERT_NE(handle, nullptr) << testsupport::descriptionOf(status.status);
        auto create = reinterpret_cast<OvtrelonCreateFn>(ovdynlib_getSymbol(handle, status.get()));
        ASSERT_NE(create, nullptr);
        Status pluginStatus{0, 0, nullptr, nullptr};
        auto* translator =
            reinterpret_cast<TestTranslator*>(create("demo", "{\"a\":1}", &pluginStatus));
        ASSERT_NE(translator, nullptr);
        EXPECT_STREQ(translator->name, "demo");
        EXPECT_STREQ(translator->registrationInfo, "{\"a\":1}");
        std::vector<std::string> released;
        translator->releaseContext = &released;
        translator->onRelease = [](void* context, const TestTranslator* t) {
            static_cast<std::vector<std::string>*>(context)->push_back(t->name);
        };
        translator->base.release(&translator->base);
        EXPECT_EQ(released, std::vector<std::string>{"demo"});
        EXPECT_EQ(status.status.code, 0);
        EXPECT_EQ(status.status.json, nullptr);

        ovdynlib_unload(handle);
        EXPECT_EQ(handle, nullptr);
        const auto after = ovhosk::platform::testing::loaderCounts();
        EXPECT_EQ(after.loads, before.loads + 1);
        EXPECT_EQ(after.unloads, before.unloads + 1);
    }
}

TEST_F(DynloadTest, MissingEntryPointIsDescribed) {
    HostStatus status;
    ovhosk::platform::ModuleHandle handle = ovdynlib_load(pluginNoSym.c_str(), status.get());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(ovdynlib_getSymbol(handle, status.get()), nullptr);
    ovhosk::platform::SystemFailure failure;
    EXPECT_EQ(ovhosk::platform::getProcAddress(handle, "ovtrelon_exported_create", &failure),
              nullptr);
    EXPECT_EQ(failure.code, ovhosk::platform::kErrorProcNotFound);
    const OrderedJson expected = loaderFailure(
        "ovdynlib_symbol",
        {{"debug", "failed to get symbol"}, {"ovdynlib_symbol", "ovtrelon_exported_create"}},
        failure);
    EXPECT_EQ(status.status.code, ovplexerr_invalidParameter);
    EXPECT_EQ(parseFailureDescription(status.status), expected);
    ovdynlib_unload(handle);
}

TEST_F(DynloadTest, AFailureAlreadyHeldIsKeptAndNothingIsLoaded) {
    const char* earlier = R"({"error_constant":"earlier"})";
    HostStatus status(-3, earlier);
    const auto before = ovhosk::platform::testing::loaderCounts();
    EXPECT_EQ(ovdynlib_load(pluginOk.c_str(), status.get()), nullptr);
    EXPECT_EQ(ovhosk::platform::testing::loaderCounts().loads, before.loads);

    HostStatus fine;
    ovhosk::platform::ModuleHandle handle = ovdynlib_load(pluginOk.c_str(), fine.get());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(ovdynlib_getSymbol(handle, status.get()), nullptr);
    EXPECT_EQ(ovdynlib_load((directory / "missing.dll").c_str(), status.get()), nullptr);
    EXPECT_EQ(status.status.code, -3);
    EXPECT_EQ(testsupport::descriptionOf(status.status), earlier);
    ovdynlib_unload(handle);
}

TEST_F(DynloadTest, AFailedLoadReplacesAWarning) {
    HostStatus status(7, R"({"warning":"earlier"})");
    const std::string missing = directory / "missing.dll";
    EXPECT_EQ(ovdynlib_load(missing.c_str(), status.get()), nullptr);
    const OrderedJson expected = loadFailure(missing, ovhosk::platform::kErrorModNotFound);
    EXPECT_EQ(status.status.code, ovplexerr_invalidParameter);
    EXPECT_EQ(parseFailureDescription(status.status), expected);
}

TEST_F(DynloadTest, RunningOutOfMemoryForThePathLoadsNothing) {
    HostStatus status;
    const auto before = ovhosk::platform::testing::loaderCounts();
    {
        testsupport::FailingHeap heap(0);
        EXPECT_EQ(ovdynlib_load(pluginOk.c_str(), status.get()), nullptr);
    }
    testsupport::expectMemoryFull(status.status);
    EXPECT_EQ(ovhosk::platform::testing::loaderCounts().loads, before.loads);
}

TEST_F(DynloadTest, UnloadingNullDoesNothing) {
    ovhosk::platform::ModuleHandle handle = nullptr;
    const auto before = ovhosk::platform::testing::loaderCounts();
    ovdynlib_unload(handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(ovhosk::platform::testing::loaderCounts().unloads, before.unloads);
}

}  // namespace
