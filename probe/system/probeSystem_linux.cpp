// The probe's view of a Linux system: the dynamic loader's search order
// (LD_LIBRARY_PATH, the run paths with $ORIGIN, /etc/ld.so.conf), the
// libraries already loaded, the program's own path and the loaded
// manager's path and version, through glibc's loader interfaces. The rest
// of the System, shared by every POSIX system, is in probeSystem_posix.cpp.
#include "system/probeSystem.h"
#include "system/probeSystem_posix.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <glob.h>
#include <limits.h>
#include <link.h>
#include <set>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace probe {
namespace {

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The folders of /etc/ld.so.conf and the files it includes, in order.
void readLdConfig(const std::string& file, std::vector<std::string>& out, int depth) {
    std::ifstream in(file);
    std::string line;
    while (depth < 8 && std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        if (line.compare(0, 8, "include ") == 0 || line.compare(0, 8, "include\t") == 0) {
            std::string pattern = line.substr(8);
            pattern = pattern.substr(pattern.find_first_not_of(" \t"));
            if (pattern[0] != '/') pattern.insert(0, file, 0, file.rfind('/') + 1);
            glob_t found;
            if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
                for (std::size_t i = 0; i < found.gl_pathc; ++i)
                    readLdConfig(found.gl_pathv[i], out, depth + 1);
            }
            ::globfree(&found);
        } else {
            out.push_back(line);
        }
    }
}

std::vector<std::string> systemLibraryFolders() {
    std::vector<std::string> folders;
    readLdConfig("/etc/ld.so.conf", folders, 0);
    for (const char* folder : {"/lib", "/usr/lib"}) folders.push_back(folder);
    if (sizeof(void*) == 8)
        for (const char* folder : {"/lib64", "/usr/lib64"}) folders.push_back(folder);
    return folders;
}

std::vector<std::string> environmentLibraryPath() {
    const char* value = std::getenv("LD_LIBRARY_PATH");
    std::vector<std::string> folders;
    if (value != nullptr)
        for (const std::string& folder : splitAt(value, ':'))
            if (!folder.empty()) folders.push_back(folder);
    return folders;
}

// The folder with each $ORIGIN and ${ORIGIN} replaced by origin, as the
// dynamic loader reads them: a name followed by a letter, digit or
// underscore ($ORIGINAL) is another variable and stays as it is.
std::string expandOrigin(const std::string& folder, const std::string& origin) {
    std::string result;
    for (std::size_t at = 0; at < folder.size();) {
        std::size_t length = 0;
        if (folder.compare(at, 9, "${ORIGIN}") == 0) {
            length = 9;
        } else if (folder.compare(at, 7, "$ORIGIN") == 0) {
            const char next = at + 7 < folder.size() ? folder[at + 7] : '\0';
            if (!std::isalnum(static_cast<unsigned char>(next)) && next != '_') length = 7;
        }
        if (length != 0) {
            result += origin;
            at += length;
        } else {
            result += folder[at++];
        }
    }
    return result;
}

std::string currentFolder() {
    char buffer[PATH_MAX + 1];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

int collectLoaded(dl_phdr_info* info, std::size_t, void* data) {
    auto* names = static_cast<std::set<std::string>*>(data);
    const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    if (!path.empty()) names->insert(path.substr(path.rfind('/') + 1));
    return 0;
}

}  // namespace

std::vector<std::string> System::librarySearchPath() const {
    std::vector<std::string> folders = environmentLibraryPath();
    for (const std::string& folder : systemLibraryFolders()) folders.push_back(folder);
    return folders;
}

std::string System::loaderOrigin(const std::string& osPath) const {
    // The loader takes $ORIGIN from the path it is handed, without
    // following links.
    std::string origin = parentOf(osPath);
    if (!isAbsolute(osPath)) {
        const std::string current = currentFolder();
        origin = origin.empty() ? current : join(current, origin);
    }
    return origin;
}

std::vector<std::string> System::dependencySearchPath(const std::string& origin,
                                                      const ImageInfo& requester) const {
    // The dynamic loader's order: the requester's DT_RPATH (only when it has
    // no DT_RUNPATH), LD_LIBRARY_PATH, DT_RUNPATH, then the system folders.
    std::vector<std::string> folders;
    if (requester.runpath.empty())
        for (const std::string& folder : requester.rpath)
            folders.push_back(expandOrigin(folder, origin));
    for (const std::string& folder : environmentLibraryPath()) folders.push_back(folder);
    for (const std::string& folder : requester.runpath)
        folders.push_back(expandOrigin(folder, origin));
    for (const std::string& folder : systemLibraryFolders()) folders.push_back(folder);
    return folders;
}

bool System::isProvided(const std::string& libraryName) const {
    std::set<std::string> loaded;
    ::dl_iterate_phdr(collectLoaded, &loaded);
    return loaded.count(libraryName) != 0;
}

std::string programPath() {
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    return length > 0 ? std::string(buffer, std::size_t(length)) : std::string();
}
std::string LoadedLibrary::fullPath() const {
    link_map* map = nullptr;
    if (handle_ == nullptr || ::dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        map->l_name == nullptr)
        return std::string();
    char resolved[PATH_MAX];
    return ::realpath(map->l_name, resolved) != nullptr ? std::string(resolved) : map->l_name;
}

std::string LoadedLibrary::version() const {
    const std::string path = fullPath();
    const std::size_t suffix = path.rfind(".so.");
    if (suffix == std::string::npos) return std::string();
    const std::string version = path.substr(suffix + 4);
    return !version.empty() && version.find_first_not_of("0123456789.") == std::string::npos
               ? version
               : std::string();
}

int childEndDescriptor(pid_t child) {
#if defined(SYS_pidfd_open)
    // A pidfd is made closed on exec.
    const long fd = ::syscall(SYS_pidfd_open, child, 0);
    return fd >= 0 ? int(fd) : -1;
#else
    (void)child;
    return -1;
#endif
}

bool endWithParent(pid_t parent) {
    // The signal comes when the parent ends; a parent that ended before
    // this call has left this process to another.
    return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent;
}

void releaseReadBytes(int descriptor, off_t end) {
    ::fallocate(descriptor, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, end);
}

}  // namespace probe
