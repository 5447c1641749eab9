// Where the registry stand-in's tree lies. The library in the folder the
// build wrote it to reads the build's OVTRELON_REGISTRY_DIR, the tree of
// the tests. Anywhere else, where `cmake --install` put it with whichever
// --prefix (or wherever it was copied), it reads the tree at
// OVTRELON_INSTALLED_REGISTRY_DIR from its own folder: the relative path
// from the install's libdir to its sysconfdir followed by orvane/registry,
// so <prefix>/etc/orvane/registry for the default layout (an absolute
// sysconfdir is used as it is), the folder taken with its symbolic links
// resolved. The answer is found at the first request and kept, in storage
// of its own: no request allocates for it.
#include "ovhosk/platform/platform_posix.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovhosk::platform::posix {

namespace {

// A path built in a fixed buffer; full() once something did not fit.
class PathBuffer {
public:
    const char* text() const { return text_; }
    bool full() const { return full_; }
    void append(const char* text, size_t length) {
        if (full_ || length >= sizeof text_ - length_) {
            full_ = true;
            return;
        }
        std::memcpy(text_ + length_, text, length);
        length_ += length;
        text_[length_] = '\0';
    }
    void append(const char* text) { append(text, std::strlen(text)); }
    // Makes the path absolute and its own, without symbolic links or "."
    // and ".." components; full() when that fails.
    void resolve() {
        char resolved[PATH_MAX];
        if (full_ || realpath(text_, resolved) == nullptr) {
            full_ = true;
            return;
        }
        length_ = 0;
        append(resolved);
    }
    // Drops the last component: "/a/b" becomes "/a", "/a" becomes "".
    void dropLastComponent() {
        while (length_ > 0 && text_[length_ - 1] != '/') --length_;
        if (length_ > 0) --length_;
        text_[length_] = '\0';
    }

private:
    char text_[PATH_MAX] = {};
    size_t length_ = 0;
    bool full_ = false;
};

bool sameFolder(const char* first, const char* second) {
    struct stat a {};
    struct stat b {};
    return stat(first, &a) == 0 && stat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// The folder of the file that holds this code, resolved, in folder; false
// when the loader cannot tell or the path cannot be resolved. A file that
// the loader found by a relative name is taken from the current folder.
bool ownFolder(PathBuffer& folder) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&registryTreeRoot), &info) == 0 ||
        info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return false;
    }
    const char* name = info.dli_fname;
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr) {
        folder.append(".");
    } else if (slash == name) {
        folder.append("/");
    } else {
        folder.append(name, static_cast<size_t>(slash - name));
    }
    folder.resolve();
    return !folder.full();
}

// The tree's root for a library in the resolved folder: relative, followed
// from folder, each leading "../" taking off one of its components;
// absolute, as it is.
void followFrom(const PathBuffer& folder, const char* relative, PathBuffer& root) {
    if (relative[0] == '/') {
        root.append(relative);
        return;
    }
    root.append(folder.text());
    while (std::strncmp(relative, "../", 3) == 0) {
        root.dropLastComponent();
        relative += 3;
    }
    root.append("/");
    root.append(relative);
}

const char* findRoot(PathBuffer& root) {
    PathBuffer folder;
    if (!ownFolder(folder) || sameFolder(folder.text(), OVTRELON_BUILD_LIBRARY_DIR)) {
        return OVTRELON_REGISTRY_DIR;
    }
    followFrom(folder, OVTRELON_INSTALLED_REGISTRY_DIR, root);
    return root.full() ? OVTRELON_REGISTRY_DIR : root.text();
}

}  // namespace

const char* registryTreeRoot() noexcept {
    static PathBuffer root;
    static const char* const kRoot = findRoot(root);
    return kRoot;
}

}  // namespace ovhosk::platform::posix
