// The POSIX stand-ins of the seam, in the order platform.h declares them.
// Below them the policies of this file: the loader's look at a library
// file, the calling thread's last failure and the conversions. The registry
// tree's own rules are in platform_posix_registry.cpp.
#include "ovhosk/platform/platform.h"

#include "err/Heap.h"
#include "ovhosk/platform/platform_counters.h"
#include "ovhosk/platform/platform_posix.h"
#include "ovhosk/platform/platform_posix_testing.h"
#include "utf/utf.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ovhosk::platform {

using namespace posix;

namespace {

constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr int32_t kHresultFilenameExcedRange = static_cast<int32_t>(0x800700CEu);
constexpr int32_t kHresultOutOfMemory = static_cast<int32_t>(0x8007000Eu);

// The calling thread's last failure: the Windows code and the POSIX
// system's own text for it.
struct LastFailure {
    uint32_t code = 0;
    std::string text;
};
thread_local LastFailure lastFailure;

std::string registryRootOverride;
std::string commonAppDataOverride;

RegistryKeyHandle toHandle(int fd);
int toFd(RegistryKeyHandle key);
void toSystemSeparators(std::string& path);
void* loadLibraryFile(const std::string& file);
std::string procName(int fd);
void copyTerminated(const std::u16string& units, char16_t* buffer);

}  // namespace

int32_t regOpenKeyEx(const char16_t* subKey, uint32_t access, RegistryKeyHandle* key) {
    counters::lastAccess = access;
    try {
        std::string path;
        appendUtf8(subKey, path);
        const std::string& root =
            registryRootOverride.empty() ? OVTRELON_REGISTRY_DIR : registryRootOverride;
        int fd = -1;
        if (const int32_t code = openKeyDirectory(root, path, &fd)) return code;
        *key = toHandle(fd);
        ++counters::opens;
        return 0;
    } catch (const std::bad_alloc&) {
        return failRegistry(ENOMEM);
    }
}

int32_t regQueryValueEx(RegistryKeyHandle key, const char16_t* valueName, void* data,
                        uint32_t* size, uint32_t* /*type: the stand-in has no types*/) {
    ++counters::queries;
    try {
        std::string name;
        appendUtf8(valueName, name);
        std::string text;
        if (const int32_t code = readValueText(toFd(key), std::move(name), text)) return code;
        const std::u16string units = toUtf16(text);
        if (units.size() > UINT32_MAX / 2) return failRegistry(ENOMEM);
        const auto bytes = static_cast<uint32_t>(units.size() * 2);
        if (data != nullptr && *size < bytes) {
            *size = bytes;
            return kErrorMoreData;
        }
        if (data != nullptr) std::memcpy(data, units.data(), bytes);
        *size = bytes;
        return 0;
    } catch (const std::bad_alloc&) {
        return failRegistry(ENOMEM);
    }
}

void regCloseKey(RegistryKeyHandle key) {
    ++counters::closes;
    close(toFd(key));
}

ModuleHandle loadLibraryEx(const char16_t* path) {
    void* module = nullptr;
    try {
        std::string file;
        appendUtf8(path, file);
        toSystemSeparators(file);
        module = loadLibraryFile(file);
    } catch (const std::bad_alloc&) {
        failWithErrno(kErrorNotEnoughMemory, ENOMEM);
        return nullptr;
    }
    if (module != nullptr) ++counters::loads;
    return module;
}

ProcAddress getProcAddress(ModuleHandle module, const char* name) {
    // dlsym with a null handle would search every loaded library.
    if (module == nullptr) {
        failWithErrno(kErrorInvalidHandle, EBADF);
        return nullptr;
    }
    dlerror();
    void* symbol = dlsym(module, name);
    if (symbol == nullptr) fail(kErrorProcNotFound, dlerror());
    return reinterpret_cast<ProcAddress>(symbol);
}

void freeLibrary(ModuleHandle module) {
    ++counters::unloads;
    dlclose(module);
}

uint32_t getLastError() { return lastFailure.code; }

uint32_t formatMessage(uint32_t code, char** text) {
    *text = nullptr;
    if (code != lastFailure.code || lastFailure.text.empty()) return 0;
    const size_t length = lastFailure.text.size();
    auto* copy = static_cast<char*>(err::allocateBlock(length + 1));
    if (copy == nullptr) return 0;
    std::memcpy(copy, lastFailure.text.c_str(), length + 1);
    *text = copy;
    return static_cast<uint32_t>(length);
}

void localFree(char* text) { err::releaseBlock(text); }

int32_t shGetFolderPath(char16_t* path) {
    try {
        const std::u16string units = toUtf16(
            commonAppDataOverride.empty() ? OVTRELON_COMMON_APPDATA_DIR : commonAppDataOverride);
        if (units.size() >= kMaxPath) return kHresultFilenameExcedRange;
        copyTerminated(units, path);
        return 0;
    } catch (const std::bad_alloc&) {
        return kHresultOutOfMemory;
    }
}

uint32_t getTempPath(uint32_t length, char16_t* buffer) {
    if (const uint32_t code = counters::tempPathFailure) {
        failWithErrno(code, EIO);
        return 0;
    }
    const char* directory = std::getenv("TMPDIR");
    if (directory == nullptr || *directory == 0) directory = "/tmp";
    // Like the system's call, this one takes nothing from the heap, so that
    // it cannot fail and leave the caller without a temporary directory.
    const char* const end = directory + std::strlen(directory);
    uint32_t units = 1;  // the trailing backslash
    utf::forEachUtf16Unit(directory, end, [&](char16_t) { ++units; });
    if (units >= length) return units + 1;
    char16_t* out = buffer;
    utf::forEachUtf16Unit(directory, end, [&](char16_t unit) { *out++ = unit; });
    *out++ = u'\\';
    *out = 0;
    return units;
}

void openForReading(std::ifstream& stream, const char* path) {
    std::string file(path);
    toSystemSeparators(file);
    // A directory would open and then claim a size of its own, and opening
    // a pipe would wait for a writer: only regular files are read, as under
    // Windows. The file is opened without waiting and its type taken from
    // the descriptor, so that nothing put in its place in the meantime is
    // read; the stream then opens that same file through /proc/self/fd.
    Fd fd(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    if (!fd || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        stream.setstate(std::ios::failbit);
        return;
    }
    const std::string name = procName(fd.get());
    if (name.empty()) {
        // Without /proc the stream opens the path: nothing else could be
        // checked first.
        stream.open(file, std::ios::in | std::ios::binary);
        return;
    }
    stream.open(name, std::ios::in | std::ios::binary);
}

uint32_t readTraceSwitch(char* value, uint32_t size) {
    // A privileged process (setuid, setgid, file capabilities) takes no
    // switch from the environment of whoever started it: its lines would
    // show that user what the process reads.
#if defined(__GLIBC__)
    const char* text = secure_getenv("OVTRELON_DEBUG");
#else
    const char* text = std::getenv("OVTRELON_DEBUG");
#endif
    if (text == nullptr) text = "";
    uint32_t length = 0;
    for (; text[length] != 0; ++length) {
        if (length + 1 < size) {
            const auto c = static_cast<unsigned char>(text[length]);
            value[length] = c < 0x80 ? static_cast<char>(c) : '?';
        }
    }
    value[length + 1 < size ? length : size - 1] = 0;
    return length;
}

void writeTraceLine(const char* line, uint32_t length) {
    const int error = errno;
    // A line goes whole, at once, or not at all: one write of at most
    // PIPE_BUF bytes is never mixed with another on a pipe, and it is made
    // only when descriptor 2 takes it without waiting. Its flags are the
    // host's (and shared with other processes), so they are not touched.
    pollfd target{2, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&target, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (length > PIPE_BUF || ready != 1 || (target.revents & POLLOUT) == 0 ||
        (target.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        errno = error;
        return;
    }
    // A pipe whose reader has gone raises SIGPIPE for the write: blocked in
    // this thread meanwhile, and taken back when the write raised it (one
    // that was pending already stays for the host).
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    ssize_t written;
    do {
        written = write(2, line, length);
    } while (written < 0 && errno == EINTR);
    if (written < 0 && errno == EPIPE && !wasPending) {
        const timespec noWait{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
}

const char* registryRoot() {
    return registryRootOverride.empty() ? OVTRELON_REGISTRY_DIR : registryRootOverride.c_str();
}

unsigned testing::openHandleCount() {
    DIR* entries = opendir("/proc/self/fd");
    if (entries == nullptr) return 0;
    unsigned count = 0;
    while (const dirent* entry = readdir(entries)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(entries);
    return count - 1;  // the listing's own descriptor
}

void testing::setRegistryRoot(const char* directory) {
    registryRootOverride = directory != nullptr ? directory : "";
}

void testing::setCommonAppDataDir(const char* directory) {
    commonAppDataOverride = directory != nullptr ? directory : "";
}

// The helpers the POSIX files share.

void posix::fail(uint32_t code, const char* text) {
    lastFailure.code = code;
    try {
        lastFailure.text = text != nullptr ? text : "";
    } catch (const std::bad_alloc&) {
        lastFailure.text.clear();
    }
}

void posix::failWithErrno(uint32_t code, int error) {
    char buffer[256];
    fail(code, strerror_r(error, buffer, sizeof buffer));
}

void posix::appendUtf8(const char16_t* text, std::string& out) {
    if (text == nullptr) return;
    const char16_t* end = text;
    while (*end != 0) ++end;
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
RegistryKeyHandle toHandle(int fd) { return reinterpret_cast<RegistryKeyHandle>(intptr_t{fd} + 1); }

int toFd(RegistryKeyHandle key) { return static_cast<int>(reinterpret_cast<intptr_t>(key) - 1); }

// Turns the backslashes of a path in the Windows form into slashes.
void toSystemSeparators(std::string& path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
}

// Copies units and a terminating zero into buffer.
void copyTerminated(const std::u16string& units, char16_t* buffer) {
    units.copy(buffer, units.size());
    buffer[units.size()] = 0;
}

// What one look at a library file found.
enum class Image {
    // An ELF image of this process's kind, whole as far as its headers tell.
    loadable,
    // Not a shared object of this process (not ELF, or for another class,
    // byte order or machine), the failure Windows calls a bad image;
    // dlopen gives the reason.
    foreign,
    // An ELF image of this process's kind whose program headers or loadable
    // segments reach beyond the end of the file. dlopen would map such
    // segments and the process would die of SIGBUS at the first touch of a
    // page past the end.
    cutShort,
};

// True when the program headers or the loadable segments of the ELF image
// of this process's class described by header reach past size bytes.
// Throws std::bad_alloc when there is no room for the program headers.
bool segmentsPastEnd(int fd, const ElfW(Ehdr) & header, uint64_t size) {
    const uint64_t tableEnd =
        uint64_t{header.e_phoff} + uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    if (tableEnd > size) return true;
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    const auto tableSize = static_cast<ssize_t>(segments.size() * sizeof(ElfW(Phdr)));
    if (pread(fd, segments.data(), tableSize, static_cast<off_t>(header.e_phoff)) != tableSize) {
        return true;
    }
    for (const ElfW(Phdr) & segment : segments) {
        if (segment.p_type == PT_LOAD &&
            (segment.p_offset > size || segment.p_filesz > size - segment.p_offset)) {
            return true;
        }
    }
    return false;
}

// Inspects the regular file open at fd, of size bytes, in one look. Throws
// std::bad_alloc when there is no room for the check: the file must not be
// loaded unchecked.
Image inspectImage(int fd, uint64_t size) {
    constexpr unsigned char kNativeClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
    ElfW(Ehdr) header;
    if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return Image::foreign;
    }
    // Other classes and header layouts dlopen turns away by itself.
    if (header.e_ident[EI_CLASS] == kNativeClass && header.e_phentsize == sizeof(ElfW(Phdr)) &&
        segmentsPastEnd(fd, header, size)) {
        return Image::cutShort;
    }
    if (header.e_type != ET_DYN) return Image::foreign;
    Dl_info self;
    if (dladdr(reinterpret_cast<void*>(&inspectImage), &self) == 0 || self.dli_fbase == nullptr) {
        return Image::loadable;
    }
    const auto* own = static_cast<const ElfW(Ehdr)*>(self.dli_fbase);
    return header.e_ident[EI_CLASS] != own->e_ident[EI_CLASS] ||
                   header.e_ident[EI_DATA] != own->e_ident[EI_DATA] ||
                   header.e_machine != own->e_machine
               ? Image::foreign
               : Image::loadable;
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

// True when a loaded object bears name. The loader takes a library whose
// name it has seen for that library, so a name that a library loaded
// earlier through a descriptor since closed still bears must not be given
// to it for another file.
bool isLoadedAs(const std::string& name) {
    struct Search {
        const std::string* name;
        bool found;
    } search{&name, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* context) {
            auto* s = static_cast<Search*>(context);
            s->found = info->dlpi_name != nullptr && *s->name == info->dlpi_name;
            return s->found ? 1 : 0;
        },
        &search);
    return search.found;
}

// The name of fd under /proc/self/fd, or empty where there is no such
// folder (looked for once).
std::string procName(int fd) {
    static const bool kProcFdAvailable = [] {
        struct stat status;
        return stat("/proc/self/fd", &status) == 0 && S_ISDIR(status.st_mode);
    }();
    return kProcFdAvailable ? "/proc/self/fd/" + std::to_string(fd) : std::string();
}

// Loads the library open at fd under its /proc/self/fd name, so that the
// file that was inspected is the one loaded even when its path names
// another file by then; through file where /proc is missing. Stores the
// name used in *name, or leaves it empty when no unused name could be had
// (no descriptor was left for another one).
void* openLoader(const Fd& fd, const std::string& file, std::string* name) {
    *name = procName(fd.get());
    if (name->empty()) {
        *name = file;
        return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    std::vector<Fd> copies;
    while (isLoadedAs(*name)) {
        Fd copy(fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!copy) {
            name->clear();
            return nullptr;
        }
        *name = "/proc/self/fd/" + std::to_string(copy.get());
        copies.push_back(std::move(copy));
    }
    return dlopen(name->c_str(), RTLD_NOW | RTLD_LOCAL);
}

// dlerror's text with the loader name given to dlopen, where it leads the
// text, shown as the caller's file.
std::string loaderMessage(const char* text, const std::string& name, const std::string& file) {
    std::string message = text != nullptr ? text : "";
    if (name != file && message.compare(0, name.size(), name) == 0 &&
        (message.size() == name.size() || message[name.size()] == ':')) {
        message.replace(0, name.size(), file);
    }
    return message;
}

// Loads the library file (a path in the system's form) after one look at
// it, or records the failure and returns null. Throws std::bad_alloc when
// there is no room for the look.
void* loadLibraryFile(const std::string& file) {
    // dlopen of an empty name would hand back the main program.
    if (file.empty()) {
        failWithErrno(kErrorModNotFound, ENOENT);
        return nullptr;
    }
    // A name without a slash is searched for by the loader and cannot be
    // looked at beforehand.
    if (file.find('/') == std::string::npos) {
        void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) fail(kErrorModNotFound, dlerror());
        return module;
    }
    // Opening a device may act on it: what is no regular file by its path
    // is refused unopened. The descriptor's own type decides, as the path
    // may name another file by the time it is opened; it is opened without
    // waiting, in case that is a pipe.
    struct stat status;
    if (stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        fail(kErrorBadExeFormat, (file + ": not a regular file").c_str());
        return nullptr;
    }
    Fd fd(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        // Without a look at the file it is not loaded.
        const int error = errno;
        char buffer[256];
        fail(
            openFailureCode(error),
            (file + ": cannot open shared object file: " + strerror_r(error, buffer, sizeof buffer))
                .c_str());
        return nullptr;
    }
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        fail(kErrorBadExeFormat, (file + ": not a regular file").c_str());
        return nullptr;
    }
    const Image image = inspectImage(fd.get(), static_cast<uint64_t>(status.st_size));
    if (image == Image::cutShort) {
        fail(kErrorBadExeFormat, (file + ": file too short").c_str());
        return nullptr;
    }
    std::string name;
    void* module = openLoader(fd, file, &name);
    if (module == nullptr && name.empty()) {
        failWithErrno(kErrorTooManyOpenFiles, EMFILE);
        return nullptr;
    }
    if (module == nullptr) {
        const std::string message = loaderMessage(dlerror(), name, file);
        fail(image == Image::foreign ? kErrorBadExeFormat : kErrorModNotFound, message.c_str());
    }
    return module;
}

}  // namespace

}  // namespace ovhosk::platform
