// The rules of the registry stand-in's tree, in which a key is a directory
// and a value a file holding its data as UTF-8 text: how a key path is
// walked, how a name is matched, how a value file is read and which Windows
// code stands for each POSIX error.
#include "ovhosk/platform/platform.h"
#include "ovhosk/platform/platform_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace ovhosk::platform::posix {

namespace {

constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorOutOfMemory = 14;
constexpr uint32_t kErrorBadPathname = 161;
constexpr uint32_t kErrorFilenameExcedRange = 206;
constexpr uint32_t kErrorRegistryIoFailed = 1016;

bool isPlainKeyPath(const std::string& path);
int openEntry(int directory, const std::string& name, int flags);
int readAll(int fd, size_t sizeHint, std::string& text);

}  // namespace

int32_t openKeyDirectory(const char* root, const std::string& path, int* fd,
                         SystemFailure* failure) {
    if (!path.empty() && path[0] == '\\') {
        failWithErrno(failure, kErrorBadPathname, EINVAL);
        return kErrorBadPathname;
    }
    // Most keys are written as they are named: one open of the whole path
    // finds them, when no component could leave the tree or span levels.
    if (isPlainKeyPath(path)) {
        const size_t rootLength = std::strlen(root);
        std::string whole;
        whole.reserve(rootLength + 1 + path.size());
        whole.append(root, rootLength).append(1, '/').append(path);
        for (size_t i = rootLength + 1; i < whole.size(); ++i) {
            if (whole[i] == '\\') whole[i] = '/';
        }
        *fd = open(whole.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (*fd >= 0) return 0;
    }
    Fd current(open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current) return failRegistry(errno, failure);
    // Each backslash-separated component is one directory level; empty
    // components are skipped, as the registry does.
    for (size_t start = 0; start < path.size();) {
        size_t stop = path.find('\\', start);
        if (stop == std::string::npos) stop = path.size();
        if (stop > start) {
            Fd next(
                openEntry(current.get(), path.substr(start, stop - start), O_RDONLY | O_DIRECTORY));
            if (!next) return failRegistry(errno, failure);
            current = std::move(next);
        }
        start = stop + 1;
    }
    *fd = current.release();
    return 0;
}

int32_t readValueText(int key, std::string name, std::string& text, SystemFailure* failure) {
    // Opened without waiting, as a pipe would wait for a writer; only what
    // then shows as a regular file is read.
    if (name.empty()) name = "@";
    Fd file(openEntry(key, name, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!file) return failRegistry(errno, failure);
    struct stat status;
    if (fstat(file.get(), &status) != 0) return failRegistry(errno, failure);
    if (!S_ISREG(status.st_mode)) return failRegistry(ENOENT, failure);
    if (const int error = readAll(file.get(), static_cast<size_t>(status.st_size), text)) {
        return failRegistry(error, failure);
    }
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    return 0;
}

int32_t failRegistry(int error, SystemFailure* failure) {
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
            code = kErrorTooManyOpenFiles;
            break;
        case ENAMETOOLONG:
            code = kErrorFilenameExcedRange;
            break;
    }
    failWithErrno(failure, code, error);
    return static_cast<int32_t>(code);
}

// The helpers of this file.

namespace {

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

}  // namespace

}  // namespace ovhosk::platform::posix
