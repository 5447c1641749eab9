// The Windows side of the seam: each function is the Windows call it is
// named after, with the hooks through which tests count and steer it.
#include "ovhosk/platform/platform.h"

#include "ovhosk/platform/platform_hooks.h"
#include "utf/utf.h"

#ifdef OVTRELON_TEST_HOOKS
#include "ovhosk/platform/platform_testing.h"
#endif

#include <cerrno>
#include <cstring>
#include <shlobj.h>
#include <string>
#include <windows.h>

namespace ovhosk::platform {

static_assert(kErrorFileNotFound == ERROR_FILE_NOT_FOUND &&
              kErrorAccessDenied == ERROR_ACCESS_DENIED);
static_assert(kErrorModNotFound == ERROR_MOD_NOT_FOUND &&
              kErrorProcNotFound == ERROR_PROC_NOT_FOUND);
static_assert(kErrorBadExeFormat == ERROR_BAD_EXE_FORMAT && kErrorMoreData == ERROR_MORE_DATA);
static_assert(kErrorNoUnicodeTranslation == ERROR_NO_UNICODE_TRANSLATION);
static_assert(kKeyRead == KEY_READ && kKeyWow64_32Key == KEY_WOW64_32KEY && kMaxPath == MAX_PATH);

namespace {

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// The UTF-16 form of a path: of its UTF-8 when it is UTF-8 as the system
// writes it (any unit without a partner as its three bytes), else of its
// text in the ANSI code page, as the narrow calls would open it. Stores in
// file and returns true, or returns false when the bytes are neither (a
// lead byte of the code page without its second byte).
bool widePath(const char* path, std::wstring& file) {
    const char* const end = path + std::strlen(path);
    if (utf::isUtf8AsWritten(path, end, true)) {
        utf::forEachUtf16Unit(
            path, end, [&file](char16_t unit) { file.push_back(static_cast<wchar_t>(unit)); });
        return true;
    }
    const auto length = static_cast<int>(end - path);
    const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, length, nullptr, 0);
    if (units <= 0) return false;
    file.resize(static_cast<size_t>(units));
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, length, file.data(), units) ==
           units;
}

}  // namespace

int32_t regOpenKeyEx(const char16_t* subKey, uint32_t access, RegistryKeyHandle* key,
                     SystemFailure* failure) {
    hooks::noteKeyAccess(access);
    const LONG result =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(subKey), 0, access, reinterpret_cast<HKEY*>(key));
    if (result == ERROR_SUCCESS) {
        hooks::count(hooks::Operation::keyOpen);
    } else {
        failure->code = static_cast<uint32_t>(result);
    }
    return result;
}

int32_t regQueryValueEx(RegistryKeyHandle key, const char16_t* valueName, void* data,
                        uint32_t* size, SystemFailure* failure, uint32_t* type) {
    hooks::count(hooks::Operation::valueQuery);
    DWORD bytes = *size;
    DWORD valueType = 0;
    const LONG result =
        RegQueryValueExW(static_cast<HKEY>(key), wide(valueName), nullptr,
                         type != nullptr ? &valueType : nullptr, static_cast<BYTE*>(data), &bytes);
    *size = bytes;
    if (type != nullptr && (result == ERROR_SUCCESS || result == ERROR_MORE_DATA)) {
        *type = valueType;
    }
    if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) {
        failure->code = static_cast<uint32_t>(result);
    }
    return result;
}

void regCloseKey(RegistryKeyHandle key) {
    hooks::count(hooks::Operation::keyClose);
    RegCloseKey(static_cast<HKEY>(key));
}

ModuleHandle loadLibraryEx(const char16_t* path, SystemFailure* failure) {
    HMODULE module = LoadLibraryExW(wide(path), nullptr, 0);
    if (module == nullptr) {
        failure->code = GetLastError();
        return nullptr;
    }
    hooks::count(hooks::Operation::load);
    return module;
}

ProcAddress getProcAddress(ModuleHandle module, const char* name, SystemFailure* failure) {
    const FARPROC symbol = GetProcAddress(static_cast<HMODULE>(module), name);
    if (symbol == nullptr) failure->code = GetLastError();
    return reinterpret_cast<ProcAddress>(symbol);
}

void freeLibrary(ModuleHandle module) {
    hooks::count(hooks::Operation::unload);
    FreeLibrary(static_cast<HMODULE>(module));
}

uint32_t formatMessage(const SystemFailure& failure, char** text) {
    *text = nullptr;
    // The wide text, converted to UTF-8: the narrow call would answer in the
    // ANSI code page, which a non-English system fills with bytes that are
    // no UTF-8.
    wchar_t* wideText = nullptr;
    const DWORD units = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, failure.code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<LPWSTR>(&wideText), 0, nullptr);
    if (units == 0 || wideText == nullptr) {
        LocalFree(wideText);
        return 0;
    }
    const auto* begin = reinterpret_cast<const char16_t*>(wideText);
    const char16_t* const end = begin + units;
    uint32_t length = 0;
    utf::forEachUtf8Byte(begin, end, [&length](char) { ++length; });
    auto* narrow = static_cast<char*>(LocalAlloc(LMEM_FIXED, length + 1));
    if (narrow != nullptr) {
        char* out = narrow;
        utf::forEachUtf8Byte(begin, end, [&out](char byte) { *out++ = byte; });
        *out = 0;
    }
    LocalFree(wideText);
    if (narrow == nullptr) return 0;
    *text = narrow;
    return length;
}

void localFree(char* text) { LocalFree(text); }

int32_t shGetFolderPath(int32_t folder, char16_t* path) {
    return SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT,
                            reinterpret_cast<wchar_t*>(path));
}

uint32_t getTempPath(uint32_t length, char16_t* buffer, SystemFailure* failure) {
    if (const uint32_t code = hooks::tempPathFailure()) {
        failure->code = code;
        return 0;
    }
    const DWORD answer = GetTempPathW(length, reinterpret_cast<wchar_t*>(buffer));
    if (answer == 0) failure->code = GetLastError();
    return answer;
}

InputFile::InputFile(const char* path) {
    std::wstring file;
    if (!widePath(path, file)) {
        openError_ = EILSEQ;
        return;
    }
    errno = 0;
    stream_.open(file.c_str(), std::ios::in | std::ios::binary);
    open_ = stream_.is_open();
    if (!open_) openError_ = errno;
}

InputFile::~InputFile() = default;

int64_t InputFile::size() {
    stream_.seekg(0, std::ios::end);
    const std::streamoff size = stream_.tellg();
    stream_.seekg(0, std::ios::beg);
    return stream_ ? static_cast<int64_t>(size) : -1;
}

bool InputFile::read(char* data, size_t length) {
    return static_cast<bool>(stream_.read(data, static_cast<std::streamsize>(length)));
}

bool isRegularFile(const char* path) {
    std::wstring file;
    const DWORD lastError = GetLastError();
    const bool named = widePath(path, file);
    const DWORD attributes = named ? GetFileAttributesW(file.c_str()) : INVALID_FILE_ATTRIBUTES;
    SetLastError(lastError);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

uint32_t getEnvironmentVariable(const char16_t* name, char16_t* buffer, uint32_t size,
                                SystemFailure* /*failure: values are UTF-16 already*/) {
    const DWORD lastError = GetLastError();
    const DWORD length =
        GetEnvironmentVariableW(wide(name), reinterpret_cast<wchar_t*>(buffer), size);
    SetLastError(lastError);
    return length;
}

bool processIsPrivileged() {
    if (const int forced = hooks::forcedPrivilege()) return forced == 1;
    const DWORD lastError = GetLastError();
    bool elevated = true;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        TOKEN_ELEVATION elevation{};
        DWORD size = 0;
        if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)) {
            elevated = elevation.TokenIsElevated != 0;
        }
        CloseHandle(token);
    }
    SetLastError(lastError);
    return elevated;
}

TraceOutput::TraceOutput() noexcept = default;

TraceOutput::~TraceOutput() = default;

void TraceOutput::write(const char* line, uint32_t length) const noexcept {
    const DWORD lastError = GetLastError();
    const HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
    // One write per line, on the handle as the host set it up: a pipe that
    // nobody reads makes the write wait once it is full. Nothing is asked of
    // the pipe first, since the free space that the system reports for its
    // write end does not tell whether a line fits (a waiting reader's
    // request is taken off it, and Wine reports none at all).
    if (standardError != nullptr && standardError != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(standardError, line, length, &written, nullptr);
    }
    try {
        std::wstring text;
        text.reserve(length);
        utf::forEachUtf16Unit(line, line + length, [&text](char16_t unit) {
            text.push_back(static_cast<wchar_t>(unit));
        });
        OutputDebugStringW(text.c_str());
    } catch (...) {
        // Without room for the wide copy the debugger misses this line.
    }
    SetLastError(lastError);
}

const char* registryRoot() { return nullptr; }

#ifdef OVTRELON_TEST_HOOKS
unsigned testing::openHandleCount() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}
#endif

}  // namespace ovhosk::platform
