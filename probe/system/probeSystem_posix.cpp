// The probe's view of every POSIX system: paths, files, the registry
// stand-in's tree, the loading of a library, the capture of standard error
// and child processes. What the dynamic loader of one system does lies in
// probeSystem_<system>.cpp (probeSystem_linux.cpp).
#include "system/probeSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

std::string System::registrySetCommand(const std::string& registryRoot, const std::string& key,
                                       const std::string& value, const std::string& example) const {
    const std::string folder = registryFolder(registryRoot, key);
    return "mkdir -p '" + folder + "' && echo '" + example + "' > '" + folder + "/" +
           (value.empty() ? "@" : value) + "'";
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

// File descriptor 2 sent to a temporary file, or, kept, the place in the
// file it already is where the capture begins.
struct StandardErrorCapture::State {
    std::FILE* file = nullptr;
    int saved = -1;
    bool kept = false;
    off_t start = 0;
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

StandardErrorCapture::StandardErrorCapture(bool keepInStandardError) : state_(new State) {
    std::fflush(stderr);
    if (keepInStandardError) {
        state_->start = ::lseek(2, 0, SEEK_END);
        state_->kept = state_->start >= 0;
        if (state_->kept) return;
    }
    state_->file = std::tmpfile();
    if (state_->file == nullptr) return;
    state_->saved = ::dup(2);
    if (state_->saved >= 0) ::dup2(::fileno(state_->file), 2);
}

StandardErrorCapture::~StandardErrorCapture() {
    restore();
    if (state_->file != nullptr) std::fclose(state_->file);
}

std::string StandardErrorCapture::restore() {
    if (state_->restored) return std::string();
    state_->restored = true;
    std::fflush(stderr);
    if (state_->kept) return readFrom(2, state_->start);
    if (state_->saved >= 0) {
        ::dup2(state_->saved, 2);
        ::close(state_->saved);
        state_->saved = -1;
    }
    return state_->file != nullptr ? readFrom(::fileno(state_->file), 0) : std::string();
}

namespace {

std::string readWhole(std::FILE* file) {
    return file != nullptr ? readFrom(::fileno(file), 0) : std::string();
}

}  // namespace

ChildOutcome runChild(const std::string& program, const std::vector<std::string>& arguments) {
    ChildOutcome outcome;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    if (out != nullptr && err != nullptr) {
        std::fflush(nullptr);
        child = ::fork();
    }
    if (child == 0) {
        // Only calls that are safe between fork and exec.
        const rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (::dup2(::fileno(out), 1) >= 0 && ::dup2(::fileno(err), 2) >= 0)
            ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child > 0) {
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        outcome.out = readWhole(out);
        outcome.err = readWhole(err);
        if (WIFSIGNALED(status)) {
            outcome.ran = true;
            outcome.crash = "signal " + std::to_string(WTERMSIG(status));
        } else if (WIFEXITED(status)) {
            outcome.exitStatus = WEXITSTATUS(status);
            // 127 with nothing written: the program could not be started.
            outcome.ran = !(outcome.exitStatus == 127 && outcome.out.empty());
        }
    }
    if (out != nullptr) std::fclose(out);
    if (err != nullptr) std::fclose(err);
    return outcome;
}

void prepareChildProcess() {}

}  // namespace probe
