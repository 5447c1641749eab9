/*
 * Answers the probe's questions about a Windows system: how paths are taken apart, what a file
 * holds, where the registry value is set, which folders are searched for a library, and what a
 * loaded library says of itself. Text is held in narrow strings and passes through wide and narrow
 * at the calls that take wide characters. A LoadedLibrary keeps the module handle from its
 * constructor, and symbol, fullPath and version work from it, version by way of fullPath.
 * EnvironmentChange and StandardErrorCapture alter state of the whole process and put it back when
 * they end, so objects that overlap must end in reverse order.
 */
#include <windows.h>
// after windows.h

#include "system/probeSystem.h"
#include "system/probeSystem_win32.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace probe {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Cuts the path after its last separator, then drops that separator unless it is the root:
// "C:\a\b.dll" stops at 5 and gives "C:\a", "C:\x.dll" stops at 3 and gives "C:\", and "\x.dll"
// gives "\". A path without a separator gives an empty string.
std::string folderOf(const std::string& path) {
    std::size_t end = path.size();
    while (end > 0 && !isSeparator(path[end - 1])) --end;
    if (end > 1 && !(end == 3 && path[1] == ':')) --end;  // keep "C:\"
    return path.substr(0, end);
}

// When the buffer is too small these functions return the size they need, so a length above
// MAX_PATH means that nothing usable was written. Callers get an empty string then and must leave
// the folder out.
std::string systemFolder(UINT(WINAPI* query)(LPWSTR, UINT)) {
    wchar_t buffer[MAX_PATH + 1];
    const UINT length = query(buffer, MAX_PATH + 1);
    return length == 0 || length > MAX_PATH ? std::string() : narrow(buffer, length);
}

// The size test comes first because the comparison is told to read n bytes of text, which has to
// hold that many.
bool startsWithNoCase(const std::string& text, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return text.size() >= n && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, text.data(),
                                              int(n), prefix, int(n)) == CSTR_EQUAL;
}

}  // namespace

// Both separators are accepted by Windows and by the functions below, so nothing is rewritten.
std::string System::osPath(const std::string& path) const { return path; }

// "C:\x.dll", "\x.dll" and "\\server\x.dll" are absolute; "C:x.dll" and "sub\x.dll" are not.
bool System::isAbsolute(const std::string& osPath) const {
    if (osPath.size() >= 3 && std::isalpha(static_cast<unsigned char>(osPath[0])) &&
        osPath[1] == ':' && isSeparator(osPath[2]))
        return true;
    // A path from the root of the current drive is not searched either.
    return !osPath.empty() && isSeparator(osPath[0]);
}

// A relative path with a folder in it, such as "sub\x.dll", is searched for too, so a separator
// alone does not settle the question.
bool System::usesSearchOrder(const std::string& osPath) const { return !isAbsolute(osPath); }

std::string System::parentOf(const std::string& osPath) const {
    const std::string folder = folderOf(osPath);
    // folderOf gives a root back unchanged ("C:\" stays "C:\"). Returning an empty string for it
    // lets a walk up through the parents come to an end.
    return folder == osPath ? std::string() : folder;
}

std::string System::lastComponent(const std::string& osPath) const {
    std::size_t start = osPath.size();
    while (start > 0 && !isSeparator(osPath[start - 1])) --start;
    // A path that ends in a separator has an empty last component.
    return osPath.substr(start);
}

std::string System::join(const std::string& directory, const std::string& name) const {
    if (directory.empty() || isSeparator(directory.back())) return directory + name;
    return directory + "\\" + name;
}

bool System::sameLibraryName(const std::string& a, const std::string& b) const {
    // The invariant locale keeps the result independent of the user's language settings; -1 says
    // that the strings are null-terminated.
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, wide(a).c_str(), -1, wide(b).c_str(),
                          -1) == CSTR_EQUAL;
}

PathState System::pathState(const std::string& osPath) const {
    if (osPath.empty()) return PathState::missing;
    const DWORD attributes = GetFileAttributesW(wide(osPath).c_str());
    // Any failure counts as missing, also when the path exists but its attributes may not be read.
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathState::missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathState::directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return PathState::other;
    return PathState::file;
}

bool System::readFile(const std::string& osPath, std::vector<std::uint8_t>& out) const {
    // Sharing every kind of access lets the file be read while another program holds it open for
    // writing or deleting.
    HANDLE file = CreateFileW(wide(osPath).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    out.clear();
    std::uint8_t buffer[65536];
    DWORD count = 0;
    bool ok = true;
    // At the end of the file ReadFile succeeds with a count of 0, so ok stays true there and is
    // false only after an error. In that case out keeps the bytes read so far.
    while ((ok = ReadFile(file, buffer, sizeof buffer, &count, nullptr) != 0) && count != 0)
        out.insert(out.end(), buffer, buffer + count);
    CloseHandle(file);
    return ok;
}

ImageFile::ImageFile(const std::string& osPath) {
    HANDLE file = CreateFileW(wide(osPath).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    handle_ = reinterpret_cast<std::intptr_t>(file);
    LARGE_INTEGER size{};
    // Only a disk file with a known size counts as open; a pipe or a console does not. The handle
    // is stored before this test, so the destructor closes it either way.
    open_ = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) != 0;
    if (open_) size_ = std::uint64_t(size.QuadPart);
}

ImageFile::~ImageFile() {
    // -1 is INVALID_HANDLE_VALUE as an integer.
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// Succeeds only when all count bytes were read; reaching the end of the file first is a failure,
// and out may then be partly filled.
bool ImageFile::read(std::uint64_t offset, std::size_t count, std::uint8_t* out) const {
    while (count != 0) {
        // The position travels with each request, so a read does not depend on where an earlier
        // one stopped. It is split into halves: offset 0x100000010 becomes Offset 0x10 and
        // OffsetHigh 1.
        OVERLAPPED at{};
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        // Asking for at most 1 MiB at a time keeps a 64-bit count within a DWORD; the loop fetches
        // the rest.
        const DWORD ask = DWORD(std::min<std::size_t>(count, 1u << 20));
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(handle_), out, ask, &got, &at) || got == 0)
            return false;
        out += got, offset += got, count -= got;
    }
    return true;
}

std::string System::registryValueLocation(const std::string&, const std::string& key,
                                          const std::string& value) const {
    const std::string name = value.empty() ? "the default value" : "the value \"" + value + "\"";
    return name + " of the key HKEY_LOCAL_MACHINE\\" + key + " (32-bit registry view)";
}

std::string System::registrySetCommand(const std::string&, const std::string& key,
                                       const std::string& value, const std::string& example) const {
    // cmd.exe expands %...% and !...! and ends a quoted word at a quote even
    // inside quotes: a text that holds one of them, or a control character,
    // is given no command to paste.
    for (const std::string* text : {&key, &value, &example}) {
        for (const char c : *text) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // would be taken for control characters.
            if (c == '"' || c == '%' || c == '!' || static_cast<unsigned char>(c) < 0x20)
                return std::string();
        }
    }
    const std::string name = value.empty() ? "/ve" : "/v \"" + value + "\"";
    // /reg:32 writes to the same view that registryValueLocation names, and /f overwrites an
    // existing value without asking. An empty value name becomes /ve, the key's default value.
    return "reg add \"HKLM\\" + key + "\" " + name + " /t REG_SZ /d \"" + example + "\" /reg:32 /f";
}

namespace {

// A registry key, closed when the object ends.
class RegistryKey {
public:
    // The access mask also selects the registry view. A key that cannot be opened leaves get()
    // null, which the caller has to test.
    RegistryKey(const std::string& path, REGSAM access) {
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(path).c_str(), 0, access, &key_) !=
            ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~RegistryKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    // A copy would close the same key a second time.
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

bool isWow64() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

}  // namespace

// A non-empty result means that the value exists in the 64-bit view, even when data stays empty
// because the value is not a string or could not be read. An empty result means that there is no
// such view or no such value.
std::string System::otherRegistryView(const std::string&, const std::string& key,
                                      const std::string& value, std::string& data) const {
    data.clear();
    // Only a 32-bit program on 64-bit Windows has a view it does not read.
    if (!isWow64()) return std::string();
    // KEY_WOW64_64KEY is what takes a 32-bit process past the redirection to its own view.
    const RegistryKey opened(key, KEY_QUERY_VALUE | KEY_WOW64_64KEY);
    if (opened.get() == nullptr) return std::string();
    const std::wstring name = wide(value);
    const wchar_t* valueName = value.empty() ? nullptr : name.c_str();
    DWORD type = 0, size = 0;
    // Without a buffer this call only tells the type and the size in bytes.
    if (RegQueryValueExW(opened.get(), valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::string();
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && size != 0) {
        // Room for a terminator the stored data may lack.
        std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
        DWORD read = DWORD(text.size() * sizeof(wchar_t));
        if (RegQueryValueExW(opened.get(), valueName, nullptr, &type,
                             reinterpret_cast<BYTE*>(text.data()), &read) == ERROR_SUCCESS) {
            // The size read is in bytes and may include terminators: "abcd" stored with one takes
            // 10 bytes, which gives length 5 here and 4 after the loop below.
            std::size_t length = std::min<std::size_t>(read / sizeof(wchar_t), text.size());
            while (length > 0 && text[length - 1] == L'\0') --length;
            data = narrow(text.data(), length);
        }
    }
    return "64-bit";
}

std::vector<std::string> System::librarySearchPath() const {
    // The standard search order of LoadLibraryEx with no flags: the
    // program's folder, the system folders, the current folder, PATH.
    std::vector<std::string> folders;
    wchar_t module[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH + 1);
    if (length != 0 && length <= MAX_PATH) folders.push_back(folderOf(narrow(module, length)));
    const std::string system = systemFolder(GetSystemDirectoryW);
    const std::string windows = systemFolder(GetWindowsDirectoryW);
    if (!system.empty()) folders.push_back(system);
    // The 16-bit system folder has no query function of its own, so its path is built from the
    // Windows folder.
    if (!windows.empty()) folders.push_back(join(windows, "System"));
    if (!windows.empty()) folders.push_back(windows);
    wchar_t current[MAX_PATH + 1];
    const DWORD currentLength = GetCurrentDirectoryW(MAX_PATH + 1, current);
    if (currentLength != 0 && currentLength <= MAX_PATH)
        folders.push_back(narrow(current, currentLength));
    const DWORD pathLength = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (pathLength != 0) {
        std::wstring path(pathLength, L'\0');
        // The first call counted the terminator and this one does not, so the resize drops it.
        path.resize(GetEnvironmentVariableW(L"PATH", &path[0], pathLength));
        std::size_t start = 0;
        const std::string text = narrow(path);
        while (start <= text.size()) {
            const std::size_t end = std::min(text.find(';', start), text.size());
            // Empty entries are skipped: "C:\a;;D:\b" gives the ranges 0-4, 5-5 and 6-10, and only
            // the first and last are added.
            if (end > start) folders.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    return folders;
}

std::string System::loaderOrigin(const std::string& osPath) const {
    return parentOf(osPath);  // Windows has no run paths
}

std::vector<std::string> System::dependencySearchPath(const std::string&, const ImageInfo&) const {
    // With no flags a library's own folder is not searched for what it needs.
    return librarySearchPath();
}

// The two prefixes mark API sets, which the loader maps to system libraries itself, so there need
// not be a file of that name. Any other library counts as provided when this process has already
// loaded it; asking does not add a reference to it.
bool System::isProvided(const std::string& libraryName) const {
    if (startsWithNoCase(libraryName, "api-ms-") || startsWithNoCase(libraryName, "ext-ms-"))
        return true;
    return GetModuleHandleW(wide(libraryName).c_str()) != nullptr;
}

std::string programPath() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0) return std::string();
        // A path that was cut short returns the full buffer size, so only a smaller length is a
        // complete path. Otherwise the buffer doubles from 261 to 522 and so on.
        if (length < buffer.size()) return narrow(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

LoadedLibrary::LoadedLibrary(const std::string& osPath) {
    // LOAD_WITH_ALTERED_SEARCH_PATH: the library's own dependencies are
    // looked for beside it first, as they are beside a host's copy. That
    // search needs a full path.
    const std::wstring given = wide(osPath);
    std::wstring full(MAX_PATH + 1, L'\0');
    DWORD length = GetFullPathNameW(given.c_str(), DWORD(full.size()), &full[0], nullptr);
    // On success the length leaves out the terminator, but a buffer that is too small returns the
    // size needed with it. A path of 300 characters returns 301 here, and 300 from the second
    // call.
    if (length > full.size()) {
        full.resize(length);
        length = GetFullPathNameW(given.c_str(), DWORD(full.size()), &full[0], nullptr);
    }
    // An empty result marks failure, and the path is then loaded as it was given.
    full.resize(length != 0 && length < full.size() ? length : 0);
    HMODULE module = LoadLibraryExW(full.empty() ? given.c_str() : full.c_str(), nullptr,
                                    LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        // Read before any other call can replace the error code.
        const DWORD code = GetLastError();
        wchar_t* text = nullptr;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::string reason = length != 0 ? narrow(text, length) : std::string();
        // FormatMessageW allocated the text; if it failed, text is still null, which LocalFree
        // accepts.
        LocalFree(text);
        // System messages end in a line break, which would split the line that error_ is put into.
        while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back())))
            reason.pop_back();
        error_ = "error " + std::to_string(code) + (reason.empty() ? "" : ": " + reason);
    }
    handle_ = module;
}

LoadedLibrary::~LoadedLibrary() {
    // Gives back the one reference the constructor took. Pointers obtained from symbol must not be
    // used after this, as the library may be unloaded.
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* LoadedLibrary::symbol(const char* name) const {
    return handle_ != nullptr
               ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name))
               : nullptr;
}

std::string LoadedLibrary::fullPath() const {
    if (handle_ == nullptr) return std::string();
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(static_cast<HMODULE>(handle_), buffer.data(), DWORD(buffer.size()));
        if (length == 0) return std::string();
        if (length < buffer.size()) return narrow(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

// Takes the version from the resource of the file the module was loaded from, not from its name.
// Each step that finds nothing gives an empty string.
std::string LoadedLibrary::version() const {
    const std::wstring path = wide(fullPath());
    DWORD ignored = 0;
    const DWORD size = path.empty() ? 0 : GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return std::string();
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return std::string();
    // The strings of the resource's first language and code page.
    WORD* translation = nullptr;
    UINT length = 0;
    // For this block the length is in bytes, and one entry is two WORDs, the language and the code
    // page.
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translation), &length) ||
        length < 2 * sizeof(WORD))
        return std::string();
    wchar_t query[64];
    // Language 0x0409 with code page 0x04b0 asks for \StringFileInfo\040904b0\FileVersion.
    swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\FileVersion", translation[0], translation[1]);
    wchar_t* text = nullptr;
    if (!VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&text), &length) ||
        length == 0)
        return std::string();
    // text points into block, so it is copied while block is alive. Here the length counts
    // characters and can include the terminator, which the loop removes.
    std::wstring value(text, length);
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return narrow(value);
}

EnvironmentChange::EnvironmentChange(const char* name, const char* value) : name_(name) {
    const std::wstring wideName = wide(name);
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    // The size counts the terminator, so a variable that is set but empty gives 1 and is
    // remembered as present; 0 means that it could not be found.
    if (size != 0) {
        std::wstring old(size, L'\0');
        old.resize(GetEnvironmentVariableW(wideName.c_str(), &old[0], size));
        old_ = narrow(old);
        hadValue_ = true;
    }
    SetEnvironmentVariableW(wideName.c_str(), wide(value).c_str());
}

EnvironmentChange::~EnvironmentChange() {
    // A null value removes the variable, which is how one that did not exist before is undone.
    SetEnvironmentVariableW(wide(name_).c_str(), hadValue_ ? wide(old_).c_str() : nullptr);
}

// The standard error handle pointed at a temporary file, deleted when it is
// closed, unless it is left as it is.
struct StandardErrorCapture::State {
    // Taken when the State is made, before the constructor replaces the handle; later it would be
    // the temporary file itself.
    HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE file = INVALID_HANDLE_VALUE;
    bool restored = false;
};

namespace {

// A temporary file, deleted when its last handle is closed.
HANDLE temporaryFile() {
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    // With 0 as its number GetTempFileNameW picks an unused name and creates the file to reserve
    // it, so the open below has to accept a file that exists.
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"ovp", 0, name) == 0)
        return INVALID_HANDLE_VALUE;
    return CreateFileW(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

std::string readWhole(HANDLE file) {
    std::string text;
    const LARGE_INTEGER start = {};
    // The file's position stands after the last write, so reading has to go back to the start
    // first.
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return text;
    char buffer[65536];
    DWORD count = 0;
    while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count != 0)
        text.append(buffer, count);
    return text;
}

}  // namespace

StandardErrorCapture::StandardErrorCapture(bool uncaptured) : state_(new State) {
    if (uncaptured) return;
    state_->file = temporaryFile();
    // Without a temporary file the handle stays as it was, and restore then returns an empty
    // string. Only code that asks for the standard handle from now on gets the file.
    if (state_->file != INVALID_HANDLE_VALUE) SetStdHandle(STD_ERROR_HANDLE, state_->file);
}

StandardErrorCapture::~StandardErrorCapture() {
    // Comes before the close, so that the standard handle does not name a closed file.
    restore();
    if (state_->file != INVALID_HANDLE_VALUE) CloseHandle(state_->file);
}

// Only the first call returns the captured text. The destructor calls this too and drops the
// result, so whoever wants the text has to ask before the object ends.
std::string StandardErrorCapture::restore() {
    if (state_->restored) return std::string();
    state_->restored = true;
    if (state_->file == INVALID_HANDLE_VALUE) return std::string();
    // The old handle is put back before the file is read, so that later output goes to its usual
    // place.
    SetStdHandle(STD_ERROR_HANDLE, state_->saved);
    return readWhole(state_->file);
}

}  // namespace probe
