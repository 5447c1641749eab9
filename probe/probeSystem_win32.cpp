/*
 * Answers the probe's questions about paths, registry values, special folders and library search
 * through the Windows API. Strings are UTF-8 outside and UTF-16 at the system calls, with wide and
 * narrow converting between them. Both slashes count as separators. Registry reads and the texts
 * that tell a user where a value lies or how to set it all refer to the 32-bit view of
 * HKEY_LOCAL_MACHINE and have to stay in step. A dependency is looked up along the same folders as
 * a library loaded by name.
 */
#include <windows.h>
// after windows.h
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "probeSystem.h"

namespace probe {
namespace {

// The first call only counts the UTF-16 units and the second fills them in. The length is passed
// explicitly, so no terminator is counted. Empty text returns early because the API treats a
// length of 0 as an error.
std::wstring wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring result(count, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &result[0], count);
    return result;
}

std::string narrow(const wchar_t* text, std::size_t length) {
    if (length == 0) return std::string();
    const int count =
        WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    std::string result(count, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, int(length), &result[0], count, nullptr, nullptr);
    return result;
}

std::string narrow(const std::wstring& text) { return narrow(text.data(), text.size()); }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string folderOf(const std::string& path) {
    std::size_t end = path.size();
    while (end > 0 && !isSeparator(path[end - 1])) --end;
    // Drops the separator after the folder except where it is the root itself: "C:\x\a.dll" gives
    // "C:\x", but "C:\a.dll" gives "C:\" and "\a.dll" gives "\". A path without a separator gives
    // "".
    if (end > 1 && !(end == 3 && path[1] == ':')) --end;  // keep "C:\"
    return path.substr(0, end);
}

// On success the query returns the length without the terminator, at most MAX_PATH here. A larger
// result is the size it would need, so the buffer then holds no usable path and the answer is
// empty.
std::string systemFolder(UINT(WINAPI* query)(LPWSTR, UINT)) {
    wchar_t buffer[MAX_PATH + 1];
    const UINT length = query(buffer, MAX_PATH + 1);
    return length == 0 || length > MAX_PATH ? std::string() : narrow(buffer, length);
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    // The size test comes first because the comparison reads n bytes of text.
    return text.size() >= n && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, text.data(),
                                              int(n), prefix, int(n)) == CSTR_EQUAL;
}

}  // namespace

System::System() {}

std::string System::osPath(const std::string& path) const { return path; }

bool System::isAbsolute(const std::string& osPath) const {
    // The cast keeps isalpha defined for bytes above 127, which are negative where char is signed.
    if (osPath.size() >= 3 && std::isalpha(static_cast<unsigned char>(osPath[0])) &&
        osPath[1] == ':' && isSeparator(osPath[2]))
        return true;
    // A path from the root of the current drive is not searched either.
    return !osPath.empty() && isSeparator(osPath[0]);
}

// A relative path with a folder in it, such as "sub\a.dll", is searched for too, and so is
// "C:a.dll", which has no separator after the colon.
bool System::usesSearchOrder(const std::string& osPath) const { return !isAbsolute(osPath); }

std::string System::parentOf(const std::string& osPath) const {
    const std::string folder = folderOf(osPath);
    // folderOf leaves a root such as "C:\" unchanged; returning "" for it lets a climb through the
    // parents end.
    return folder == osPath ? std::string() : folder;
}

std::string System::lastComponent(const std::string& osPath) const {
    std::size_t start = osPath.size();
    while (start > 0 && !isSeparator(osPath[start - 1])) --start;
    return osPath.substr(start);
}

std::string System::join(const std::string& directory, const std::string& name) const {
    if (directory.empty() || isSeparator(directory.back())) return directory + name;
    return directory + "\\" + name;
}

bool System::sameLibraryName(const std::string& a, const std::string& b) const {
    // The invariant locale keeps the result independent of the user's language settings. A length
    // of -1 makes the call read up to the terminator.
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, wide(a).c_str(), -1, wide(b).c_str(),
                          -1) == CSTR_EQUAL;
}

PathState System::pathState(const std::string& osPath) const {
    if (osPath.empty()) return PathState::missing;
    const DWORD attributes = GetFileAttributesW(wide(osPath).c_str());
    // Any failure counts as missing, a denied one included.
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathState::missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathState::directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return PathState::other;
    return PathState::file;
}

bool System::readFile(const std::string& osPath, std::vector<std::uint8_t>& out) const {
    // Sharing read, write and delete lets the file be opened while another process holds it open
    // for writing, as long as that process shares reading.
    HANDLE file = CreateFileW(wide(osPath).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    out.clear();
    std::uint8_t buffer[65536];
    DWORD count = 0;
    bool ok = true;
    // A successful read of 0 bytes is the end of the file. A failed read ends the loop with ok
    // false, and out then holds the bytes read before it.
    while ((ok = ReadFile(file, buffer, sizeof buffer, &count, nullptr) != 0) && count != 0)
        out.insert(out.end(), buffer, buffer + count);
    CloseHandle(file);
    return ok;
}

RegistryRead System::readRegistry(const std::string& key, const std::string& value) const {
    RegistryRead answer;
    HKEY handle = nullptr;
    // KEY_WOW64_32KEY selects the 32-bit view whatever the bitness of this process, so 32-bit and
    // 64-bit builds read the same key.
    LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0,
                                KEY_READ | KEY_WOW64_32KEY, &handle);
    if (result != ERROR_SUCCESS) {
        answer.result =
            result == ERROR_ACCESS_DENIED ? RegistryRead::unreadable : RegistryRead::keyMissing;
        return answer;
    }
    const std::wstring name = wide(value);
    std::vector<BYTE> data(512);
    DWORD size = DWORD(data.size());
    // When the buffer is too small the call puts the needed size in size: a value of 700 bytes
    // fails at 512 and is read on the second try. It is a loop because the value may grow between
    // two calls.
    while ((result = RegQueryValueExW(handle, name.c_str(), nullptr, nullptr, data.data(),
                                      &size)) == ERROR_MORE_DATA)
        data.resize(size);
    // Closed before result is examined, so the failure return below doesn't leak the handle.
    RegCloseKey(handle);
    if (result != ERROR_SUCCESS) {
        answer.result =
            result == ERROR_FILE_NOT_FOUND ? RegistryRead::valueMissing : RegistryRead::unreadable;
        return answer;
    }
    // size counts bytes: 10 bytes make 5 units, and an odd last byte is dropped. The stored data
    // may or may not include a terminator, so trailing ones are stripped afterwards.
    std::wstring units(size / 2, L'\0');
    if (!units.empty()) std::memcpy(&units[0], data.data(), units.size() * 2);
    while (!units.empty() && units.back() == L'\0') units.pop_back();
    answer.result = RegistryRead::found;
    answer.text = narrow(units);
    return answer;
}

std::string System::registryValueLocation(const std::string& key, const std::string& value) const {
    const std::string name = value.empty() ? "the default value" : "the value \"" + value + "\"";
    return name + " of the key HKEY_LOCAL_MACHINE\\" + key + " (32-bit registry view)";
}

std::string System::registrySetCommand(const std::string& key, const std::string& value,
                                       const std::string& example) const {
    // An empty name stands for the key's default value, which reg add calls /ve. /reg:32 writes to
    // the view that readRegistry opens, and /f overwrites without asking.
    const std::string name = value.empty() ? "/ve" : "/v \"" + value + "\"";
    return "reg add \"HKLM\\" + key + "\" " + name + " /t REG_SZ /d \"" + example + "\" /reg:32 /f";
}

std::string System::commonAppDataDir() const {
    wchar_t buffer[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer) !=
        S_OK)
        return std::string();
    return narrow(buffer, wcslen(buffer));
}

std::string System::tempDir() const {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD length = GetTempPathW(DWORD(buffer.size()), buffer.data());
    // A result larger than the buffer is the needed size including the terminator, so one retry
    // with that size follows. The test at the end catches a path that grew in between.
    if (length > buffer.size()) {
        buffer.resize(length);
        length = GetTempPathW(DWORD(buffer.size()), buffer.data());
    }
    return length == 0 || length > buffer.size() ? std::string() : narrow(buffer.data(), length);
}

std::vector<std::string> System::librarySearchPath() const {
    // The standard search order of LoadLibraryEx with no flags: the
    // program's folder, the system folders, the current folder, PATH.
    std::vector<std::string> folders;
    wchar_t module[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH + 1);
    // A result of MAX_PATH + 1 means that the path was cut off, so the folder is left out rather
    // than guessed.
    if (length != 0 && length <= MAX_PATH) folders.push_back(folderOf(narrow(module, length)));
    const std::string system = systemFolder(GetSystemDirectoryW);
    const std::string windows = systemFolder(GetWindowsDirectoryW);
    if (!system.empty()) folders.push_back(system);
    if (!windows.empty()) folders.push_back(join(windows, "System"));
    if (!windows.empty()) folders.push_back(windows);
    wchar_t current[MAX_PATH + 1];
    const DWORD currentLength = GetCurrentDirectoryW(MAX_PATH + 1, current);
    if (currentLength != 0 && currentLength <= MAX_PATH)
        folders.push_back(narrow(current, currentLength));
    const DWORD pathLength = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (pathLength != 0) {
        std::wstring path(pathLength, L'\0');
        // The size query counts the terminator and this call doesn't, so the resize trims it: for
        // "C:\a;C:\b" the first returns 10 and the second 9.
        path.resize(GetEnvironmentVariableW(L"PATH", &path[0], pathLength));
        std::size_t start = 0;
        const std::string text = narrow(path);
        while (start <= text.size()) {
            const std::size_t end = std::min(text.find(';', start), text.size());
            // Empty entries, as between two semicolons, are skipped.
            if (end > start) folders.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    return folders;
}

std::vector<std::string> System::dependencySearchPath(const std::string&, const ImageInfo&) const {
    // With no flags a library's own folder is not searched for what it needs.
    return librarySearchPath();
}

// Names with these prefixes are API sets, which the loader maps to a host library, so no file of
// that name has to be found. For others, GetModuleHandleW finds a module already loaded in this
// process without adding a reference to it.
bool System::isProvided(const std::string& libraryName) const {
    if (startsWithNoCase(libraryName, "api-ms-") || startsWithNoCase(libraryName, "ext-ms-"))
        return true;
    return GetModuleHandleW(wide(libraryName).c_str()) != nullptr;
}

}  // namespace probe
