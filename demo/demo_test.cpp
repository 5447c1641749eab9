#include "demoTrelon.h"
#include "testing/probeTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// The demo library loaded by the test itself, for calling its entry point
// without the manager.
class DemoLibrary {
public:
    DemoLibrary() {
        const std::string path = probetest::builtFile(PROBEFIX_DEMO);
#if defined(_WIN32)
        std::wstring wide(path.begin(), path.end());
        module_ = LoadLibraryW(wide.c_str());
        if (module_ != nullptr)
            create = reinterpret_cast<OvtrelonCreateFn>(
                reinterpret_cast<void*>(GetProcAddress(module_, OVTRELON_ENTRY_POINT_NAME)));
#else
        module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module_ != nullptr)
            create = reinterpret_cast<OvtrelonCreateFn>(dlsym(module_, OVTRELON_ENTRY_POINT_NAME));
#endif
    }
    ~DemoLibrary() {
#if defined(_WIN32)
        if (module_ != nullptr) FreeLibrary(module_);
#else
        if (module_ != nullptr) dlclose(module_);
#endif
    }

    OvtrelonCreateFn create = nullptr;

private:
#if defined(_WIN32)
    HMODULE module_;
#else
    void* module_;
#endif
};

TEST(DemoPlugin, KeepsItsNameItsRegistrationAndItsGreeting) {
    DemoLibrary library;
    ASSERT_NE(library.create, nullptr);
    const struct {
        std::string registration;
        const char* greeting;
    } cases[] = {
        {R"({"ovtrelon_lib_win32": "x", "greeting": "Good morning"})", "Good morning"},
        {R"({"greeting" : "say \"hi\"\\now", "ovtrelon_lib_win32": "x"})", "say \"hi\"\\now"},
        {R"({"ovtrelon_lib_win32": "x", "greeting": 5})", DEMO_DEFAULT_GREETING},
        {R"({"ovtrelon_lib_win32": "x"})", DEMO_DEFAULT_GREETING},
    };
    // Each check names its case itself rather than through SCOPED_TRACE:
    // with MinGW, GoogleTest starts a thread for its first thread-local
    // value, and this short program would end while that thread is still
    // starting, which Wine 8.0 turns into a SIGSEGV of the whole process.
    for (const auto& c : cases) {
        std::string name = "demo";
        Status status{0, 0, nullptr, nullptr};
        Trelon* translator = library.create(name.c_str(), c.registration.c_str(), &status);
        ASSERT_NE(translator, nullptr) << c.registration;
        EXPECT_EQ(status.code, 0) << c.registration;
        name = "gone";  // the plug-in keeps copies
        const DemoTrelon* demo = reinterpret_cast<const DemoTrelon*>(translator);
        EXPECT_STREQ(demo->name, "demo") << c.registration;
        EXPECT_EQ(demo->registrationInfo, c.registration);
        EXPECT_STREQ(demo->greeting, c.greeting) << c.registration;
        EXPECT_EQ(translator->pluginData, demo->greeting) << c.registration;
        translator->release(translator);
    }
}

// Creates the demo translator from a registration in a folder of the test.
TEST(DemoThroughManager, ReceivesItsNameAndTheWholeRegistrationText) {
    probetest::TempFolder folder;
    const std::string registration =
        nlohmann::json{{"greeting", "Hello, host"},
                       {"ovtrelon_lib_win32", probetest::builtFile(PROBEFIX_DEMO)}}
            .dump(2) +
        "\n";
    probetest::writeFile((folder / "demo.json"), registration);
    Status status{0, 0, nullptr, nullptr};
    Session* session = ovtrelonmgr_createSession(&status);
    ASSERT_NE(session, nullptr);
    const char* name = "demo";
    Trelon* translator = ovtrelonmgr_createTrelon(session, name, &status, folder.path().c_str());
    ASSERT_NE(translator, nullptr) << status.code;
    const DemoTrelon* demo = reinterpret_cast<const DemoTrelon*>(translator);
    EXPECT_STREQ(demo->name, "demo");
    EXPECT_EQ(demo->registrationInfo, registration);
    EXPECT_STREQ(demo->greeting, "Hello, host");
    ovtrelonmgr_destroySession(session);
}

}  // namespace
