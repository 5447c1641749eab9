/*
 * Builds a temporary tree of registry values and plug-in links, points the platform layer at it,
 * and filters dlopen and open by resolved path. setUp runs makeSandbox once, which fills
 * sandboxRoot and pluginRoot; both wrappers read these two strings. Until then __wrap_dlopen
 * refuses every path, while __wrap_open lets every call through.
 */
#include "fuzzSandbox.h"

#include "fuzzChecks.h"
#include "ovhosk/platform/platform_posix_testing.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

// These names follow the linker's --wrap option: wrapped calls arrive at the __wrap_ functions,
// and __real_ reaches the original.
extern "C" void* __real_dlopen(const char* file, int flags);
extern "C" int __real_open(const char* path, int flags, ...);

namespace fuzz {

namespace {

// Both are real paths without a trailing slash; empty until setUp.
std::string sandboxRoot;
std::string pluginRoot;

// True when path names an existing file at or below directory, links
// resolved.
bool liesIn(const char* path, const std::string& directory) {
    // An empty directory would otherwise match as a prefix of every absolute path.
    if (directory.empty()) return false;
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr) return false;
    const std::string real(resolved);
    std::free(resolved);
    // The next character must be a slash, so that /tmp/a does not also admit /tmp/ab.
    return real.compare(0, directory.size(), directory) == 0 &&
           (real.size() == directory.size() || real[directory.size()] == '/');
}

void writeValue(const fs::path& key, const std::string& name, const std::string& data) {
    fs::create_directories(key);
    std::ofstream file(key / name, std::ios::binary | std::ios::trunc);
    file << data;
    OVTRELON_FUZZ_CHECK(file.good());
}

void linkPlugins(const fs::path& directory) {
    fs::create_directories(directory);
    for (const char* plugin : kPlugins) {
        // liesIn resolves these links to files under pluginRoot, which is why __wrap_dlopen
        // accepts a plug-in reached through a sandbox folder.
        fs::create_symlink(fs::path(pluginRoot) / plugin, directory / plugin);
    }
}

void removeSandbox() {
    std::error_code ignored;
    fs::remove_all(sandboxRoot, ignored);
}

std::string makeSandbox() {
    const char* temp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temp != nullptr && *temp != 0 ? temp : "/tmp") + "/ovtrelon-fuzz-XXXXXX";
    OVTRELON_FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    // liesIn compares resolved paths, so the roots must be resolved too; a temporary directory
    // that is itself a link would never match otherwise.
    char* real = realpath(pattern.c_str(), nullptr);
    char* plugins = realpath(OVTRELON_FUZZ_PLUGIN_DIR, nullptr);
    OVTRELON_FUZZ_CHECK(real != nullptr && plugins != nullptr);
    sandboxRoot = real;
    pluginRoot = plugins;
    std::free(real);
    std::free(plugins);
    // Exit handlers run in reverse order of registration, so sandboxRoot, constructed earlier, is
    // still alive when removeSandbox reads it.
    std::atexit(removeSandbox);

    const fs::path root(sandboxRoot);
    const fs::path shared = root / "shared";
    linkPlugins(shared);
    linkPlugins(root / "appdata" / "Orvane");
    linkPlugins(root / "temp");
    const fs::path registration = shared / "ovtrelon" / "plugins";
    fs::create_directories(registration);

    const fs::path software = root / "registry" / "SOFTWARE" / "Orvane";
    writeValue(software / "Common" / "Installer", "OVSHAREDDIR", shared.string());
    const fs::path key = software / "OV-Trelon" / "plugins" / kTranslatorName;
    writeValue(key, "@", shared.string());
    writeValue(key, "libDir", "$_tempDir\\");
    writeValue(key, "sharedDir", "$\\");
    writeValue(key, "loop", "$loop\\");
    // The literal is split because a hex escape takes every hex digit that follows: "de" would
    // become part of \xB8.
    writeValue(key, "unicode",
               (root / "\xC3\x9cnic\xC3\xB8"
                       "de")
                   .string());

    ovhosk::platform::testing::setRegistryRoot((root / "registry").c_str());
    ovhosk::platform::testing::setCommonAppDataDir((root / "appdata").c_str());
    OVTRELON_FUZZ_CHECK(setenv("TMPDIR", (root / "temp").c_str(), 1) == 0);
    return (registration / (std::string(kTranslatorName) + ".json")).string();
}

}  // namespace

const std::string& setUp() {
    static const std::string kRegistrationFile = makeSandbox();
    return kRegistrationFile;
}

}  // namespace fuzz

using fuzz::liesIn;
using fuzz::pluginRoot;
using fuzz::sandboxRoot;

// A path without a slash would be searched for in the system's library
// folders, so only paths to the plug-ins themselves are handed on; any other
// one is replaced by a missing file of the sandbox, which fails with the
// loader's own message.
extern "C" void* __wrap_dlopen(const char* file, int flags) {
    // A null file is refused as well, although dlopen would normally return a handle for the main
    // program.
    if (file != nullptr && std::strchr(file, '/') != nullptr && liesIn(file, pluginRoot)) {
        return __real_dlopen(file, flags);
    }
    const std::string missing = sandboxRoot + "/not-loaded/refused.so";
    return __real_dlopen(missing.c_str(), flags);
}

extern "C" int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    // The caller passes a mode only with O_CREAT; reading an argument that was not passed is
    // undefined.
    if ((flags & O_CREAT) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (!sandboxRoot.empty() && !liesIn(path, sandboxRoot) && !liesIn(path, pluginRoot)) {
        errno = ENOENT;
        return -1;
    }
    return __real_open(path, flags, mode);
}
