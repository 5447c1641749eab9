/*
 * Judges whether the library named in a registration exists, without loading it. The path is
 * expanded in the way the manager does it, but just with the shared directory that the caller
 * passes in; a path that needs another value, or that depends on a search order or current folder,
 * comes back as not checked with the reason. What remains is an absolute path, which is looked up
 * on the system.
 */
#include "explain/libraryState.h"

#include "ovtrelonmgr/builtinVariables.h"

#include <iterator>

namespace probe {
namespace {

#define OVTRELON_PROBE_BUILTIN_NAME_(name, lookUp) name,
const char* const kBuiltinVariables[] = {OVTRELON_BUILTIN_VARIABLES(OVTRELON_PROBE_BUILTIN_NAME_)};
#undef OVTRELON_PROBE_BUILTIN_NAME_

// The built-in variables whose value is the shared directory.
const char* const kSharedDirVariables[] = {"_ovShared32Dir", "_ovSharedDir"};

bool listed(const char* const* begin, const char* const* end, const std::string& name) {
    for (const char* const* it = begin; it != end; ++it)
        if (name == *it) return true;
    return false;
}

// The path stays empty, as it may be expanded in part and would mislead a caller.
LibraryState notChecked(const std::string& reason) {
    LibraryState state;
    state.reason = reason;
    return state;
}

}  // namespace

LibraryState libraryState(const System& system, const std::string& written,
                          const std::string& sharedDir) {
    // As the manager expands it: slashes become backslashes, then each
    // "$NAME" up to the next backslash is replaced by the variable's value.
    std::string path = written;
    for (char& c : path)
        if (c == '/') c = '\\';
    // Takes the variables from left to right. "$_ovSharedDir\x.lib" with "C:\Shared" becomes
    // "C:\Shared\x.lib", as the backslash that ends the name is kept.
    for (std::size_t dollar = path.find('$'); dollar != std::string::npos;
         dollar = path.find('$', dollar)) {
        const std::size_t end = path.find('\\', dollar);
        if (end == std::string::npos)
            return notChecked(
                "the path does not expand: no backslash ends the name of its last path variable");
        const std::string name = path.substr(dollar + 1, end - dollar - 1);
        if (!listed(std::begin(kBuiltinVariables), std::end(kBuiltinVariables), name))
            return notChecked("the path uses registry variables");
        // A shared directory that itself holds a "$" is refused, because its variables would need
        // expanding too.
        if (!listed(std::begin(kSharedDirVariables), std::end(kSharedDirVariables), name) ||
            sharedDir.empty() || sharedDir.find('$') != std::string::npos)
            return notChecked("the path uses $" + name +
                              "\\, whose value the manager's trace has not given");
        path.replace(dollar, end - dollar, sharedDir);
        // Goes on behind the inserted value, so the search does not read it again.
        dollar += sharedDir.size();
    }
    const std::string file = system.osPath(path);
    if (system.usesSearchOrder(file))
        return notChecked("the system looks for the library in its library search order");
    if (!system.isAbsolute(file))
        return notChecked("the path is relative to the host's current folder");
    LibraryState state;
    // A folder at that path counts as missing, since just a file can be loaded.
    state.kind = system.pathState(file) == PathState::file ? LibraryState::Kind::present
                                                           : LibraryState::Kind::missing;
    state.path = file;
    return state;
}

const char* libraryStateName(LibraryState::Kind kind) {
    switch (kind) {
        case LibraryState::Kind::present:
            return "present";
        case LibraryState::Kind::missing:
            return "missing";
        case LibraryState::Kind::notChecked:
            break;
    }
    // Outside the switch, so that each way through the function returns a name.
    return "not_checked";
}

}  // namespace probe
