/*
 * Answers the probe's questions about paths, registry values, special folders and library search
 * on a POSIX system with an ELF dynamic loader. A registry read walks a directory tree in which a
 * key component is a folder, matched without regard to case, and a value is a file. The search
 * path methods gather folders from the environment, the loader's configuration and, for a
 * dependency, the requesting library's own entries, in the order they are to be tried. The other
 * path methods look for forward slashes only, so a path with backslashes has to go through osPath
 * first.
 */
#include <dirent.h>
#include <glob.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "probeSystem.h"

#ifndef OVTRELON_REGISTRY_DIR
#error "OVTRELON_REGISTRY_DIR must name the registry tree of the build"
#endif
#ifndef OVTRELON_COMMON_APPDATA_DIR
#error "OVTRELON_COMMON_APPDATA_DIR must name the application data folder of the build"
#endif

namespace probe {
namespace {

// Keeps empty parts: "a::b" split at ':' gives "a", "" and "b", and an empty text gives one empty
// part, so callers have to skip the empties they don't want. After the last part start becomes
// size + 1, which ends the loop.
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

// The entry of directory whose name equals name without regard to ASCII
// case; an exact match wins. Empty when there is none.
std::string findEntry(const std::string& directory, const std::string& name) {
    // Refusing these names keeps a walk from staying in the folder, going up to its parent or
    // going down several levels at once.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::string();
    struct stat info;
    if (::stat((directory + "/" + name).c_str(), &info) == 0) return name;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return std::string();
    std::string match;
    // readdir promises no order, so when several entries differ from name in case only, whichever
    // comes first is taken.
    while (dirent* entry = ::readdir(dir)) {
        if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
            match = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return match;
}

// The folders of /etc/ld.so.conf and the files it includes, in order.
void readLdConfig(const std::string& file, std::vector<std::string>& out, int depth) {
    std::ifstream in(file);
    std::string line;
    // The depth limit ends a cycle of files that include each other: the top file is read at depth
    // 0, and a file reached at depth 8 adds nothing.
    while (depth < 8 && std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        // Trailing blanks are cut as well, so a bare "include" is 7 characters long and fails the
        // test below. A line that passes it therefore has a pattern with a non-blank character to
        // find.
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        if (line.compare(0, 8, "include ") == 0 || line.compare(0, 8, "include\t") == 0) {
            std::string pattern = line.substr(8);
            pattern = pattern.substr(pattern.find_first_not_of(" \t"));
            if (pattern[0] != '/') pattern = file.substr(0, file.rfind('/') + 1) + pattern;
            glob_t found;
            // With no flags glob sorts its matches, so the included files add their folders in
            // name order at the place of the include line.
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
    // Pointer size tells a 64-bit process, the only kind for which the lib64 folders are added.
    if (sizeof(void*) == 8)
        for (const char* folder : {"/lib64", "/usr/lib64"}) folders.push_back(folder);
    return folders;
}

// An unset variable gives no folders, and empty entries are dropped: "/a::/b" gives "/a" and "/b".
std::vector<std::string> environmentLibraryPath() {
    const char* value = std::getenv("LD_LIBRARY_PATH");
    std::vector<std::string> folders;
    if (value != nullptr)
        for (const std::string& folder : splitAt(value, ':'))
            if (!folder.empty()) folders.push_back(folder);
    return folders;
}

// Replaces both spellings of the token. The search goes on behind the inserted text, so a pass
// doesn't expand its own result: with origin "/opt/app", "$ORIGIN/../lib" becomes
// "/opt/app/../lib" and the next search starts at 8.
std::string expandOrigin(std::string folder, const std::string& origin) {
    for (const char* token : {"${ORIGIN}", "$ORIGIN"}) {
        const std::string t = token;
        for (std::size_t at = folder.find(t); at != std::string::npos; at = folder.find(t, at))
            folder.replace(at, t.size(), origin), at += origin.size();
    }
    return folder;
}

// Callback of dl_iterate_phdr; data is the set that isProvided passes in. Returning 0 keeps the
// iteration going, as any other value would end it early.
int collectLoaded(dl_phdr_info* info, std::size_t, void* data) {
    auto* names = static_cast<std::set<std::string>*>(data);
    const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    if (!path.empty()) names->insert(path.substr(path.rfind('/') + 1));
    return 0;
}

}  // namespace

System::System() : registryRoot_(OVTRELON_REGISTRY_DIR) {}

std::string System::osPath(const std::string& path) const {
    std::string result = path;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

bool System::isAbsolute(const std::string& osPath) const {
    return !osPath.empty() && osPath[0] == '/';
}

// dlopen searches its folders only for a name without a slash; with one, the name is taken as a
// path.
bool System::usesSearchOrder(const std::string& osPath) const {
    return osPath.find('/') == std::string::npos;
}

std::string System::parentOf(const std::string& osPath) const {
    const std::size_t slash = osPath.rfind('/');
    if (slash == std::string::npos) return std::string();
    // The root keeps its slash: "/a" gives "/", while "/a/b" gives "/a".
    return slash == 0 ? std::string("/") : osPath.substr(0, slash);
}

std::string System::lastComponent(const std::string& osPath) const {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
    return osPath.substr(osPath.rfind('/') + 1);
}

std::string System::join(const std::string& directory, const std::string& name) const {
    if (directory.empty() || directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

bool System::sameLibraryName(const std::string& a, const std::string& b) const { return a == b; }

PathState System::pathState(const std::string& osPath) const {
    struct stat info;
    // stat follows symbolic links, so the state is that of the target. Any failure, a denied one
    // included, counts as missing.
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

RegistryRead System::readRegistry(const std::string& key, const std::string& value) const {
    RegistryRead answer;
    std::string folder = registryRoot_;
    for (const std::string& component : splitAt(key, '\\')) {
        if (component.empty()) continue;
        const std::string entry = findEntry(folder, component);
        // Returns answer as it was constructed, so a missing key is reported with the result that
        // RegistryRead starts with.
        if (entry.empty() || pathState(folder + "/" + entry) != PathState::directory) return answer;
        folder += "/" + entry;
    }
    // The default value, whose name is empty, is kept in a file named "@"; the location and
    // command texts below use the same name.
    const std::string entry = findEntry(folder, value.empty() ? "@" : value);
    const std::string file = folder + "/" + entry;
    if (entry.empty() || pathState(file) != PathState::file) {
        answer.result = RegistryRead::valueMissing;
        return answer;
    }
    std::vector<std::uint8_t> bytes;
    if (!readFile(file, bytes)) {
        answer.result = RegistryRead::unreadable;
        return answer;
    }
    std::string text(bytes.begin(), bytes.end());
    // Cuts one line end, such as the one echo writes in registrySetCommand. The newline has to go
    // first to uncover a carriage return: "abc\r\n" becomes "abc".
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    while (!text.empty() && text.back() == '\0') text.pop_back();
    answer.result = RegistryRead::found;
    answer.text = text;
    return answer;
}

// Built from the names as given without looking at the tree, so it also works for a key that
// doesn't exist yet.
std::string System::registryValueLocation(const std::string& key, const std::string& value) const {
    return "the file " + registryRoot_ + "/" + osPath(key) + "/" + (value.empty() ? "@" : value) +
           " in the registry tree";
}

std::string System::registrySetCommand(const std::string& key, const std::string& value,
                                       const std::string& example) const {
    const std::string folder = registryRoot_ + "/" + osPath(key);
    return "mkdir -p '" + folder + "' && echo '" + example + "' > '" + folder + "/" +
           (value.empty() ? "@" : value) + "'";
}

std::string System::commonAppDataDir() const { return OVTRELON_COMMON_APPDATA_DIR; }

std::string System::tempDir() const {
    const char* value = std::getenv("TMPDIR");
    // The trailing backslash is the portable separator: "/tmp\" becomes "/tmp/" in osPath, and a
    // file name can be appended directly.
    return std::string(value != nullptr && *value != '\0' ? value : "/tmp") + "\\";
}

std::vector<std::string> System::librarySearchPath() const {
    std::vector<std::string> folders = environmentLibraryPath();
    for (const std::string& folder : systemLibraryFolders()) folders.push_back(folder);
    return folders;
}

std::vector<std::string> System::dependencySearchPath(const std::string& requesterPath,
                                                      const ImageInfo& requester) const {
    // The dynamic loader's order: the requester's DT_RPATH (only when it has
    // no DT_RUNPATH), LD_LIBRARY_PATH, DT_RUNPATH, then the system folders.
    const std::string origin = parentOf(requesterPath);
    // For /opt/app/liba.so with the runpath "$ORIGIN/lib" and LD_LIBRARY_PATH=/x, this gives "/x",
    // "/opt/app/lib" and then the system folders; an rpath is ignored.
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

// Tells whether this process has the library loaded. The set holds file names without folders, so
// libraryName must come without one too.
bool System::isProvided(const std::string& libraryName) const {
    std::set<std::string> loaded;
    ::dl_iterate_phdr(collectLoaded, &loaded);
    return loaded.count(libraryName) != 0;
}

}  // namespace probe
