/*
 * Checks the trimming, the member lookup, the variable expansion and the file location, and then
 * the registry reads beneath them. The Expand tests take registry values from a table that SetUp
 * fills afresh for each test, so a test may clear it without touching the others. The RealRegistry
 * test uses one body for two fixtures: on Windows its values are written to the registry itself,
 * elsewhere to files under a temporary folder. Both fixtures must therefore store the same two
 * texts under the same names.
 */
#include "registration.h"

#include <gtest/gtest.h>

#include "probeTestSupport.h"

#if defined(_WIN32)
#include <windows.h>
#endif

using probe::Expansion;
using probe::RegistryRead;

namespace {

TEST(Registration, TrimsFoldersAsTheManagerDoes) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\Shared\\", "C:\\Shared"},
        {"  C:\\a \\\\\t", "C:\\a"},
        {"\\\\server\\share", "\\\\server\\share"},
        {"\\", ""},
        {"/usr/share/", "/usr/share/"},
    };
    for (const auto& c : cases) EXPECT_EQ(probe::trimFolder(c.in), c.out) << c.in;
    // The explicit length of 6 keeps the zero character in the string; without it the text would
    // end before the zero, and its removal would go untested.
    EXPECT_EQ(probe::trimFolder(std::string("D:\\x\\\0", 6)), "D:\\x");
}

// Covers the rules that are easy to break: the first duplicate wins even when it is a number,
// nested members do not count but do not hide a later top-level one, a matching string in an array
// is no member, and a trailing comma spoils the whole text.
TEST(Registration, TakesTheFirstTopLevelLibraryMember) {
    const struct {
        const char* text;
        std::optional<std::string> path;
    } cases[] = {
        {R"({"ovtrelon_lib_win32": "C:\\p\\demo.dll"})", std::string("C:\\p\\demo.dll")},
        {R"({"ovtrelon_lib_win32": "first", "ovtrelon_lib_win32": "second"})",
         std::string("first")},
        {R"({"ovtrelon_lib_win32": 5, "ovtrelon_lib_win32": "second"})", std::nullopt},
        {R"({"nested": {"ovtrelon_lib_win32": "inner"}, "x": [{"ovtrelon_lib_win32": "a"}]})",
         std::nullopt},
        {R"({"nested": {"ovtrelon_lib_win32": "inner"}, "ovtrelon_lib_win32": "outer"})",
         std::string("outer")},
        {R"(["ovtrelon_lib_win32", "x"])", std::nullopt},
        {R"({"ovtrelon_lib_win32": "x",})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(probe::libraryMember(c.text), c.path) << c.text;
}

class Expand : public ::testing::Test {
protected:
    probetest::TableRegistrySystem system;
    const std::string demoKey = probe::pluginKey("demo");

    void SetUp() override {
        // Stored with a trailing backslash, so the expected paths hold only if the folder is
        // trimmed before the rest is joined to it.
        system.values[{probe::installerKey, probe::sharedDirValue}] = "C:\\Shared\\";
        system.values[{demoKey, "libDir"}] = "C:\\lib";
        system.values[{demoKey, "a"}] = "A";
        system.values[{demoKey, "b"}] = "B";
        system.values[{demoKey, ""}] = "C:\\default";
        // Brings in a second variable and a forward slash: the variable must be replaced in turn,
        // while the slash must survive.
        system.values[{demoKey, "nested"}] = "$libDir\\sub/x";
        // This value and the ping and pong pair below never run out of variables, so only the
        // replacement limit ends them.
        system.values[{demoKey, "self"}] = "$self\\";
        system.values[{demoKey, "ping"}] = "$pong\\";
        system.values[{demoKey, "pong"}] = "$ping\\";
    }
};

TEST_F(Expand, ReplacesVariablesAsTheManagerDoes) {
    // Asked of the same system object that the expansion uses, so the expected path follows
    // whatever folder it returns.
    const std::string temp = probe::trimFolder(system.tempDir());
    const struct {
        const char* path;
        Expansion::Outcome outcome;
        std::string expanded;
    } cases[] = {
        {"C:/plugins/demo.dll", Expansion::complete, "C:\\plugins\\demo.dll"},
        {"$_ovSharedDir/ovtrelon/demo.dll", Expansion::complete, "C:\\Shared\\ovtrelon\\demo.dll"},
        {"$_ovShared32Dir\\demo.dll", Expansion::complete, "C:\\Shared\\demo.dll"},
        {"$_tempDir\\demo.dll", Expansion::complete, temp + "\\demo.dll"},
        {"$libDir\\demo.dll", Expansion::complete, "C:\\lib\\demo.dll"},
        {"$\\demo.dll", Expansion::complete, "C:\\default\\demo.dll"},
        {"$a\\$b\\demo.dll", Expansion::complete, "A\\B\\demo.dll"},
        {"$nested\\demo.dll", Expansion::complete, "C:\\lib\\sub/x\\demo.dll"},
        {"$_tempDir", Expansion::noBackslash, "$_tempDir"},
        {"C:\\lib\\$", Expansion::noBackslash, "C:\\lib\\$"},
        {"$unset\\demo.dll", Expansion::registryFailure, "$unset\\demo.dll"},
        {"$self\\demo.dll", Expansion::tooDeep, ""},
        {"$ping\\demo.dll", Expansion::tooDeep, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Expansion expansion = probe::expandLibraryPath(system, "demo", c.path);
        EXPECT_EQ(expansion.outcome, c.outcome);
        // When the limit is reached, the path depends on how many replacements were allowed:
        // "$self\demo.dll" grows from 14 to 270 characters in 256 rounds. Leaving it out lets the
        // limit change without breaking the test.
        if (c.outcome != Expansion::tooDeep) {
            EXPECT_EQ(expansion.path, c.expanded);
        }
    }
}

TEST_F(Expand, NamesTheRegistryValueThatIsMissing) {
    Expansion expansion = probe::expandLibraryPath(system, "demo", "$libDir\\$unset\\x.dll");
    ASSERT_EQ(expansion.outcome, Expansion::registryFailure);
    // The successful read of libDir is recorded too, so the failing variable is the last use, not
    // the only one. The assertion also guards the indexing below.
    ASSERT_EQ(expansion.uses.size(), 2u);
    EXPECT_EQ(expansion.uses[1].key, demoKey);
    EXPECT_EQ(expansion.uses[1].value, "unset");
    EXPECT_EQ(expansion.uses[1].read.result, RegistryRead::valueMissing);

    // The table has no value under this translator's key, so the read reports a missing key, where
    // the unset variable above reported a missing value.
    expansion = probe::expandLibraryPath(system, "other", "$libDir\\x.dll");
    ASSERT_EQ(expansion.outcome, Expansion::registryFailure);
    EXPECT_EQ(expansion.uses[0].read.result, RegistryRead::keyMissing);
    EXPECT_EQ(expansion.uses[0].key, "SOFTWARE\\Orvane\\OV-Trelon\\plugins\\other");

    system.values.clear();
    expansion = probe::expandLibraryPath(system, "demo", "$_ovSharedDir\\x.dll");
    ASSERT_EQ(expansion.outcome, Expansion::registryFailure);
    EXPECT_TRUE(expansion.uses[0].builtIn);
    EXPECT_EQ(expansion.uses[0].key, "SOFTWARE\\Orvane\\Common\\Installer");
    EXPECT_EQ(expansion.uses[0].value, "OVSHAREDDIR");
}

TEST_F(Expand, LocatesTheRegistrationFile) {
    probe::RegistrationLocation location =
        probe::locateRegistration(system, "demo", std::string("C:\\plugins"));
    EXPECT_EQ(location.path, "C:\\plugins\\demo.json");
    EXPECT_FALSE(location.inDefaultDirectory);
    location = probe::locateRegistration(system, "demo", std::nullopt);
    EXPECT_EQ(location.path, "C:\\Shared\\ovtrelon\\plugins\\demo.json");
    EXPECT_TRUE(location.inDefaultDirectory);
    // With no shared directory the path must stay empty rather than become a path without its
    // root, and the read must tell why.
    system.values.clear();
    location = probe::locateRegistration(system, "demo", std::nullopt);
    EXPECT_EQ(location.path, "");
    EXPECT_EQ(location.sharedDir.result, RegistryRead::keyMissing);
}

// The probe's own registry reads, against the store the manager reads.
#if defined(_WIN32)
class RealRegistry : public ::testing::Test {
protected:
    // The process id keeps test runs that overlap from sharing a key.
    const std::string name = "probe-test-" + std::to_string(GetCurrentProcessId());
    // Widening character by character is enough because the name holds only ASCII letters, digits
    // and hyphens.
    const std::wstring key =
        L"SOFTWARE\\Orvane\\OV-Trelon\\plugins\\" + std::wstring(name.begin(), name.end());

    void SetUp() override {
        HKEY handle;
        // Creating a key here needs write access to the machine's registry; without it the
        // assertion ends the test before its body runs. TearDown has to name the same 32-bit view,
        // or it would look for the key in another place.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &handle, nullptr),
                  ERROR_SUCCESS);
        const wchar_t text[] = L"C:\\lib\\";
        // The size is in bytes and includes the terminating zero, as REG_SZ data requires.
        RegSetValueExW(handle, L"libDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       sizeof text);
        const wchar_t fallback[] = L"D:\\default";
        // A null value name sets the key's default value.
        RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(fallback),
                       sizeof fallback);
        RegCloseKey(handle);
    }
    void TearDown() override {
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_32KEY, 0);
    }
};
#else
class RealRegistry : public ::testing::Test {
protected:
    const std::string name = "probe-test";
    probetest::TempFolder root;
    probe::System system;

    void SetUp() override {
        // The letter case differs from the key the test asks for, as does that of LIBDIR below, so
        // the reads succeed only if names are matched without regard to case.
        const std::string folder = (root / "software/ORVANE/OV-Trelon/Plugins/probe-test");
        probetest::makeFolder(folder);
        // The line end belongs to the file and not to the value: the test expects the text without
        // it, here and for the "\r\n" below.
        probetest::writeFile(folder + "/LIBDIR", "C:\\lib\\\n");
        probetest::writeFile(folder + "/@", "D:\\default\r\n");
        system.setRegistryRoot(root.path());
    }
};
#endif

TEST_F(RealRegistry, ReadsValuesKeysAndDefaults) {
#if defined(_WIN32)
    // The Windows fixture has no system member, so the test body supplies one under the same name.
    probe::System system;
#endif
    const std::string pluginKey = probe::pluginKey(name);
    RegistryRead read = system.readRegistry(pluginKey, "libDir");
    EXPECT_EQ(read.result, RegistryRead::found);
    // A raw read keeps the trailing backslash; trimming is left to the code that uses the value.
    EXPECT_EQ(read.text, "C:\\lib\\");
    read = system.readRegistry(pluginKey, "");
    EXPECT_EQ(read.result, RegistryRead::found);
    EXPECT_EQ(read.text, "D:\\default");
    EXPECT_EQ(system.readRegistry(pluginKey, "unset").result, RegistryRead::valueMissing);
    EXPECT_EQ(system.readRegistry(pluginKey + "-other", "libDir").result, RegistryRead::keyMissing);
}

}  // namespace
