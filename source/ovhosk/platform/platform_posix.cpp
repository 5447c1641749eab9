#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovhosk/platform/platform.h"
#include "ovhosk/utf.h"

namespace platform {

namespace {

constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorOutOfMemory = 14;
constexpr uint32_t kErrorBadPathname = 161;
constexpr uint32_t kErrorFilenameExcedRange = 206;
constexpr uint32_t kErrorRegistryIoFailed = 1016;
constexpr int32_t kHresultFilenameExcedRange = static_cast<int32_t>(0x800700CEu);
constexpr int32_t kHresultOutOfMemory = static_cast<int32_t>(0x8007000Eu);

std::atomic<unsigned> loads{0};
std::atomic<unsigned> unloads{0};
std::atomic<unsigned> opens{0};
std::atomic<unsigned> closes{0};
std::atomic<unsigned> queries{0};
std::atomic<uint32_t> lastAccess{0};

std::string registryRootOverride;
std::string commonAppDataOverride;

// The calling thread's last failure: the Windows code and the POSIX
// system's own text for it.
struct LastFailure {
    uint32_t code = 0;
    std::string text;
};
thread_local LastFailure lastFailure;

void fail(uint32_t code, const char* text) {
    lastFailure.code = code;
    try {
        lastFailure.text = text != nullptr ? text : "";
    } catch (const std::bad_alloc&) {
        lastFailure.text.clear();
    }
}

void failWithErrno(uint32_t code, int error) {
    char buffer[256];
    fail(code, strerror_r(error, buffer, sizeof buffer));
}

// Records the failure of a registry stand-in with the Windows code for the
// POSIX error and returns that code.
int32_t failRegistry(int error) {
    uint32_t code = kErrorRegistryIoFailed;
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ELOOP:
            code = kErrorFileNotFound;
            break;
        case EACCES:
        case EPERM:
            code = kErrorAccessDenied;
            break;
        case ENOMEM:
            code = kErrorOutOfMemory;
            break;
        case EMFILE:
        case ENFILE:
            code = 4;  // ERROR_TOO_MANY_OPEN_FILES
            break;
        case ENAMETOOLONG:
            code = kErrorFilenameExcedRange;
            break;
    }
    failWithErrno(code, error);
    return static_cast<int32_t>(code);
}

// An owned file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    explicit operator bool() const { return fd_ >= 0; }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Appends the UTF-8 form of a NUL-terminated UTF-16 text (null reads as
// empty) to out. May throw std::bad_alloc.
void appendUtf8(const char16_t* text, std::string& out) {
    if (text == nullptr) return;
    const char16_t* end = text;
    while (*end != 0) ++end;
    forEachUtf8Byte(text, end, [&](char byte) { out.push_back(byte); });
}

// The UTF-16 form of text. May throw std::bad_alloc.
std::u16string toUtf16(const std::string& text) {
    std::u16string units;
    forEachUtf16Unit(text.data(), text.data() + text.size(),
                     [&](char16_t unit) { units.push_back(unit); });
    return units;
}

// Copies units and a terminating zero into buffer.
void copyTerminated(const std::u16string& units, char16_t* buffer) {
    units.copy(buffer, units.size());
    buffer[units.size()] = 0;
}

bool equalsIgnoringAsciiCase(const char* a, const std::string& b) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    size_t i = 0;
    for (; a[i] != 0 && i < b.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return a[i] == 0 && i == b.size();
}

// Opens the entry of directory whose name equals name without regard to
// ASCII case: the exact name first, else the first match in byte order. A
// name that cannot be a file name is not found. Returns -1 with errno set.
int openEntry(int directory, const std::string& name, int flags) {
    if (name == "." || name == ".." || name.find('/') != std::string::npos) {
        errno = ENOENT;
        return -1;
    }
    flags |= O_CLOEXEC;
    const int exact = openat(directory, name.c_str(), flags);
    if (exact >= 0 || errno != ENOENT) return exact;

    const int listing = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return -1;
    DIR* entries = fdopendir(listing);
    if (entries == nullptr) {
        const int error = errno;
        close(listing);
        errno = error;
        return -1;
    }
    std::string match;
    bool found = false;
    try {
        while (const dirent* entry = readdir(entries)) {
            if (equalsIgnoringAsciiCase(entry->d_name, name) &&
                (!found || std::strcmp(entry->d_name, match.c_str()) < 0)) {
                match = entry->d_name;
                found = true;
            }
        }
    } catch (...) {
        closedir(entries);
        throw;
    }
    closedir(entries);
    if (!found) {
        errno = ENOENT;
        return -1;
    }
    return openat(directory, match.c_str(), flags);
}

// True when every backslash-separated component of path is an ordinary file
// name: no slash, and neither "." nor "..".
bool isPlainKeyPath(const std::string& path) {
    if (path.find('/') != std::string::npos) return false;
    for (size_t start = 0; start <= path.size();) {
        size_t stop = path.find('\\', start);
        if (stop == std::string::npos) stop = path.size();
        const std::string_view component(path.data() + start, stop - start);
        if (component == "." || component == "..") return false;
        start = stop + 1;
    }
    return true;
}

RegistryKeyHandle toHandle(int fd) { return reinterpret_cast<RegistryKeyHandle>(intptr_t{fd} + 1); }

int toFd(RegistryKeyHandle key) { return static_cast<int>(reinterpret_cast<intptr_t>(key) - 1); }

// Reads the whole file, whose size was sizeHint when it was looked at, into
// text. Returns 0 or an errno value.
int readAll(int fd, size_t sizeHint, std::string& text) {
    // Asking for one byte more than the file holds makes the first short
    // read the sign of its end, which saves a second call for most files.
    std::string chunk(std::max<size_t>(sizeHint + 1, 4096), '\0');
    for (;;) {
        const ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.append(chunk.data(), static_cast<size_t>(got));
        if (static_cast<size_t>(got) < chunk.size()) return 0;
    }
}

// True when file names an existing file that cannot be a shared object of
// this process (not ELF, or for another class, byte order or machine), the
// failure Windows calls a bad image. A path without a slash is searched for
// by the loader and is not inspected.
bool isNoLoadableImage(const std::string& file) {
    if (file.find('/') == std::string::npos) return false;
    Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status;
    if (!fd || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    ElfW(Ehdr) header;
    if (pread(fd.get(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_type != ET_DYN) {
        return true;
    }
    Dl_info self;
    if (dladdr(reinterpret_cast<void*>(&isNoLoadableImage), &self) == 0 ||
        self.dli_fbase == nullptr) {
        return false;
    }
    const auto* own = static_cast<const ElfW(Ehdr)*>(self.dli_fbase);
    return header.e_ident[EI_CLASS] != own->e_ident[EI_CLASS] ||
           header.e_ident[EI_DATA] != own->e_ident[EI_DATA] || header.e_machine != own->e_machine;
}

// True when file is an ELF image of this process's kind whose program
// headers or loadable segments reach beyond the end of the file. dlopen
// would map such segments and the process would die of SIGBUS at the first
// touch of a page past the end, so such a file is refused beforehand.
bool isCutShort(const std::string& file) {
    constexpr unsigned char kNativeClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
    Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status;
    if (!fd || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    const auto size = static_cast<uint64_t>(status.st_size);
    ElfW(Ehdr) header;
    if (pread(fd.get(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != kNativeClass || header.e_phentsize != sizeof(ElfW(Phdr))) {
        return false;  // dlopen turns these away by itself
    }
    const uint64_t tableEnd =
        uint64_t{header.e_phoff} + uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    if (tableEnd > size) return true;
    std::vector<ElfW(Phdr)> segments;
    try {
        segments.resize(header.e_phnum);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const auto tableSize = static_cast<ssize_t>(segments.size() * sizeof(ElfW(Phdr)));
    if (pread(fd.get(), segments.data(), tableSize, static_cast<off_t>(header.e_phoff)) !=
        tableSize) {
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

}  // namespace

int32_t regOpenKeyEx(const char16_t* subKey, uint32_t access, RegistryKeyHandle* key) {
    lastAccess = access;
    try {
        std::string path;
        appendUtf8(subKey, path);
        if (!path.empty() && path[0] == '\\') {
            failWithErrno(kErrorBadPathname, EINVAL);
            return kErrorBadPathname;
        }
        const std::string& root =
            registryRootOverride.empty() ? OVTRELON_REGISTRY_DIR : registryRootOverride;
        // Most keys are written as they are named: one open of the whole path
        // finds them, when no component could leave the tree or span levels.
        if (isPlainKeyPath(path)) {
            std::string whole = root + '/' + path;
            for (size_t i = root.size() + 1; i < whole.size(); ++i) {
                if (whole[i] == '\\') whole[i] = '/';
            }
            const int fd = open(whole.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) {
                *key = toHandle(fd);
                ++opens;
                return 0;
            }
        }
        Fd current(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!current) return failRegistry(errno);
        // Each backslash-separated component is one directory level; empty
        // components are skipped, as the registry does.
        for (size_t start = 0; start < path.size();) {
            size_t stop = path.find('\\', start);
            if (stop == std::string::npos) stop = path.size();
            if (stop > start) {
                Fd next(openEntry(current.get(), path.substr(start, stop - start),
                                  O_RDONLY | O_DIRECTORY));
                if (!next) return failRegistry(errno);
                current = std::move(next);
            }
            start = stop + 1;
        }
        *key = toHandle(current.release());
        ++opens;
        return 0;
    } catch (const std::bad_alloc&) {
        return failRegistry(ENOMEM);
    }
}

int32_t regQueryValueEx(RegistryKeyHandle key, const char16_t* valueName, void* data,
                        uint32_t* size) {
    ++queries;
    try {
        std::string name;
        appendUtf8(valueName, name);
        if (name.empty()) name = "@";
        Fd file(openEntry(toFd(key), name, O_RDONLY));
        if (!file) return failRegistry(errno);
        struct stat status;
        if (fstat(file.get(), &status) != 0) return failRegistry(errno);
        if (!S_ISREG(status.st_mode)) return failRegistry(ENOENT);
        std::string text;
        if (const int error = readAll(file.get(), static_cast<size_t>(status.st_size), text)) {
            return failRegistry(error);
        }
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
            if (!text.empty() && text.back() == '\r') text.pop_back();
        }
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
    ++closes;
    close(toFd(key));
}

ModuleHandle loadLibraryEx(const char16_t* path) {
    std::string file;
    try {
        appendUtf8(path, file);
    } catch (const std::bad_alloc&) {
        failWithErrno(kErrorNotEnoughMemory, ENOMEM);
        return nullptr;
    }
    for (char& c : file) {
        if (c == '\\') c = '/';
    }
    // dlopen of an empty name would hand back the main program.
    if (file.empty()) {
        failWithErrno(kErrorModNotFound, ENOENT);
        return nullptr;
    }
    if (file.find('/') != std::string::npos && isCutShort(file)) {
        fail(kErrorBadExeFormat, (file + ": file too short").c_str());
        return nullptr;
    }
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        fail(kErrorModNotFound, dlerror());
        if (isNoLoadableImage(file)) lastFailure.code = kErrorBadExeFormat;
        return nullptr;
    }
    ++loads;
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
    ++unloads;
    dlclose(module);
}

uint32_t getLastError() { return lastFailure.code; }

uint32_t formatMessage(uint32_t code, char** text) {
    *text = nullptr;
    if (code != lastFailure.code || lastFailure.text.empty()) return 0;
    const size_t length = lastFailure.text.size();
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return 0;
    std::memcpy(copy, lastFailure.text.c_str(), length + 1);
    *text = copy;
    return static_cast<uint32_t>(length);
}

void localFree(char* text) { std::free(text); }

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
    const char* directory = std::getenv("TMPDIR");
    if (directory == nullptr || *directory == 0) directory = "/tmp";
    try {
        const std::u16string units = toUtf16(std::string(directory) + '\\');
        if (units.size() >= length) return static_cast<uint32_t>(units.size() + 1);
        copyTerminated(units, buffer);
        return static_cast<uint32_t>(units.size());
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

void openForReading(std::ifstream& stream, const char* path) {
    std::string file(path);
    for (char& c : file) {
        if (c == '\\') c = '/';
    }
    // A directory would open and then claim a size of its own, and opening
    // a pipe would wait for a writer: only regular files are read, as under
    // Windows.
    struct stat status;
    if (stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        stream.setstate(std::ios::failbit);
        return;
    }
    stream.open(file, std::ios::in | std::ios::binary);
}

testing::LoaderCounts testing::loaderCounts() { return {loads, unloads}; }

testing::RegistryCounts testing::registryCounts() { return {opens, closes, queries, lastAccess}; }

void testing::setRegistryRoot(const char* directory) {
    registryRootOverride = directory != nullptr ? directory : "";
}

void testing::setCommonAppDataDir(const char* directory) {
    commonAppDataOverride = directory != nullptr ? directory : "";
}

}  // namespace platform
