/*
 * Creates a registry key for a test, fills it with values and deletes it with everything below it
 * at the end. Under Windows it works on the real registry; elsewhere keys are directories and
 * values are files below a root directory. Sub keys are given relative to the object's key, and
 * keyOf joins them, so both forms share the same paths. Text goes through setUnits, which encodes
 * it for the platform and hands the bytes to setRaw.
 */
#include "testRegistry.h"

#include "testFiles.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace testsupport {

const char* const kRegistryRoot = OVTRELON_TEST_REGISTRY_DIR;

namespace {

#ifdef _WIN32
std::wstring wide(const std::string& utf8) { return fs::u8path(utf8).wstring(); }

// Opens (creating) the key in this process's default view.
HKEY createKeyForWriting(const std::string& keyPath) {
    HKEY key = nullptr;
    // The call opens a key that exists already and creates missing parents, so callers need no
    // particular order.
    const LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(keyPath).c_str(), 0, nullptr, 0,
                                        KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS) {
        ADD_FAILURE() << "RegCreateKeyExW " << keyPath << " failed with " << result;
        return nullptr;
    }
    return key;
}
#else
// The directory of a key: each backslash-separated component one level.
fs::path keyDirectory(const std::string& root, const std::string& keyPath) {
    fs::path directory = fs::u8path(root);
    size_t start = 0;
    // Empty components are skipped, so a doubled or trailing backslash adds no level: "A\\B\"
    // below root gives root/A/B. An empty path leaves the root itself.
    while (start <= keyPath.size()) {
        size_t stop = keyPath.find('\\', start);
        if (stop == std::string::npos) stop = keyPath.size();
        if (stop > start) directory /= fs::u8path(keyPath.substr(start, stop - start));
        start = stop + 1;
    }
    return directory;
}
#endif

}  // namespace

TestRegistry::TestRegistry(std::string keyPath, std::string rootDirectory)
    : keyPath_(std::move(keyPath)), root_(std::move(rootDirectory)) {
    // The empty sub key stands for the object's own key, which thus exists before any value is
    // set.
    createKey("");
}

TestRegistry::~TestRegistry() {
#ifdef _WIN32
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, wide(keyPath_).c_str());
#else
    std::error_code error;
    // This removes the directory of the last component; its parents, such as SOFTWARE, stay
    // because other tests may be using them.
    fs::remove_all(keyDirectory(root_, keyPath_), error);
#endif
}

std::string TestRegistry::uniqueKeyPath() {
    // The process id separates test programs running at the same time, and the atomic counter
    // separates the calls within one of them.
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    return "SOFTWARE\\OvtrelonTest-" + std::to_string(process) + "-" + std::to_string(++counter);
}

std::string TestRegistry::keyOf(const std::string& subKey) const {
    return subKey.empty() ? keyPath_ : keyPath_ + "\\" + subKey;
}

void TestRegistry::createKey(const std::string& subKey) {
#ifdef _WIN32
    if (HKEY key = createKeyForWriting(keyOf(subKey))) RegCloseKey(key);
#else
    std::error_code error;
    fs::create_directories(keyDirectory(root_, keyOf(subKey)), error);
    if (error) ADD_FAILURE() << "cannot create key " << keyOf(subKey) << ": " << error.message();
#endif
}

void TestRegistry::setUnits(const std::string& subKey, const std::string& name,
                            const std::u16string& units) {
#ifdef _WIN32
    // Windows adds a terminator to a string value stored without one, so
    // such data are stored as binary to keep them exact.
    setRaw(subKey, name, !units.empty() && units.back() == 0 ? REG_SZ : REG_BINARY,
           std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2));
#else
    std::string text;
    for (char16_t unit : units) {
        const char32_t c = unit;
        // Each unit is encoded alone, so a surrogate pair could not be joined into one character.
        // A surrogate fails the test and is left out, while the other units are still stored.
        if (c >= 0xD800 && c <= 0xDFFF) {
            ADD_FAILURE() << "setUnits takes no surrogates";
        } else if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC. In the two-byte branch
            // above, 0xE9 becomes C3 A9.
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // The stand-in drops one final line break of a value file.
    if (!text.empty() && text.back() == '\n') text += '\n';
    setRaw(subKey, name, 0, text);
#endif
}

void TestRegistry::setRaw(const std::string& subKey, const std::string& name, uint32_t type,
                          const std::string& bytes) {
#ifdef _WIN32
    HKEY key = createKeyForWriting(keyOf(subKey));
    if (key == nullptr) return;
    // A null name addresses the key's default value. The temporary wide string lives until the
    // call has returned.
    const LONG result = RegSetValueExW(key, name.empty() ? nullptr : wide(name).c_str(), 0, type,
                                       reinterpret_cast<const BYTE*>(bytes.data()),
                                       static_cast<DWORD>(bytes.size()));
    // The key is closed before the result is examined, so a failed write does not leave the handle
    // open.
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        ADD_FAILURE() << "RegSetValueExW " << name << " failed with " << result;
#else
    (void)type;
    // The default value is kept in a file named "@". writeFile creates missing directories, so the
    // sub key need not exist beforehand, and an earlier value is replaced.
    writeFile(
        (keyDirectory(root_, keyOf(subKey)) / fs::u8path(name.empty() ? "@" : name)).u8string(),
        bytes);
#endif
}

}  // namespace testsupport
