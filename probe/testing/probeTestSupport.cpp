/*
 * Supplies the paths and files the tests work on and, on Windows, a registry value that lasts as
 * long as its object. File reading, folder making and the registry calls turn UTF-8 text into
 * native form through u8path. The registry object creates its key level by level and notes which
 * levels were new, so that its destructor can undo just those.
 */
#include "testing/probeTestSupport.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace probetest {

std::string builtFile(const std::string& name) {
    return testsupport::programDirectory() + testsupport::kPathSeparator + name;
}

std::string hiddenFolder() { return builtFile("probe-hidden"); }

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    testsupport::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // istreambuf_iterator takes raw bytes where istream_iterator would skip whitespace, and binary
    // mode stops line break translation.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

void makeFolder(const std::string& path) { fs::create_directories(fs::u8path(path)); }

std::string joined(const std::vector<std::string>& paragraphs) {
    std::string text;
    for (const std::string& paragraph : paragraphs) text += paragraph + "\n";
    return text;
}

#if defined(_WIN32)
namespace {

std::wstring wideOf(const std::string& text) { return fs::u8path(text).wstring(); }

}  // namespace

Registry64Value::Registry64Value(const std::string& key, const std::string& name,
                                 const std::string& text)
    : key_(key), name_(name) {
    std::string path;
    HKEY opened = nullptr;
    // RegCreateKeyExW makes missing parents itself but reports only on the last key, so each
    // prefix is opened in turn: A\B\C gives A, then A\B, then A\B\C. The min turns npos into the
    // length for the last part.
    for (std::size_t start = 0; start <= key.size();) {
        const std::size_t end = std::min(key.find('\\', start), key.size());
        path += (path.empty() ? "" : "\\") + key.substr(start, end - start);
        start = end + 1;
        if (opened != nullptr) RegCloseKey(opened);
        DWORD disposition = 0;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, wideOf(path).c_str(), 0, nullptr, 0,
                            KEY_WRITE | KEY_WOW64_64KEY, nullptr, &opened,
                            &disposition) != ERROR_SUCCESS)
            throw std::runtime_error("cannot create the 64-bit key " + path);
        if (disposition == REG_CREATED_NEW_KEY) created_.push_back(path);
    }
    const std::wstring data = wideOf(text);
    // The size is in bytes and counts the terminating zero: 3 UTF-16 units take 8 bytes.
    const LONG result = RegSetValueExW(opened, wideOf(name).c_str(), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(data.c_str()),
                                       DWORD((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(opened);
    if (result != ERROR_SUCCESS) throw std::runtime_error("cannot set the 64-bit value " + name);
}

Registry64Value::~Registry64Value() {
    // If nothing was created, the key was there before and only the value goes. Otherwise the
    // innermost key was new, and the value is removed with it.
    if (created_.empty()) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideOf(key_).c_str(), 0,
                          KEY_SET_VALUE | KEY_WOW64_64KEY, &opened) == ERROR_SUCCESS) {
            RegDeleteValueW(opened, wideOf(name_).c_str());
            RegCloseKey(opened);
        }
    }
    // Innermost first, because RegDeleteKeyExW refuses a key that still has subkeys.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it)
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, wideOf(*it).c_str(), KEY_WOW64_64KEY, 0);
}
#endif

}  // namespace probetest
