// The POSIX stand-ins of the seam, in the order platform.h declares them.
// Below them the policies of this file: the loading of a library file, the
// record of a failure and the conversions. The registry tree's own
// rules are in platform_posix_registry.cpp; what each system does its own
// way (the look at a library file's image, the trusted environment, the
// trace's write without SIGPIPE) is in platform_<system>.cpp.
#include "ovhosk/platform/platform.h"

#include "err/Heap.h"
#include "ovhosk/platform/platform_hooks.h"
#include "ovhosk/platform/platform_posix.h"
#include "utf/utf.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ovhosk::platform {

using namespace posix;

namespace {

constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr int32_t kHresultFilenameExcedRange = static_cast<int32_t>(0x800700CEu);
constexpr int32_t kHresultOutOfMemory = static_cast<int32_t>(0x8007000Eu);
constexpr int32_t kHresultInvalidArgument = static_cast<int32_t>(0x80070057u);

// The texts of values whose bytes are not UTF-8 (utf::isUtf8AsWritten,
// without high surrogates): no UTF-16 text gives them back.
constexpr char kValueNotUtf8[] = "the value's data is not UTF-8";
constexpr char kTempDirNotUtf8[] = "TMPDIR is not UTF-8";
constexpr char kVariableNotUtf8[] = "the variable's value is not UTF-8";

RegistryKeyHandle toHandle(int fd);
int toFd(RegistryKeyHandle key);
void toSystemSeparators(std::string& path);
const char* folderStandIn(int32_t folder);
void* loadLibraryFile(const std::string& file, SystemFailure* failure);
void copyTerminated(const std::u16string& units, char16_t* buffer);

}  // namespace

int32_t regOpenKeyEx(const char16_t* subKey, uint32_t access, RegistryKeyHandle* key,
                     SystemFailure* failure) {
    hooks::noteKeyAccess(access);
    try {
        std::string path;
        appendUtf8(subKey, path);
        int fd = -1;
        if (const int32_t code = openKeyDirectory(registryRoot(), path, &fd, failure)) return code;
        *key = toHandle(fd);
        hooks::count(hooks::Operation::keyOpen);
        return 0;
    } catch (const std::bad_alloc&) {
        return failRegistry(ENOMEM, failure);
    }
}

int32_t regQueryValueEx(RegistryKeyHandle key, const char16_t* valueName, void* data,
                        uint32_t* size, SystemFailure* failure,
                        uint32_t* /*type: the stand-in has no types*/) {
    hooks::count(hooks::Operation::valueQuery);
    try {
        std::string name;
        appendUtf8(valueName, name);
        std::string text;
        if (const int32_t code = readValueText(toFd(key), std::move(name), text, failure)) {
            return code;
        }
        if (!utf::isUtf8AsWritten(text.data(), text.data() + text.size(), false)) {
            fail(failure, kErrorNoUnicodeTranslation, kValueNotUtf8);
            return static_cast<int32_t>(kErrorNoUnicodeTranslation);
        }
        const std::u16string units = toUtf16(text);
        if (units.size() > UINT32_MAX / 2) return failRegistry(ENOMEM, failure);
        const auto bytes = static_cast<uint32_t>(units.size() * 2);
        if (data != nullptr && *size < bytes) {
            *size = bytes;
            return kErrorMoreData;
        }
        if (data != nullptr) std::memcpy(data, units.data(), bytes);
        *size = bytes;
        return 0;
    } catch (const std::bad_alloc&) {
        return failRegistry(ENOMEM, failure);
    }
}

void regCloseKey(RegistryKeyHandle key) {
    hooks::count(hooks::Operation::keyClose);
    close(toFd(key));
}

ModuleHandle loadLibraryEx(const char16_t* path, SystemFailure* failure) {
    void* module = nullptr;
    try {
        std::string file;
        appendUtf8(path, file);
        toSystemSeparators(file);
        module = loadLibraryFile(file, failure);
    } catch (const std::bad_alloc&) {
        failWithErrno(failure, kErrorNotEnoughMemory, ENOMEM);
        return nullptr;
    }
    if (module != nullptr) hooks::count(hooks::Operation::load);
    return module;
}

ProcAddress getProcAddress(ModuleHandle module, const char* name, SystemFailure* failure) {
    // dlsym with a null handle would search every loaded library.
    if (module == nullptr) {
        failWithErrno(failure, kErrorInvalidHandle, EBADF);
        return nullptr;
    }
    dlerror();
    void* symbol = dlsym(module, name);
    if (symbol == nullptr) fail(failure, kErrorProcNotFound, dlerror());
    return reinterpret_cast<ProcAddress>(symbol);
}

void freeLibrary(ModuleHandle module) {
    hooks::count(hooks::Operation::unload);
    dlclose(module);
}

uint32_t formatMessage(const SystemFailure& failure, char** text) {
    *text = nullptr;
    if (failure.text.empty()) return 0;
    const size_t length = failure.text.size();
    auto* copy = static_cast<char*>(err::allocateBlock(length + 1));
    if (copy == nullptr) return 0;
    std::memcpy(copy, failure.text.c_str(), length + 1);
    *text = copy;
    return static_cast<uint32_t>(length);
}

void localFree(char* text) { err::releaseBlock(text); }

int32_t shGetFolderPath(int32_t folder, char16_t* path) {
    const char* const directory = folderStandIn(folder);
    if (directory == nullptr) return kHresultInvalidArgument;
    try {
        const std::u16string units = toUtf16(directory);
        if (units.size() >= kMaxPath) return kHresultFilenameExcedRange;
        copyTerminated(units, path);
        return 0;
    } catch (const std::bad_alloc&) {
        return kHresultOutOfMemory;
    }
}

uint32_t getTempPath(uint32_t length, char16_t* buffer, SystemFailure* failure) {
    if (const uint32_t code = hooks::tempPathFailure()) {
        failWithErrno(failure, code, EIO);
        return 0;
    }
    const char* directory = trustedEnvironment("TMPDIR");
    if (directory == nullptr || *directory == 0) directory = "/tmp";
    // Like the system's call, this one takes nothing from the heap, so that
    // it cannot fail and leave the caller without a temporary directory.
    const char* const end = directory + std::strlen(directory);
    if (!utf::isUtf8AsWritten(directory, end, false)) {
        fail(failure, kErrorNoUnicodeTranslation, kTempDirNotUtf8);
        return 0;
    }
    uint32_t units = 1;  // the trailing backslash
    utf::forEachUtf16Unit(directory, end, [&](char16_t) { ++units; });
    if (units >= length) return units + 1;
    char16_t* out = buffer;
    utf::forEachUtf16Unit(directory, end, [&](char16_t unit) { *out++ = unit; });
    *out++ = u'\\';
    *out = 0;
    return units;
}

InputFile::InputFile(const char* path) {
    std::string file(path);
    toSystemSeparators(file);
    // A directory would open and then claim a size of its own, and opening
    // a pipe would wait for a writer: only regular files are read, as under
    // Windows. The file is opened without waiting and its type and size are
    // taken from the descriptor, which the reads then use, so that nothing
    // put in its place in the meantime is read.
    Fd fd(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        openError_ = errno;
        return;
    }
    struct stat status;
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    fd_ = fd.release();
    size_ = static_cast<int64_t>(status.st_size);
    open_ = true;
}

InputFile::~InputFile() {
    if (fd_ >= 0) close(fd_);
}

int64_t InputFile::size() { return size_; }

bool InputFile::read(char* data, size_t length) {
    while (length > 0) {
        const ssize_t count = ::read(fd_, data, length);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        data += count;
        length -= static_cast<size_t>(count);
    }
    return true;
}

bool isRegularFile(const char* path) {
    std::string file(path);
    toSystemSeparators(file);
    struct stat status;
    return stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

uint32_t getEnvironmentVariable(const char16_t* name, char16_t* buffer, uint32_t size,
                                SystemFailure* failure) {
    // Like the system's call, this one takes nothing from the heap. The
    // names asked for are short; a longer one is not looked up.
    char narrowName[128];
    size_t used = 0;
    const char16_t* nameEnd = name;
    while (*nameEnd != 0) ++nameEnd;
    bool fits = true;
    utf::forEachUtf8Byte(name, nameEnd, [&](char byte) {
        if (used + 1 < sizeof narrowName) {
            narrowName[used++] = byte;
        } else {
            fits = false;
        }
    });
    narrowName[used] = 0;
    const char* value = fits ? posix::trustedEnvironment(narrowName) : nullptr;
    if (value == nullptr || *value == 0) return 0;
    const char* const end = value + std::strlen(value);
    if (!utf::isUtf8AsWritten(value, end, false)) {
        fail(failure, kErrorNoUnicodeTranslation, kVariableNotUtf8);
        return 0;
    }
    uint32_t length = 0;
    utf::forEachUtf16Unit(value, end, [&](char16_t) { ++length; });
    if (length >= size) return length + 1;
    char16_t* out = buffer;
    utf::forEachUtf16Unit(value, end, [&](char16_t unit) { *out++ = unit; });
    *out = 0;
    return length;
}

bool processIsPrivileged() {
    if (const int forced = hooks::forcedPrivilege()) return forced == 1;
    return posix::startedPrivileged();
}

TraceOutput::TraceOutput() noexcept {
    const int error = errno;
    // Descriptor 2 is taken as it is now; its flags are the host's, shared
    // with other processes, and stay as they are. The lines go to the file
    // it names now, through a descriptor of the output's own, even if
    // descriptor 2 is pointed elsewhere during the request (a plug-in that
    // sets up its own logging): a route chosen for one kind of file must not
    // meet another.
    struct stat target;
    if (fstat(2, &target) == 0) {
        if (S_ISSOCK(target.st_mode)) {
            fd_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
            if (fd_ >= 0) route_ = Route::socket;
        } else if (S_ISFIFO(target.st_mode)) {
            fd_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
            if (fd_ >= 0) route_ = Route::pipe;
        } else if (S_ISCHR(target.st_mode) && !deviceNeverWaits(target.st_rdev)) {
            // A terminal's write waits for room however little it lacks, and
            // nothing tells beforehand how much room there is: a description
            // of the trace's own, without waiting, gives up instead.
            fd_ = openOwnDescription(target);
            if (fd_ >= 0) route_ = Route::own;
        } else {
            // Files, block devices and /dev/null take a line without waiting.
            fd_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
            if (fd_ >= 0) route_ = Route::direct;
        }
    }
    errno = error;
}

TraceOutput::~TraceOutput() {
    if (fd_ >= 0) close(fd_);
}

void TraceOutput::write(const char* line, uint32_t length) const noexcept {
    // One system call per line of at most PIPE_BUF bytes, which a pipe never
    // mixes with another write.
    if (route_ == Route::none || length > PIPE_BUF) return;
    const int error = errno;
    ssize_t written;
    switch (route_) {
        case Route::direct:
        case Route::own:
            do {
                written = ::write(fd_, line, length);
            } while (written < 0 && errno == EINTR);
            break;
        case Route::socket:
            do {
                written = send(fd_, line, length, MSG_DONTWAIT | MSG_NOSIGNAL);
            } while (written < 0 && errno == EINTR);
            break;
        case Route::pipe:
            writeWithoutPipeSignal(fd_, line, length);
            break;
        case Route::none:
            break;
    }
    errno = error;
}

const char* registryRoot() {
    const char* root = hooks::registryRootOverride();
    return root != nullptr ? root : registryTreeRoot();
}

// The helpers the POSIX files share.

void posix::fail(SystemFailure* failure, uint32_t code, const char* text) {
    failure->code = code;
    try {
        failure->text = text != nullptr ? text : "";
    } catch (const std::bad_alloc&) {
        failure->text.clear();
    }
}

void posix::failWithErrno(SystemFailure* failure, uint32_t code, int error) {
    char buffer[256];
    fail(failure, code, errorText(error, buffer, sizeof buffer));
}

namespace {

// strerror_r comes in two forms: the XSI one answers 0 and fills buffer,
// the GNU one answers the text, which may be a static one. These pick the
// text out of either.
[[maybe_unused]] const char* chosenText(int result, int error, char* buffer, size_t size) {
    // The text is cut to the buffer; there is nothing else to do if it is.
    if (result != 0) (void)std::snprintf(buffer, size, "Unknown error %d", error);
    return buffer;
}

[[maybe_unused]] const char* chosenText(const char* result, int, char*, size_t) { return result; }

}  // namespace

const char* posix::errorText(int error, char* buffer, size_t size) {
    buffer[0] = 0;
    return chosenText(strerror_r(error, buffer, size), error, buffer, size);
}

void posix::appendUtf8(const char16_t* text, std::string& out) {
    if (text == nullptr) return;
    const char16_t* end = text;
    while (*end != 0) ++end;
    // At most three bytes a unit: the room is taken once.
    out.reserve(out.size() + static_cast<size_t>(end - text) * 3);
    utf::forEachUtf8Byte(text, end, [&](char byte) { out.push_back(byte); });
}

std::u16string posix::toUtf16(const std::string& text) {
    std::u16string units;
    utf::forEachUtf16Unit(text.data(), text.data() + text.size(),
                          [&](char16_t unit) { units.push_back(unit); });
    return units;
}

// The helpers of this file.

namespace {

constexpr uint32_t kErrorTooManyOpenFiles = 4;

// A registry key is the directory open at a descriptor; the handle is the
// descriptor plus one, so that no open key is null.
RegistryKeyHandle toHandle(int fd) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the handle is a number, never dereferenced
    return reinterpret_cast<RegistryKeyHandle>(intptr_t{fd} + 1);
}

int toFd(RegistryKeyHandle key) { return static_cast<int>(reinterpret_cast<intptr_t>(key) - 1); }

// Turns the backslashes of a path in the Windows form into slashes.
void toSystemSeparators(std::string& path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
}

// The directory that stands in for a system folder (kCsidl...), or null for
// a folder without one.
const char* folderStandIn(int32_t folder) {
    switch (folder) {
        case kCsidlCommonAppData: {
            const char* const directory = hooks::commonAppDataOverride();
            return directory != nullptr ? directory : OVTRELON_COMMON_APPDATA_DIR;
        }
        default:
            return nullptr;
    }
}

// Copies units and a terminating zero into buffer.
void copyTerminated(const std::u16string& units, char16_t* buffer) {
    units.copy(buffer, units.size());
    buffer[units.size()] = 0;
}

// The Windows code for a library file that could not be opened.
uint32_t openFailureCode(int error) {
    switch (error) {
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        default:
            return kErrorModNotFound;
    }
}

// Loads the library file (a path in the system's form) after one look at
// it, or stores the failure in *failure and returns null. Throws
// std::bad_alloc when there is no room for the look.
void* loadLibraryFile(const std::string& file, SystemFailure* failure) {
    // dlopen of an empty name would hand back the main program.
    if (file.empty()) {
        failWithErrno(failure, kErrorModNotFound, ENOENT);
        return nullptr;
    }
    // A name without a slash is searched for by the loader and cannot be
    // looked at beforehand.
    if (file.find('/') == std::string::npos) {
        void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) fail(failure, kErrorModNotFound, dlerror());
        return module;
    }
    // Opening a device may act on it: what is no regular file by its path
    // is refused unopened. The descriptor's own type decides, as the path
    // may name another file by the time it is opened; it is opened without
    // waiting, in case that is a pipe.
    struct stat status;
    if (stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        fail(failure, kErrorBadExeFormat, (file + ": not a regular file").c_str());
        return nullptr;
    }
    Fd fd(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        // Without a look at the file it is not loaded.
        const int error = errno;
        char buffer[256];
        fail(failure, openFailureCode(error),
             (file + ": cannot open shared object file: " + errorText(error, buffer, sizeof buffer))
                 .c_str());
        return nullptr;
    }
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        fail(failure, kErrorBadExeFormat, (file + ": not a regular file").c_str());
        return nullptr;
    }
    const Image image = inspectImage(fd.get(), static_cast<uint64_t>(status.st_size));
    if (image == Image::cutShort) {
        fail(failure, kErrorBadExeFormat, (file + ": file too short").c_str());
        return nullptr;
    }
    hooks::beforeLibraryLoad(file.c_str());
    // The loader opens the path itself, so that the library bears its own
    // name (its $ORIGIN, what dladdr answers, the loader's texts) and is
    // told apart from every other by the file it is. The descriptor stays
    // open until the loaded file has been compared with it, so that no other
    // file can be given its identity meanwhile.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        fail(failure, image == Image::foreign ? kErrorBadExeFormat : kErrorModNotFound, dlerror());
        return nullptr;
    }
    if (!loadedFileIs(module, status)) {
        dlclose(module);
        fail(failure, kErrorModNotFound,
             (file + ": the file changed between its check and its load").c_str());
        return nullptr;
    }
    return module;
}

}  // namespace

}  // namespace ovhosk::platform
