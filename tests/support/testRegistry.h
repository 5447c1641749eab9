// Registry keys that a test writes and removes. Under Windows they are real
// keys below HKEY_LOCAL_MACHINE, written by this (32-bit) process, so that
// they lie in the view that the library reads. Elsewhere they are the
// directories and files of the registry stand-in's layout, below a root
// directory that the test names and hands to the stand-in.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// The key whose value "OVSHAREDDIR" names the shared directory.
inline constexpr char kInstallerKey[] = "SOFTWARE\\Orvane\\Common\\Installer";

// Followed by a translator's name, the key whose values the translator's
// path variables name.
inline constexpr char kPluginKeys[] = "SOFTWARE\\Orvane\\OV-Trelon\\plugins\\";

// Where the registry stand-in of the shared library as built lies (its
// OVTRELON_REGISTRY_DIR), for tests of the shared library; empty under
// Windows, where those tests write the real registry.
extern const char* const kRegistryRoot;

class TestRegistry {
public:
    // Owns the key keyPath (relative to the local-machine root, backslash
    // separated), which it creates now and removes with everything below it
    // when it ends. rootDirectory is where the stand-in's tree lies; it is
    // not used under Windows.
    TestRegistry(std::string keyPath, std::string rootDirectory);
    ~TestRegistry();
    TestRegistry(const TestRegistry&) = delete;
    TestRegistry& operator=(const TestRegistry&) = delete;

    // A key path below SOFTWARE that no other test of this process uses.
    static std::string uniqueKeyPath();

    const std::string& keyPath() const { return keyPath_; }

    // Stores the value name (empty: the unnamed value) in the key
    // keyPath()\subKey (subKey empty: keyPath() itself), created if needed,
    // whose data are exactly these UTF-16 units: 2 * units.size() bytes under
    // Windows (a string value when the last unit is zero, else binary), their
    // UTF-8 text in the stand-in.
    void setUnits(const std::string& subKey, const std::string& name, const std::u16string& units);

    // Stores raw bytes with a registry type (REG_DWORD, REG_BINARY, ...)
    // under Windows, or as the value file's exact content in the stand-in
    // (type unused).
    void setRaw(const std::string& subKey, const std::string& name, uint32_t type,
                const std::string& bytes);

    // Creates the key keyPath()\subKey without values.
    void createKey(const std::string& subKey);

private:
    std::string keyOf(const std::string& subKey) const;

    std::string keyPath_;
    std::string root_;
};

}  // namespace testsupport
