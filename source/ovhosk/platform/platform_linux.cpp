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
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

// The ELF header of the image that holds this code, which the linker
// places at the start of its first loaded segment.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the linker's own name for it
extern "C" const ElfW(Ehdr) __ehdr_start;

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
    const auto pastEnd = [size](const ElfW(Phdr) & segment) {
        return segment.p_type == PT_LOAD &&
               (segment.p_offset > size || segment.p_filesz > size - segment.p_offset);
    };
    if (tableEnd <= headLength) {
        for (size_t i = 0; i < header.e_phnum; ++i) {
            ElfW(Phdr) segment;
            std::memcpy(&segment, head + header.e_phoff + i * sizeof segment, sizeof segment);
            if (pastEnd(segment)) return true;
        }
        return false;
    }
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    const auto tableSize = static_cast<ssize_t>(segments.size() * sizeof(ElfW(Phdr)));
    if (pread(fd, segments.data(), tableSize, static_cast<off_t>(header.e_phoff)) != tableSize) {
        return true;
    }
    for (const ElfW(Phdr) & segment : segments) {
        if (pastEnd(segment)) return true;
    }
    return false;
}

// The question that /proc/self/maps answers for one address through ioctl
// (PROCMAP_QUERY, struct procmap_query of <linux/fs.h>, which older headers
// lack): the mapping that holds queryAddress, and the file behind it.
struct MappingQuery {
    uint64_t size;
    uint64_t flags;
    uint64_t queryAddress;
    uint64_t start;
    uint64_t end;
    uint64_t mappingFlags;
    uint64_t pageSize;
    uint64_t offset;
    uint64_t inode;
    uint32_t deviceMajor;
    uint32_t deviceMinor;
    uint32_t nameSize;
    uint32_t buildIdSize;
    uint64_t nameAddress;
    uint64_t buildIdAddress;
};

constexpr unsigned long kMappingQuery = _IOWR('f', 17, MappingQuery);

// What one line of the process's mappings tells of the search for an
// address: found there, not in the process at all, or further on.
enum class MappingSearch { found, notFound, further };

// Parses the hexadecimal digits at text (up to end) into *value and returns
// the first byte after them.
const char* parseHex(const char* text, const char* end, unsigned long long* value) {
    unsigned long long result = 0;
    for (; text < end; ++text) {
        const char c = *text;
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            break;
        }
        result = result * 16 + digit;
    }
    *value = result;
    return text;
}

// Skips the field at text and the one space after it.
const char* skipField(const char* text, const char* end) {
    while (text < end && *text != ' ') ++text;
    return text < end ? text + 1 : end;
}

// Reads one line of /proc/self/maps, "start-end perms offset major:minor
// inode path", from line up to end (its line feed excluded). True when it
// is well formed, with its range, device and inode in the arguments.
bool parseMapping(const char* line, const char* end, unsigned long long* start,
                  unsigned long long* stop, dev_t* device, unsigned long long* inode) {
    const char* at = parseHex(line, end, start);
    if (at == line || at == end || *at != '-') return false;
    const char* const stopText = at + 1;
    at = parseHex(stopText, end, stop);
    if (at == stopText || at == end || *at != ' ') return false;
    at = skipField(skipField(at + 1, end), end);  // permissions and offset
    unsigned long long major = 0, minor = 0;
    const char* const majorText = at;
    at = parseHex(majorText, end, &major);
    if (at == majorText || at == end || *at != ':') return false;
    const char* const minorText = at + 1;
    at = parseHex(minorText, end, &minor);
    if (at == minorText || at == end || *at != ' ') return false;
    unsigned long long number = 0;
    const char* const inodeText = at + 1;
    for (at = inodeText; at < end && *at >= '0' && *at <= '9'; ++at) {
        number = number * 10 + static_cast<unsigned>(*at - '0');
    }
    if (at == inodeText) return false;
    *device = makedev(static_cast<unsigned>(major), static_cast<unsigned>(minor));
    *inode = number;
    return true;
}

// Judges the line of /proc/self/maps from line up to end (its line feed
// excluded, or cut short after the fields) for address; the file of the
// mapping that holds it goes to *identity.
MappingSearch judgeMapping(const char* line, const char* end, uintptr_t address,
                           posix::FileIdentity* identity) {
    unsigned long long start = 0, stop = 0, inode = 0;
    dev_t device = 0;
    if (!parseMapping(line, end, &start, &stop, &device, &inode) || address >= stop) {
        return MappingSearch::further;
    }
    // The lines come in the order of their addresses.
    if (address < start || inode == 0) return MappingSearch::notFound;
    identity->device = device;
    identity->inode = static_cast<ino_t>(inode);
    identity->start = static_cast<uintptr_t>(start);
    identity->end = static_cast<uintptr_t>(stop);
    return MappingSearch::found;
}

// Looks in the mappings listed at maps (/proc/self/maps, open) for the one
// that holds address and stores its file in *identity. The list is read a
// buffer at a time and only as far as the address: the system writes the
// lines as they are asked for, and most of them never are. A line longer
// than the buffer is a long path, past the fields; the rest of it is
// skipped.
MappingSearch findMapping(int maps, uintptr_t address, posix::FileIdentity* identity) {
    char buffer[4096];
    size_t kept = 0;        // bytes of an unfinished line at the buffer's start
    bool skipping = false;  // within the tail of a line longer than the buffer
    for (;;) {
        const ssize_t got = read(maps, buffer + kept, sizeof buffer - kept);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return MappingSearch::notFound;
        const char* line = buffer;
        const char* const end = buffer + kept + got;
        while (const auto* feed = static_cast<const char*>(std::memchr(line, '\n', end - line))) {
            if (!skipping) {
                const MappingSearch search = judgeMapping(line, feed, address, identity);
                if (search != MappingSearch::further) return search;
            }
            skipping = false;
            line = feed + 1;
        }
        kept = static_cast<size_t>(end - line);
        if (kept == sizeof buffer) {
            // A whole buffer without a line feed: the fields are in front.
            if (!skipping) {
                const MappingSearch search = judgeMapping(buffer, end, address, identity);
                if (search != MappingSearch::further) return search;
            }
            skipping = true;
            kept = 0;
        } else {
            std::memmove(buffer, line, kept);
        }
    }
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
    // The image this code is part of, mapped with its header.
    const ElfW(Ehdr)* const own = &__ehdr_start;
    return header.e_ident[EI_CLASS] != own->e_ident[EI_CLASS] ||
                   header.e_ident[EI_DATA] != own->e_ident[EI_DATA] ||
                   header.e_machine != own->e_machine
               ? Image::foreign
               : Image::loadable;
}

namespace {

// The file mapped for module as the list of mappings names it, in
// *identity; false when it cannot be told. *noProc is set when the list
// does not exist (no /proc).
bool mappedFile(void* module, posix::FileIdentity* identity, bool* noProc) {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr) {
        return false;
    }
    const auto address = reinterpret_cast<uintptr_t>(map->l_ld);
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) {
        *noProc = errno == ENOENT;
        return false;
    }
    // The system answers for one address (Linux 6.11 and later); otherwise
    // the mappings are read as text.
    MappingQuery query{};
    query.size = sizeof query;
    query.queryAddress = address;
    MappingSearch search;
    const bool ask = !hooks::mappingsAsText();
    if (ask && ioctl(maps, kMappingQuery, &query) == 0) {
        search = query.inode != 0 ? MappingSearch::found : MappingSearch::notFound;
        identity->device = makedev(query.deviceMajor, query.deviceMinor);
        identity->inode = static_cast<ino_t>(query.inode);
        identity->start = static_cast<uintptr_t>(query.start);
        identity->end = static_cast<uintptr_t>(query.end);
    } else if (ask && errno == ENOENT) {
        search = MappingSearch::notFound;  // nothing is mapped there
    } else {
        // ENOTTY before Linux 6.11; a filter of the system's calls may
        // refuse the question in other ways.
        search = findMapping(maps, address, identity);
    }
    close(maps);
    return search == MappingSearch::found;
}

bool sameFile(dev_t device, ino_t inode, const struct stat& checked) {
    return device == checked.st_dev && inode == checked.st_ino;
}

}  // namespace

bool posix::loadedFileIs(void* module, const struct stat& checked) {
    // The loader hands back an object it loaded before when the path names
    // it again or names the same file, and keeps the name it first loaded it
    // by; that name may since lead elsewhere (a relative name after a change
    // of folder, a link removed or repointed). The mapping that holds the
    // object's dynamic section is the file that is really in the process.
    FileIdentity mapped{};
    bool noProc = false;
    if (!mappedFile(module, &mapped, &noProc)) {
        if (!noProc) return false;
        // Without /proc (a bare chroot) only the name is left to go by.
        link_map* map = nullptr;
        struct stat named;
        return dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
               map->l_name != nullptr && stat(map->l_name, &named) == 0 &&
               sameFile(named.st_dev, named.st_ino, checked);
    }
    if (sameFile(mapped.device, mapped.inode, checked)) return true;
    // Some file systems list a mapping under another device than stat gives
    // for its file (a btrfs subvolume, an overlay whose layers lie on other
    // file systems): the mapping's own file, opened, answers as stat does.
    char name[64];
    const int length = std::snprintf(name, sizeof name, "/proc/self/map_files/%lx-%lx",
                                     static_cast<unsigned long>(mapped.start),
                                     static_cast<unsigned long>(mapped.end));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof name) return false;
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat opened;
    const bool same = fstat(fd, &opened) == 0 && sameFile(opened.st_dev, opened.st_ino, checked);
    close(fd);
    return same;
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

// Writes to the pipe at fd without waiting for room: with
// RWF_NOWAIT where the system takes it for pipes, which gives up at once when
// the line does not fit; elsewhere after poll has found room, which another
// writer can take away before the write.
ssize_t writeToPipeWithoutWaiting(int fd, const char* data, size_t length) {
    ssize_t written;
#ifdef RWF_NOWAIT
    if (!pipesTakeNoNoWait.load(std::memory_order_relaxed) && !hooks::pipeWritesAfterPoll()) {
        iovec part{const_cast<char*>(data), length};
        do {
            written = pwritev2(fd, &part, 1, -1, RWF_NOWAIT);
        } while (written < 0 && errno == EINTR);
        if (written >= 0 || (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)) {
            return written;
        }
        pipesTakeNoNoWait.store(true, std::memory_order_relaxed);
    }
#endif
    pollfd target{fd, POLLOUT, 0};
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
        written = write(fd, data, length);
    } while (written < 0 && errno == EINTR);
    return written;
}

}  // namespace

void posix::writeWithoutPipeSignal(int fd, const char* data, size_t length) {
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
    if (writeToPipeWithoutWaiting(fd, data, length) < 0 && errno == EPIPE && !wasPending) {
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
