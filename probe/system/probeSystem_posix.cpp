// The probe's view of every POSIX system: paths, files, the registry
// stand-in's tree, the loading of a library, the capture of standard error
// and child processes. What the dynamic loader of one system does lies in
// probeSystem_<system>.cpp (probeSystem_linux.cpp).
#include "system/probeSystem.h"

#include "system/probeSystem_posix.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace probe {

std::string System::osPath(const std::string& path) const {
    std::string result = path;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

bool System::isAbsolute(const std::string& osPath) const {
    return !osPath.empty() && osPath[0] == '/';
}

bool System::usesSearchOrder(const std::string& osPath) const {
    return osPath.find('/') == std::string::npos;
}

std::string System::parentOf(const std::string& osPath) const {
    const std::size_t slash = osPath.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : osPath.substr(0, slash);
}

std::string System::lastComponent(const std::string& osPath) const {
    return osPath.substr(osPath.rfind('/') + 1);
}

std::string System::join(const std::string& directory, const std::string& name) const {
    if (directory.empty() || directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

bool System::sameLibraryName(const std::string& a, const std::string& b) const { return a == b; }

PathState System::pathState(const std::string& osPath) const {
    struct stat info;
    if (osPath.empty() || ::stat(osPath.c_str(), &info) != 0) return PathState::missing;
    if (S_ISREG(info.st_mode)) return PathState::file;
    if (S_ISDIR(info.st_mode)) return PathState::directory;
    return PathState::other;
}

bool System::readFile(const std::string& osPath, std::vector<std::uint8_t>& out) const {
    std::ifstream in(osPath, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

ImageFile::ImageFile(const std::string& osPath) {
    // Without waiting: the path may name a pipe by the time it is opened.
    const int fd = ::open(osPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    handle_ = fd;
    struct stat info;
    open_ = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (open_) size_ = std::uint64_t(info.st_size);
}

ImageFile::~ImageFile() {
    if (handle_ >= 0) ::close(int(handle_));
}

bool ImageFile::read(std::uint64_t offset, std::size_t count, std::uint8_t* out) const {
    while (count != 0) {
        const ssize_t got = ::pread(int(handle_), out, count, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got, offset += std::uint64_t(got), count -= std::size_t(got);
    }
    return true;
}

namespace {

std::string registryFolder(const std::string& registryRoot, const std::string& key) {
    std::string folder = key;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    return registryRoot + "/" + folder;
}

}  // namespace

std::string System::registryValueLocation(const std::string& registryRoot, const std::string& key,
                                          const std::string& value) const {
    return "the file " + registryFolder(registryRoot, key) + "/" + (value.empty() ? "@" : value) +
           " in the registry tree";
}

namespace {

// text as one word of a POSIX shell: in single quotes, each single quote
// written as '\'' (close, an escaped quote, open again).
std::string shellWord(const std::string& text) {
    std::string word = "'";
    for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

}  // namespace

std::string System::registrySetCommand(const std::string& registryRoot, const std::string& key,
                                       const std::string& value, const std::string& example) const {
    const std::string folder = registryFolder(registryRoot, key);
    return "mkdir -p " + shellWord(folder) + " && echo " + shellWord(example) + " > " +
           shellWord(folder + "/" + (value.empty() ? "@" : value));
}

std::string System::otherRegistryView(const std::string&, const std::string&, const std::string&,
                                      std::string& data) const {
    data.clear();
    return std::string();
}

LoadedLibrary::LoadedLibrary(const std::string& osPath) {
    // A name without a slash would be looked for in the search order;
    // the probe means the file it names.
    const std::string path = osPath.find('/') == std::string::npos ? "./" + osPath : osPath;
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = ::dlerror();
        error_ = reason != nullptr ? reason : "the system gave no reason";
    }
}

LoadedLibrary::~LoadedLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

void* LoadedLibrary::symbol(const char* name) const {
    return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

EnvironmentChange::EnvironmentChange(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old, hadValue_ = true;
    ::setenv(name, value, 1);
}

EnvironmentChange::~EnvironmentChange() {
    if (hadValue_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

// File descriptor 2 sent to a temporary file, unless it is left as it is.
struct StandardErrorCapture::State {
    std::FILE* file = nullptr;
    int saved = -1;
    bool restored = false;
};

namespace {

std::string readFrom(int descriptor, off_t offset) {
    std::string text;
    char buffer[65536];
    ssize_t count = 0;
    while ((count = ::pread(descriptor, buffer, sizeof buffer, offset)) > 0) {
        text.append(buffer, std::size_t(count));
        offset += count;
    }
    return text;
}

}  // namespace

StandardErrorCapture::StandardErrorCapture(bool uncaptured) : state_(new State) {
    (void)std::fflush(stderr);
    if (uncaptured) return;
    state_->file = std::tmpfile();
    if (state_->file == nullptr) return;
    state_->saved = ::dup(2);
    if (state_->saved >= 0) ::dup2(::fileno(state_->file), 2);
}

StandardErrorCapture::~StandardErrorCapture() {
    restore();
    if (state_->file != nullptr) (void)std::fclose(state_->file);
}

std::string StandardErrorCapture::restore() {
    if (state_->restored) return std::string();
    state_->restored = true;
    (void)std::fflush(stderr);
    if (state_->saved >= 0) {
        ::dup2(state_->saved, 2);
        ::close(state_->saved);
        state_->saved = -1;
    }
    return state_->file != nullptr ? readFrom(::fileno(state_->file), 0) : std::string();
}

namespace {

// A descriptor closed when the object ends.
// fd, or when it is one of the standard three (which a probe started with
// them closed is handed first, and which the child gets anew) a copy of it
// above them; the original is closed.
int aboveStandard(int fd, bool closeOnExec = false) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, closeOnExec ? F_DUPFD_CLOEXEC : F_DUPFD, 3);
    ::close(fd);
    return moved;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

bool setFlag(int fd, int getCommand, int setCommand, int flag) {
    const int flags = ::fcntl(fd, getCommand);
    return flags >= 0 && ::fcntl(fd, setCommand, flags | flag) == 0;
}

// A token that no earlier run could have given: the parent's process id
// and 128 random bits.
std::string newToken() {
    unsigned char bytes[16] = {};
    std::FILE* random = ::getrandom(bytes, sizeof bytes, 0) == ssize_t(sizeof bytes)
                            ? nullptr
                            : std::fopen("/dev/urandom", "rb");
    if (random != nullptr) {
        if (std::fread(bytes, 1, sizeof bytes, random) != sizeof bytes) bytes[0] ^= 1;
        (void)std::fclose(random);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token = std::to_string(::getpid()) + "-";
    for (const unsigned char b : bytes) token += kHex[b >> 4], token += kHex[b & 15];
    return token;
}

// The child being waited for, which a signal that ends the probe ends too,
// with everything it started.
volatile sig_atomic_t currentGroup = 0;

void endCurrentGroup(int signal) {
    if (currentGroup > 0) ::kill(-pid_t(currentGroup), SIGKILL);
    (void)::signal(signal, SIG_DFL);
    (void)::raise(signal);
}

void endGroupsOnSignals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        struct sigaction action = {};
        if (::sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
        action.sa_handler = endCurrentGroup;
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(signal, &action, nullptr);
    }
}

std::int64_t nowMs() {
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads what a descriptor holds now into add; false at its end (or an
// error).
template <typename Add>
bool readReady(int fd, Add add) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            add(buffer, std::size_t(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// The child's standard error: a temporary file, so that the manager's lines
// are never dropped for a full pipe, read as it grows, the space of what was
// read given back.
struct ErrorFile {
    Descriptor fd;
    off_t read = 0, released = 0;

    void drain(KeptTrace& kept) {
        char buffer[65536];
        ssize_t got = 0;
        while ((got = ::pread(fd.get(), buffer, sizeof buffer, read)) > 0) {
            kept.add(buffer, std::size_t(got));
            read += got;
            if (read - released >= off_t(1) << 20) {
                releaseReadBytes(fd.get(), read);
                released = read;
            }
        }
    }
};

}  // namespace

ChildOutcome runChild(const std::string& program, const std::string& channelOption,
                      const std::vector<std::string>& arguments, unsigned timeoutSeconds,
                      const std::string& executable) {
    ChildOutcome outcome;
    int channel[2] = {-1, -1}, output[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, channel) != 0) return outcome;
    Descriptor parentEnd(aboveStandard(channel[0], true)), childEnd(aboveStandard(channel[1]));
    // Only the child's own ends reach it, each where it is named: every
    // other descriptor is made or moved closed on exec.
    ::fcntl(parentEnd.get(), F_SETFD, FD_CLOEXEC);
    if (::pipe2(output, O_CLOEXEC) != 0) return outcome;
    Descriptor outRead(aboveStandard(output[0], true)), outWrite(aboveStandard(output[1], true));
    std::FILE* errFile = std::tmpfile();
    if (errFile == nullptr) return outcome;
    ErrorFile err;
    err.fd.reset(::fcntl(::fileno(errFile), F_DUPFD_CLOEXEC, 3));
    (void)std::fclose(errFile);
    setFlag(outRead.get(), F_GETFL, F_SETFL, O_NONBLOCK);
    setFlag(parentEnd.get(), F_GETFL, F_SETFL, O_NONBLOCK);
    const std::string token = newToken();
    const std::string line = token + "\n";
    if (::send(parentEnd.get(), line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
        return outcome;

    std::vector<std::string> words = {program};
    if (!channelOption.empty()) {
        words.push_back(channelOption);
        words.push_back(std::to_string(childEnd.get()));
    }
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
    ::posix_spawn_file_actions_adddup2(&actions, err.fd.get(), 2);
    ::posix_spawnattr_init(&attributes);
    // A process group of its own, which can be ended whole.
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    endGroupsOnSignals();
    pid_t child = -1;
    int spawned = 0;
    {
        const EnvironmentChange withToken(kChildTokenVariable, token.c_str());
        (void)std::fflush(nullptr);
        const std::string& file = executable.empty() ? program : executable;
        spawned = ::posix_spawn(&child, file.c_str(), &actions, &attributes, argv.data(), environ);
        // An executable that the system cannot start (not a program, or
        // not one for this system) leaves the program itself.
        if (spawned != 0 && !executable.empty())
            spawned =
                ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return outcome;
    currentGroup = child;
    childEnd.reset();
    outWrite.reset();
    outcome.ran = true;

    Descriptor ended(childEndDescriptor(child));
    const std::int64_t deadline = nowMs() + std::int64_t(timeoutSeconds) * 1000;
    bool outOpen = true, channelOpen = true, exited = false;
    const auto addOut = [&](const char* data, std::size_t size) { outcome.out.add(data, size); };
    const auto addReport = [&](const char* data, std::size_t size) {
        outcome.reported = true;
        if (outcome.report.size() <= kMaxReportBytes) outcome.report.append(data, size);
    };
    while (!exited) {
        pollfd watched[3] = {{outOpen ? outRead.get() : -1, POLLIN, 0},
                             {channelOpen ? parentEnd.get() : -1, POLLIN, 0},
                             {ended.get(), POLLIN, 0}};
        const std::int64_t left = deadline - nowMs();
        // Without a descriptor for its end, and to read standard error as
        // it grows, the child is looked at every few milliseconds.
        const int wait = int(std::max<std::int64_t>(1, std::min<std::int64_t>(left, 10)));
        if (::poll(watched, 3, wait) < 0 && errno != EINTR) break;
        if (outOpen && watched[0].revents != 0) outOpen = readReady(outRead.get(), addOut);
        if (channelOpen && watched[1].revents != 0)
            channelOpen = readReady(parentEnd.get(), addReport);
        err.drain(outcome.err);
        siginfo_t info = {};
        exited = ::waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                 info.si_pid == child;
        if (!exited && nowMs() >= deadline) {
            outcome.timedOut = true;
            ::kill(-child, SIGKILL);
        }
    }
    // The child has ended but is not yet reaped, so its group cannot be
    // another's: everything it started ends with it.
    ::kill(-child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    currentGroup = 0;
    if (outOpen) readReady(outRead.get(), addOut);
    if (channelOpen) readReady(parentEnd.get(), addReport);
    err.drain(outcome.err);
    outcome.err.finish();
    if (outcome.report.size() > kMaxReportBytes) outcome.reported = false, outcome.report.clear();
    if (WIFSIGNALED(status)) {
        outcome.crash = "signal " + std::to_string(WTERMSIG(status));
    } else if (WIFEXITED(status)) {
        outcome.exitStatus = WEXITSTATUS(status);
    }
    return outcome;
}

std::string childHelperOf(const std::string& probeProgram) {
#if defined(OVTRELON_PROBE_CHILD_NAME)
    System system;
    const std::string folder = system.parentOf(probeProgram);
    if (folder.empty()) return std::string();
    for (const std::string& helper :
         {folder + "/" + OVTRELON_PROBE_HELPERDIR_FROM_BINDIR + "/" + OVTRELON_PROBE_CHILD_NAME,
          folder + "/" + OVTRELON_PROBE_CHILD_NAME})
        if (system.pathState(helper) == PathState::file && ::access(helper.c_str(), X_OK) == 0)
            return helper;
#else
    (void)probeProgram;
#endif
    return std::string();
}

namespace {

int reportChannel = -1;

}  // namespace

bool openReportChannel(const std::string& number) {
    const char* expected = std::getenv(kChildTokenVariable);
    if (expected == nullptr || number.empty() ||
        number.find_first_not_of("0123456789") != std::string::npos || number.size() > 9)
        return false;
    const std::string token = expected;
    ::unsetenv(kChildTokenVariable);
    const int fd = std::stoi(number);
    struct stat info;
    if (fd <= 2 || ::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
    // The parent wrote the token before it started this process.
    pollfd ready = {fd, POLLIN, 0};
    std::string line;
    char c = 0;
    while (line.size() <= token.size() && ::poll(&ready, 1, 1000) == 1 &&
           ::recv(fd, &c, 1, MSG_DONTWAIT) == 1 && c != '\n')
        line += c;
    if (c != '\n' || line != token) return false;
    setFlag(fd, F_GETFD, F_SETFD, FD_CLOEXEC);
    reportChannel = fd;
    // The child runs in a process group of its own, in the background of
    // the probe's terminal, where a plug-in that sets the terminal up or
    // reads from it would be stopped and look hung: it gets the answer a
    // process that ignores those signals gets instead (a read fails).
    (void)::signal(SIGTTOU, SIG_IGN);
    (void)::signal(SIGTTIN, SIG_IGN);
    return endWithParent(pid_t(std::atol(token.c_str())));
}

void sendReport(const std::string& report) {
    if (reportChannel < 0) return;
    for (std::size_t sent = 0; sent < report.size();) {
        const ssize_t count =
            ::send(reportChannel, report.data() + sent, report.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        sent += std::size_t(count);
    }
    ::close(reportChannel);
    reportChannel = -1;
}

void prepareChildProcess() {
    // A crash leaves no core file behind.
    const rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
}

}  // namespace probe
