// What the POSIX stand-ins of the seam do in Linux's own way: the look at a
// library file's ELF image before it is loaded, the file that the loader
// loaded, whether the process was started privileged (the auxiliary vector),
// the environment that such a process may trust (secure_getenv), how the
// trace writes to standard error without waiting (a description of its own
// through /proc, RWF_NOWAIT) and without SIGPIPE, and, for tests only, the
// count of the process's open descriptors (/proc).
#include "ovhosk/platform/platform.h"
#include "ovhosk/platform/platform_hooks.h"
#include "ovhosk/platform/platform_posix.h"

#ifdef OVTRELON_TEST_HOOKS
#include "ovhosk/platform/platform_testing.h"
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace ovhosk::platform {

namespace {

// How much of a library file is read in the first look: the ELF header and,
// in most libraries, the program headers that follow it.
constexpr size_t kFirstLook = 1024;

// True when the program headers or the loadable segments of the ELF image
// of this process's class described by header reach past size bytes. The
// table is taken from head (the first headLength bytes of the file) when it
// lies within them, and read otherwise. Throws std::bad_alloc when there is
// no room for the program headers.
bool segmentsPastEnd(int fd, const ElfW(Ehdr) & header, uint64_t size, const unsigned char* head,
                     size_t headLength) {
    const uint64_t tableEnd =
        uint64_t{header.e_phoff} + uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    if (tableEnd > size) return true;
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    const auto tableSize = static_cast<ssize_t>(segments.size() * sizeof(ElfW(Phdr)));
    if (tableEnd <= headLength) {
        std::memcpy(segments.data(), head + header.e_phoff, static_cast<size_t>(tableSize));
    } else if (pread(fd, segments.data(), tableSize, static_cast<off_t>(header.e_phoff)) !=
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

posix::Image posix::inspectImage(int fd, uint64_t size) {
    constexpr unsigned char kNativeClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
    unsigned char head[kFirstLook];
    const ssize_t headLength = pread(fd, head, sizeof head, 0);
    ElfW(Ehdr) header;
    if (headLength < static_cast<ssize_t>(sizeof header)) return Image::foreign;
    std::memcpy(&header, head, sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return Image::foreign;
    // Other classes and header layouts dlopen turns away by itself.
    if (header.e_ident[EI_CLASS] == kNativeClass && header.e_phentsize == sizeof(ElfW(Phdr)) &&
        segmentsPastEnd(fd, header, size, head, static_cast<size_t>(headLength))) {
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

bool posix::loadedFileIdentity(void* module, FileIdentity* identity) {
    // The loader hands back an object it loaded before when the path names
    // it again or names the same file, and keeps the name it first loaded it
    // by; that name may since lead elsewhere (a relative name after a change
    // of folder, a link removed or repointed). The mapping that holds the
    // object's dynamic section is the file that is really in the process.
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr) {
        return false;
    }
    const auto address = reinterpret_cast<uintptr_t>(map->l_ld);
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) {
        // Without /proc (a bare chroot) only the name is left to go by.
        struct stat named;
        if (map->l_name == nullptr || stat(map->l_name, &named) != 0) return false;
        identity->device = named.st_dev;
        identity->inode = named.st_ino;
        return true;
    }
    // One mapping a line, "start-end perms offset major:minor inode path",
    // in the order of their addresses. A line longer than the buffer is a
    // long path, past the fields; the rest of it is skipped.
    char line[512];
    bool found = false;
    bool lineStart = true;
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        const bool whole = std::strchr(line, '\n') != nullptr;
        if (lineStart) {
            unsigned long long start = 0, end = 0, inode = 0;
            unsigned major = 0, minor = 0;
            if (std::sscanf(line, "%llx-%llx %*s %*x %x:%x %llu", &start, &end, &major, &minor,
                            &inode) == 5 &&
                start <= address && address < end) {
                identity->device = makedev(major, minor);
                identity->inode = static_cast<ino_t>(inode);
                found = inode != 0;
                break;
            }
        }
        lineStart = whole;
    }
    std::fclose(maps);
    return found;
}

bool posix::startedPrivileged() { return getauxval(AT_SECURE) != 0; }

const char* posix::trustedEnvironment(const char* name) {
#if defined(__GLIBC__)
    return secure_getenv(name);
#else
    return startedPrivileged() ? nullptr : std::getenv(name);
#endif
}

bool posix::deviceNeverWaits(dev_t device) {
    // The memory devices: /dev/null, /dev/zero, /dev/full, /dev/kmsg.
    return major(device) == 1;
}

int posix::openOwnDescription(const struct stat& target) {
    // Opening the pseudo-terminal multiplexer again would make a new
    // terminal, not reach the one at descriptor 2.
    if (target.st_rdev == makedev(5, 2)) return -1;
    // Opened through /proc the file that descriptor 2 names gets a new
    // description, whose flags are the trace's own. The process may lack the
    // right to open it (another user's terminal), or /proc may be missing.
    const int fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Descriptor 2 may name another file than the one looked at by now.
    struct stat opened;
    if (fstat(fd, &opened) != 0 || opened.st_mode != target.st_mode ||
        opened.st_rdev != target.st_rdev || opened.st_dev != target.st_dev ||
        opened.st_ino != target.st_ino) {
        close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Set once the system has answered that it takes no RWF_NOWAIT for a pipe
// (older kernels write to a pipe only as its flags say).
std::atomic<bool> pipesTakeNoNoWait{false};

// Writes to the pipe at descriptor 2 without waiting for room: with
// RWF_NOWAIT where the system takes it for pipes, which gives up at once when
// the line does not fit; elsewhere after poll has found room, which another
// writer can take away before the write.
ssize_t writeToPipeWithoutWaiting(const char* data, size_t length) {
    ssize_t written;
#ifdef RWF_NOWAIT
    if (!pipesTakeNoNoWait.load(std::memory_order_relaxed) && !hooks::pipeWritesAfterPoll()) {
        iovec part{const_cast<char*>(data), length};
        do {
            written = pwritev2(2, &part, 1, -1, RWF_NOWAIT);
        } while (written < 0 && errno == EINTR);
        if (written >= 0 || (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)) {
            return written;
        }
        pipesTakeNoNoWait.store(true, std::memory_order_relaxed);
    }
#endif
    pollfd target{2, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&target, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // A pipe without a reader reports POLLERR.
    if (ready != 1 || (target.revents & POLLOUT) == 0 ||
        (target.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return -1;
    }
    do {
        written = write(2, data, length);
    } while (written < 0 && errno == EINTR);
    return written;
}

}  // namespace

void posix::writeWithoutPipeSignal(const char* data, size_t length) {
    // The signal is blocked in this thread meanwhile, and taken back when the
    // write raised it. Only a thread that blocked it already can have one
    // pending of its own.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const bool wasBlocked = sigismember(&previous, SIGPIPE) == 1;
    bool wasPending = false;
    if (wasBlocked) {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        wasPending = sigismember(&pending, SIGPIPE) == 1;
    }
    if (writeToPipeWithoutWaiting(data, length) < 0 && errno == EPIPE && !wasPending) {
        // The write's own signal, which is the thread's, is taken before any
        // of the process.
        const timespec noWait{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    if (!wasBlocked) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

#ifdef OVTRELON_TEST_HOOKS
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
#endif

}  // namespace ovhosk::platform
