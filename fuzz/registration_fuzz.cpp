// Writes each input as the registration file of one translator and asks a
// session for that translator, with the test plug-ins in the folders that
// the path variables name and registry values defined (fuzzSandbox.h).
// Checks what the library promises a host: a translator and a status that
// still holds success, or no translator and one of the library's failures
// (or the failing plug-in's own); no library left loaded by a failure, no
// registry key or file left open; and the registration text handed to the
// plug-in unchanged. With OVTRELON_FUZZ_TRACE set in the environment, each
// outcome is printed.
#include "fuzzChecks.h"
#include "fuzzSandbox.h"
#include "hostStatus.h"
#include "ovhosk/platform/platform.h"
#include "ovhosk/platform/platform_testing.h"
#include "ovtrelonmgr.h"
#include "testPlugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

void writeRegistration(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    file.close();
    OVTRELON_FUZZ_CHECK(!file.fail());
}

bool isPluginFailure(const Status& status) {
    return status.code == kTestPluginFailureCode && status.json != nullptr &&
           std::strcmp(status.json, kTestPluginFailureText) == 0;
}

// The plug-in saw the translator's name and the file's text up to its first
// zero byte (the whole text the plug-in can read).
void checkTranslator(const Trelon* translator, const uint8_t* data, size_t size) {
    const auto* test = reinterpret_cast<const TestTranslator*>(translator);
    OVTRELON_FUZZ_CHECK(test->name != nullptr && test->registrationInfo != nullptr);
    OVTRELON_FUZZ_CHECK(std::strcmp(test->name, fuzz::kTranslatorName) == 0);
    const size_t length = strnlen(reinterpret_cast<const char*>(data), size);
    OVTRELON_FUZZ_CHECK(std::strlen(test->registrationInfo) == length &&
                        std::memcmp(test->registrationInfo, data, length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    writeRegistration(fuzz::setUp(), data, size);

    const unsigned handles = ovhosk::platform::testing::openHandleCount();
    testsupport::HostStatus host;
    Session* session = ovtrelonmgr_createSession(host.get());
    OVTRELON_FUZZ_CHECK(session != nullptr && host.status.code == 0);

    const ovhosk::platform::testing::LoaderCounts loader =
        ovhosk::platform::testing::loaderCounts();
    const ovhosk::platform::testing::RegistryCounts registry =
        ovhosk::platform::testing::registryCounts();
    Trelon* translator =
        ovtrelonmgr_createTrelon(session, fuzz::kTranslatorName, host.get(), nullptr);
    const ovhosk::platform::testing::LoaderCounts loaded =
        ovhosk::platform::testing::loaderCounts();
    const ovhosk::platform::testing::RegistryCounts read =
        ovhosk::platform::testing::registryCounts();

    if (std::getenv("OVTRELON_FUZZ_TRACE") != nullptr) {
        std::fprintf(stderr, "translator %p, code %d: %s\n", static_cast<void*>(translator),
                     host.status.code, host.status.json != nullptr ? host.status.json : "(none)");
    }
    OVTRELON_FUZZ_CHECK(read.opens - registry.opens == read.closes - registry.closes);
    fuzz::checkLayout(host.status);
    if (translator != nullptr) {
        OVTRELON_FUZZ_CHECK(host.status.code == 0 && host.status.json == nullptr);
        OVTRELON_FUZZ_CHECK(loaded.loads == loader.loads + 1 && loaded.unloads == loader.unloads);
        checkTranslator(translator, data, size);
        ovtrelonmgr_destroyTrelon(session, translator);
        OVTRELON_FUZZ_CHECK(ovhosk::platform::testing::loaderCounts().unloads ==
                            loader.unloads + 1);
    } else {
        OVTRELON_FUZZ_CHECK(loaded.loads - loader.loads == loaded.unloads - loader.unloads);
        if (!isPluginFailure(host.status)) fuzz::checkLibraryFailure(host.status);
    }
    ovtrelonmgr_destroySession(session);
    OVTRELON_FUZZ_CHECK(ovhosk::platform::testing::openHandleCount() == handles);
    return 0;
}
