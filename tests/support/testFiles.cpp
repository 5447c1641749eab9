/*
 * Locates the test program and its plug-ins, and changes files, environment variables and the
 * effective user for the length of a test. The scoped objects record in their constructor what
 * their destructor has to undo, and undo nothing when the change did not take place. Strings hold
 * UTF-8 and pass through native and utf8 at the filesystem boundary. Environment and effective
 * user belong to the whole process, so parallel threads see these changes as well.
 */
#include "testFiles.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace testsupport {

#ifdef _WIN32
// A const at namespace scope is private to its source file by default; the extern declarations in
// the header make these visible elsewhere.
const char kPathSeparator = '\\';
const std::string kLibrarySuffix = ".dll";
#else
const char kPathSeparator = '/';
const std::string kLibrarySuffix = ".so";
#endif

namespace {

// u8path decodes UTF-8 on every platform, whereas a plain path constructor would read the bytes in
// the system's narrow encoding under Windows.
fs::path native(const std::string& path) { return fs::u8path(path); }

std::string utf8(const fs::path& path) { return path.u8string(); }

unsigned long processId() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

std::string programDirectory() {
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    // The call returns the length without the terminator, so the resize cuts the buffer to the
    // path itself.
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return utf8(fs::path(buffer).parent_path());
#else
    // The link names the running executable whatever the working directory or the program's
    // arguments are.
    return utf8(fs::read_symlink("/proc/self/exe").parent_path());
#endif
}

std::string testPluginPath(const std::string& name) {
    return programDirectory() + kPathSeparator + name + kLibrarySuffix;
}

bool isLibraryLoaded(const std::string& path) {
#ifdef _WIN32
    return GetModuleHandleW(native(path).wstring().c_str()) != nullptr;
#else
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD loads nothing, but a successful dlopen still adds a reference, which would keep
    // the library loaded if it were not given back.
    if (module != nullptr) dlclose(module);
    return module != nullptr;
#endif
}

std::string registrationText(const std::string& libraryPath, nlohmann::ordered_json members) {
    if (members.is_null()) members = nlohmann::ordered_json::object();
    // In an ordered object a new key goes to the end; if members already has this key, its value
    // is replaced in place.
    members["ovtrelon_lib_win32"] = libraryPath;
    return members.dump();
}

std::string withBackslashes(std::string path) {
    for (char& c : path) c = c == '/' ? '\\' : c;
    return path;
}

TemporaryDirectory::TemporaryDirectory() {
    static std::atomic<unsigned> counter{0};
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        const fs::path candidate = base / ("ovtrelon-test-" + std::to_string(processId()) + "-" +
                                           std::to_string(++counter));
        std::error_code error;
        // An existing directory gives false without an error, for example one left by an earlier
        // process with the same id, and the loop then tries the next number.
        if (fs::create_directory(candidate, error)) {
            path_ = utf8(candidate.lexically_normal());
            return;
        }
        if (error) {
            ADD_FAILURE() << "cannot create " << utf8(candidate) << ": " << error.message();
            return;
        }
    }
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code error;
    // An empty path marks a failed creation, so nothing is removed. The error code keeps
    // remove_all from throwing out of a destructor.
    if (!path_.empty()) fs::remove_all(native(path_), error);
}

std::string TemporaryDirectory::operator/(const std::string& name) const {
    return path_ + kPathSeparator + name;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::error_code error;
    // The error is not looked at here, because a missing parent makes the opening of the file fail
    // and is reported below.
    fs::create_directories(native(path).parent_path(), error);
    std::ofstream file(native(path), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the stream, so the check after it also covers errors in the last write.
    file.close();
    if (!file) ADD_FAILURE() << "cannot write " << path;
}

void copyFile(const std::string& from, const std::string& to) {
    std::error_code error;
    fs::copy_file(native(from), native(to), fs::copy_options::overwrite_existing, error);
    if (error) ADD_FAILURE() << "cannot copy " << from << " to " << to << ": " << error.message();
}

namespace {

#ifdef _WIN32
bool readVariable(const std::string& name, std::string& value) {
    const std::wstring wideName = native(name).wstring();
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    // The size counts the terminator, so a variable set to the empty text gives 1 and 0 means it
    // is not set.
    if (size == 0) return false;
    std::wstring buffer(size, L'\0');
    buffer.resize(GetEnvironmentVariableW(wideName.c_str(), buffer.data(), size));
    value = utf8(fs::path(buffer));
    return true;
}

void writeVariable(const std::string& name, const std::string* value) {
    SetEnvironmentVariableW(native(name).wstring().c_str(),
                            value != nullptr ? native(*value).wstring().c_str() : nullptr);
}
#else
bool readVariable(const std::string& name, std::string& value) {
    const char* text = std::getenv(name.c_str());
    if (text == nullptr) return false;
    value = text;
    return true;
}

void writeVariable(const std::string& name, const std::string* value) {
    if (value != nullptr) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}
#endif

}  // namespace

std::string environmentText(const std::string& name) {
    std::string value;
    readVariable(name, value);
    return value;
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::string& value)
    : name_(std::move(name)) {
    // The old value must be read before the write; hadValue_ tells a variable that was empty from
    // one that was not set.
    hadValue_ = readVariable(name_, previous_);
    writeVariable(name_, &value);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name) : name_(std::move(name)) {
    hadValue_ = readVariable(name_, previous_);
    writeVariable(name_, nullptr);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    // Objects for the same variable must end in reverse order, since each puts back the state it
    // found.
    writeVariable(name_, hadValue_ ? &previous_ : nullptr);
}

#ifndef _WIN32
namespace {

constexpr uid_t kNobody = 65534;

// Going on as nobody would distort every later test, so a failed return ends the process.
void restoreRoot() {
    if (seteuid(0) != 0) std::abort();
}

}  // namespace

ActingAsNobody::ActingAsNobody() {
    if (geteuid() != 0) return;
    // Just the effective user id changes. The real id is untouched, and group ids stay as they
    // were, so group permissions still count.
    switched_ = seteuid(kNobody) == 0;
    if (!switched_) ADD_FAILURE() << "cannot act as nobody";
}

ActingAsNobody::~ActingAsNobody() {
    if (switched_) restoreRoot();
}

bool canActAsNobody(const std::string& readableFile) {
    if (geteuid() != 0) return true;
    if (seteuid(kNobody) != 0) return false;
    const int fd = open(readableFile.c_str(), O_RDONLY);
    if (fd >= 0) close(fd);
    // Root comes back before the answer is given; fd is used after its closing merely as a record
    // that the open succeeded.
    restoreRoot();
    return fd >= 0;
}
#endif

}  // namespace testsupport
