// What the POSIX stand-ins of the seam share: the calling thread's last
// failure, owned file descriptors, the conversions between the seam's
// UTF-16 and the system's UTF-8 (all in platform_posix.cpp) and the rules of
// the registry tree (platform_posix_registry.cpp). Internal to the
// platform_posix files.
#pragma once

#include <cstdint>
#include <string>
#include <unistd.h>
#include <utility>

namespace ovhosk::platform::posix {

// Makes code and text (null reads as empty) the calling thread's last
// failure, which getLastError and formatMessage answer.
void fail(uint32_t code, const char* text);

// As fail, with the POSIX system's own text for the errno value error.
void failWithErrno(uint32_t code, int error);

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
// that starts with a backslash is refused. Returns 0, or records the failure
// and returns its Windows code. May throw std::bad_alloc.
int32_t openKeyDirectory(const std::string& root, const std::string& path, int* fd);

// Reads the data of the value called name (empty: the unnamed value) of the
// key open at key into text, without its one final LF or CRLF. Returns 0, or
// records the failure and returns its Windows code. May throw
// std::bad_alloc.
int32_t readValueText(int key, std::string name, std::string& text);

// Records the failure of a registry stand-in with the Windows code for the
// errno value error and returns that code.
int32_t failRegistry(int error);

}  // namespace ovhosk::platform::posix
