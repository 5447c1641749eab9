// What the POSIX stand-ins of the seam share: the record of a failure,
// owned file descriptors, the conversions between the seam's
// UTF-16 and the system's UTF-8 (all in platform_posix.cpp), the rules of
// the registry tree (platform_posix_registry.cpp) and where it lies
// (platform_posix_registryRoot.cpp), and what each system does
// its own way (platform_<system>.cpp, e.g. platform_linux.cpp). Internal to
// the POSIX files of the seam.
#pragma once

#include "ovhosk/platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ovhosk::platform::posix {

// Stores code and text (null reads as empty) in *failure. Without room for
// the text the failure keeps its code alone.
void fail(SystemFailure* failure, uint32_t code, const char* text);

// As fail, with the POSIX system's own text for the errno value error.
void failWithErrno(SystemFailure* failure, uint32_t code, int error);

// The system's text for the errno value error, in buffer (size bytes) or in
// storage of the system's own.
const char* errorText(int error, char* buffer, size_t size);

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
void appendUtf8(const char16_t* text, std::string& out);

// The UTF-16 form of text. May throw std::bad_alloc.
std::u16string toUtf16(const std::string& text);

// Opens the directory of the key path (backslash-separated, relative to the
// tree's root directory) and stores its descriptor in *fd. Components match
// without regard to ASCII letter case; empty ones are skipped, and a path
// that starts with a backslash is refused. Returns 0, or stores the failure
// in *failure and returns its Windows code. May throw std::bad_alloc.
int32_t openKeyDirectory(const char* root, const std::string& path, int* fd,
                         SystemFailure* failure);

// Reads the data of the value called name (empty: the unnamed value) of the
// key open at key into text, without its one final LF or CRLF. Returns 0, or
// stores the failure in *failure and returns its Windows code. May throw
// std::bad_alloc.
int32_t readValueText(int key, std::string name, std::string& text, SystemFailure* failure);

// What one look at a library file found.
enum class Image {
    // An image of this process's kind, whole as far as its headers tell.
    loadable,
    // Not a shared object of this process (not an image of this system, or
    // one for another kind of process), the failure Windows calls a bad
    // image; the loader gives the reason.
    foreign,
    // An image of this process's kind whose headers or loadable segments
    // reach beyond the end of the file. The loader would map such segments
    // and the process would die of SIGBUS at the first touch of a page past
    // the end.
    cutShort,
};

// The system's own: inspects the regular file open at fd, of size bytes, in
// one look. Throws std::bad_alloc when there is no room for the check: the
// file must not be loaded unchecked.
Image inspectImage(int fd, uint64_t size);

// The device and inode of a mapped file, and the addresses of the mapping.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    uintptr_t start;
    uintptr_t end;
};

// The system's own: true when the file that is mapped into the process for
// module, the library the loader answered a load with, is the file that
// checked describes (its device and inode); false when it is another or
// cannot be told.
bool loadedFileIs(void* module, const struct stat& checked);

// The system's own: true when the process was started with privileges that
// whoever started it lacks (set-user-ID, set-group-ID, file capabilities),
// so that its environment is not to be trusted.
bool startedPrivileged();

// The system's own: the value of the environment variable name, or null
// when it is unset or the process was started privileged.
const char* trustedEnvironment(const char* name);

// The system's own: whether writing to the character device device (its
// st_rdev) never waits, as writing to /dev/null never does.
bool deviceNeverWaits(dev_t device);

// The system's own: a description of its own of the terminal or other
// device that descriptor 2 names (target: what fstat told of descriptor 2),
// open for writing without waiting and closed on exec; -1 when the system
// gives none or descriptor 2 names another file by then.
int openOwnDescription(const struct stat& target);

// The system's own: writes the length bytes at data to the pipe at fd with
// one call that does not wait for room, keeping from the process the
// SIGPIPE that a pipe without a reader raises for it (one that was pending
// before stays pending). Leaves errno changed.
void writeWithoutPipeSignal(int fd, const char* data, size_t length);

// The registry tree's root that this copy of the library reads when no test
// names one (platform_posix_registryRoot.cpp).
const char* registryTreeRoot() noexcept;

// Stores in *failure the failure of a registry stand-in, with the Windows
// code for the errno value error, and returns that code.
int32_t failRegistry(int error, SystemFailure* failure);

}  // namespace ovhosk::platform::posix
