// The seam between the library and the operating system. Each function keeps
// the contract of the Windows call it is named after: the same return codes,
// the same size and length protocols, UTF-16 in and out. platform_win32.cpp
// is that call and nothing else; platform_posix.cpp stands in for it on POSIX
// systems, with the registry tree in platform_posix_registry.cpp and what
// differs between them in one file per system (platform_linux.cpp). The build compiles exactly one
// of the two; both define these functions in the order below. The counters
// and switches that tests use (platform_testing.h, and for the POSIX
// stand-ins platform_posix_testing.h) reach them through the hooks of
// platform_hooks.h, which the shipped library compiles to nothing.
//
// The POSIX stand-ins:
//  - Paths keep the Windows form inside the system; where a stand-in hands a
//    path to the operating system, every backslash becomes a slash.
//  - The registry root is a directory tree (the build's
//    OVTRELON_REGISTRY_DIR): a key is a directory, a value a regular file in
//    it holding the data as UTF-8 text (one final LF or CRLF is not part of
//    the data), the unnamed value the file "@". Names match without regard
//    to ASCII letter case. Both registry views read this one tree.
//  - A text that the system holds as bytes (a value file, an environment
//    variable) reaches the caller in UTF-16 only when it is UTF-8, in which
//    a low surrogate without a partner may stand as its three bytes
//    (utf::isUtf8AsWritten without high surrogates): any other bytes have no
//    UTF-16 form that gives them back, and would name another file. Such a
//    text fails with kErrorNoUnicodeTranslation and a text that says why.
//  - Files are opened without waiting (a pipe would wait for a writer) and
//    their type is taken from the open descriptor; only regular files are
//    read or loaded. A library is looked at through one descriptor and
//    loaded by its path, as the system loads it; when the file then loaded
//    is not the one looked at, it is unloaded again and the load fails. One
//    that cannot be opened is not loaded at all. The look at a library file
//    is the system's own (platform_<system>.cpp, after CMAKE_SYSTEM_NAME).
//  - Error codes are the Windows codes for the same causes; the message text
//    of a failure is the POSIX system's own (dlerror() or strerror()), taken
//    when the call failed and handed to the caller with the code.
#pragma once

#include <cstddef>
#include <cstdint>
#ifdef _WIN32
#include <fstream>
#else
#include <string>
#endif

namespace ovhosk::platform {

// A loaded library (HMODULE on Windows, a dlopen handle elsewhere).
using ModuleHandle = void*;
// An open registry key (HKEY on Windows).
using RegistryKeyHandle = void*;
// An exported function's address, to be cast to its real type.
using ProcAddress = void (*)();

// Win32 error codes that the code above the seam or its tests rely on.
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorProcNotFound = 127;
inline constexpr uint32_t kErrorBadExeFormat = 193;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kErrorNoUnicodeTranslation = 1113;

// Registry access rights.
inline constexpr uint32_t kKeyRead = 0x20019;
inline constexpr uint32_t kKeyWow64_32Key = 0x200;

// Length of the buffer that shGetFolderPath fills, in units (MAX_PATH).
inline constexpr uint32_t kMaxPath = 260;
// The folders that shGetFolderPath answers (CSIDL_...).
inline constexpr int32_t kCsidlCommonAppData = 0x23;

// What a call that failed hands its caller, to keep as long as it likes: the
// Win32 code of the cause and the system's text for it (formatMessage).
// Under Windows the code is the one the call returned or GetLastError()
// taken right after it, and the system's message table gives the text.
// Elsewhere the text is the POSIX system's own, taken when the call failed;
// it is empty when the system gave none or there was no room for it.
struct SystemFailure {
    uint32_t code = 0;
#ifndef _WIN32
    std::string text;
#endif
};

// RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, access, key): returns 0 and
// stores an open key in *key, or returns a Win32 error code, which *failure
// then receives with its text.
int32_t regOpenKeyEx(const char16_t* subKey, uint32_t access, RegistryKeyHandle* key,
                     SystemFailure* failure);

// RegQueryValueExW(key, valueName, nullptr, type, data, size). valueName
// null or empty names the unnamed value. *size is the buffer's size in bytes
// on entry and the data's size on return. Returns 0, kErrorMoreData (with
// the size needed in *size) when data is too small, or another Win32 error
// code, which *failure then receives with its text (kErrorMoreData leaves
// it). With data null it answers 0 and the size. When type is not null and
// the value exists, *type receives its registry type (REG_SZ, REG_DWORD, ...);
// the POSIX stand-in has no types and leaves *type as it was, and fails a
// value file that is not UTF-8 (above) with kErrorNoUnicodeTranslation.
int32_t regQueryValueEx(RegistryKeyHandle key, const char16_t* valueName, void* data,
                        uint32_t* size, SystemFailure* failure, uint32_t* type = nullptr);

// RegCloseKey: closes a key that regOpenKeyEx opened.
void regCloseKey(RegistryKeyHandle key);

// LoadLibraryExW(path, nullptr, 0): returns the library, or null with the
// cause in *failure (kErrorModNotFound, kErrorBadExeFormat, ...). An empty
// path never loads anything.
ModuleHandle loadLibraryEx(const char16_t* path, SystemFailure* failure);

// GetProcAddress: the address of the exported name, or null with the cause
// in *failure (kErrorProcNotFound, or another code).
ProcAddress getProcAddress(ModuleHandle module, const char* name, SystemFailure* failure);

// FreeLibrary: releases one load of the library.
void freeLibrary(ModuleHandle module);

// FormatMessageW(0x1300, nullptr, failure.code, 0x400, ...) converted to
// UTF-8: stores in *text a system-allocated narrow message for the failure,
// to be released with localFree, and returns its length in bytes; or leaves
// *text null and returns 0 when the system has no text (or no room for it).
// *text is set to null first. Elsewhere the message is a copy of the
// failure's own text.
uint32_t formatMessage(const SystemFailure& failure, char** text);

// LocalFree of a text that formatMessage gave; null is allowed.
void localFree(char* text);

// SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path):
// writes the system folder (one of the kCsidl... above, such as the
// machine-wide application data folder), terminated by a zero unit, into
// path (kMaxPath units) and returns 0 (S_OK), or returns a failing HRESULT, which is all there is
// of the failure. The POSIX stand-ins answer E_INVALIDARG for a folder they do not know.
int32_t shGetFolderPath(int32_t folder, char16_t* path);

// GetTempPathW(length, buffer): the temporary directory, ending in a
// backslash. Returns its length without the terminator when it fits in
// length units, terminator included; otherwise the length needed,
// terminator included; 0 on failure, with the cause in *failure. Elsewhere
// the directory is TMPDIR as the process may trust it (as
// getEnvironmentVariable reads it), else /tmp, and a TMPDIR that is not
// UTF-8 (above) fails with kErrorNoUnicodeTranslation.
uint32_t getTempPath(uint32_t length, char16_t* buffer, SystemFailure* failure);

// A file open for binary reading, denying other processes no access to it.
// Under Windows the file is opened as a stream through the UTF-16 form of the
// path, so that any character of it names the same file: the path is UTF-8
// when it is UTF-8 as the system writes it (well formed, or a unit without a
// partner as three bytes), and otherwise text in the ANSI code page, as the
// narrow calls take it; a path that is neither names no file. Elsewhere every
// backslash of the path becomes a slash, the file is opened without waiting
// and anything but a regular file fails to open. Its size and its bytes are
// then taken from what was opened, never from the path again.
class InputFile {
public:
    // Opens the file at path (UTF-8, in the system's form; see above for
    // the ANSI code page under Windows). May throw
    // std::bad_alloc.
    explicit InputFile(const char* path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const { return open_; }
    // The errno value that the failed open left (0 when it left none), kept
    // with the file.
    int openError() const { return openError_; }
    // The size of the open file in bytes, or -1 when it cannot be told.
    int64_t size();
    // Reads the next length bytes (the first ones at the first call) into
    // data; false when fewer could be read.
    bool read(char* data, size_t length);

private:
#ifdef _WIN32
    std::ifstream stream_;
#else
    int fd_ = -1;
    int64_t size_ = -1;
#endif
    bool open_ = false;
    int openError_ = 0;
};

// True when path (UTF-8, in the system's form, as InputFile takes it)
// names an existing file that is not a directory. Under Windows
// GetFileAttributesW of the UTF-16 form of the path, as InputFile forms it,
// answers it; elsewhere
// every backslash becomes a slash and stat, following links, must find a
// regular file. May throw std::bad_alloc.
bool isRegularFile(const char* path);

// GetEnvironmentVariableW(name, buffer, size): when the variable is set and
// its value with a terminating zero fits in size units, stores both in
// buffer and returns the value's length without the terminator; when it
// does not fit, returns the length needed, terminator included; 0 when the
// variable is unset or empty. buffer may be null when size is 0. Elsewhere
// the value is the UTF-16 form of the variable's, which a privileged
// process does not get (on Linux secure_getenv); a value that is not UTF-8
// (above) answers 0 too, and *failure then receives
// kErrorNoUnicodeTranslation with its text. *failure is left as it was
// otherwise, and always under Windows, where values are UTF-16 already.
// Under Windows the thread's last error, which the host may read, stays as
// it was.
uint32_t getEnvironmentVariable(const char16_t* name, char16_t* buffer, uint32_t size,
                                SystemFailure* failure);

// Whether the process holds rights that the user who started it, and so its
// environment, must not steer: under Windows an elevated token
// (GetTokenInformation with TokenElevation; a token that cannot be read
// counts as elevated); elsewhere the secure mode that the system sets for
// set-user-ID, set-group-ID and file-capability programs
// (on Linux getauxval(AT_SECURE)). In tests testing::forcePrivileged
// overrides the answer. Under Windows the thread's last error stays as it was.
bool processIsPrivileged();

// Standard error as one request of the step trace writes its lines to it.
// Each line (UTF-8, ending in a line feed, at most 4,096 bytes) goes whole
// with one system call that never waits, or is dropped; failures are
// ignored, and the thread's last error (errno elsewhere) stays as it was.
// Under Windows each line is WriteFile on GetStdHandle(STD_ERROR_HANDLE),
// asked for each line, when that handle is valid, and OutputDebugStringW in
// any case; a pipe that nobody reads makes that WriteFile wait once it is
// full. Elsewhere descriptor 2 is looked at once, when the output is made,
// and the file it names then is written to, through a descriptor of the
// output's own, as what it is, never changing its flags: a file as it
// is, a socket without waiting and without SIGPIPE, a pipe without waiting
// and with the SIGPIPE that a pipe without a reader raises kept from the
// process, a terminal or other device through a non-blocking description of
// the output's own (none when the system lets the process have none: its
// lines are dropped). The description is closed with the output, so that
// nothing of the trace holds standard error open once the request is over.
class TraceOutput {
public:
    TraceOutput() noexcept;
    ~TraceOutput();
    TraceOutput(const TraceOutput&) = delete;
    TraceOutput& operator=(const TraceOutput&) = delete;

    void write(const char* line, uint32_t length) const noexcept;

private:
#ifndef _WIN32
    enum class Route : uint8_t { none, direct, own, socket, pipe };
    int fd_ = -1;
    Route route_ = Route::none;
#endif
};

// The directory tree that the POSIX registry stand-in reads now; null under
// Windows, whose registry is the system's own.
const char* registryRoot();

}  // namespace ovhosk::platform
