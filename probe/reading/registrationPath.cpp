/*
 * Reads the searched directories out of a request's trace steps, and works out which registration
 * wins when several directories hold the same name. searchedPath only walks the JSON; listSearch
 * goes to the disk through listRegistrations, and searchedNames condenses its result into one
 * list. The last two compare names by nameKey, so they agree on when two names are the same.
 */
#include "reading/registrationPath.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <ovtrelonmgr_trace.h>

namespace probe {

const char* const kIgnoredReason =
    "the manager ignores " OVTRELON_REGISTRATION_PATH_VARIABLE
    " in a privileged process (an elevated one on Windows; set-user-ID, set-group-ID or "
    "with file capabilities elsewhere)";

namespace {

// The key under which a name is looked up among the names seen so far.
std::string nameKey(const std::string& name) {
#if defined(_WIN32)
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
#else
    return name;
#endif
}

}  // namespace

SearchedPath searchedPath(const Json& steps) {
    SearchedPath path;
    if (!steps.is_array()) return path;
    for (const Json& step : steps) {
        if (textOf(step, OVTRELON_TRACE_KEY_STEP) != OVTRELON_TRACE_STEP_REGISTRATION_SEARCH)
            continue;
        const auto ignored = step.find(OVTRELON_TRACE_KEY_IGNORED);
        // The type is checked before get<bool>(), which throws on a value of another type. A step
        // whose flag is false or no boolean is still read for its directory.
        if (ignored != step.end() && ignored->is_boolean() && ignored->get<bool>()) {
            path.ignored = true;
            path.value = textOf(step, OVTRELON_TRACE_KEY_VALUE);
        } else if (has(step, OVTRELON_TRACE_KEY_DIRECTORY)) {
            path.directories.push_back(textOf(step, OVTRELON_TRACE_KEY_DIRECTORY));
        }
    }
    return path;
}

std::vector<SearchedDirectory> listSearch(const std::vector<std::string>& osDirectories) {
    std::vector<SearchedDirectory> search;
    std::map<std::string, std::string> used;  // name key -> the file used
    for (const std::string& directory : osDirectories) {
        SearchedDirectory listed;
        listed.directory = directory;
        listed.listed = listRegistrations(directory, listed.registrations, listed.reason);
        for (const Registration& r : listed.registrations) {
            // emplace leaves an existing entry alone, so the first directory keeps the name and
            // it.first->second is its file. One entry is pushed for each registration, which keeps
            // usedInstead parallel to registrations.
            const auto it = used.emplace(nameKey(r.name), r.file);
            listed.usedInstead.push_back(it.second ? std::string() : it.first->second);
        }
        search.push_back(std::move(listed));
    }
    return search;
}

std::vector<std::string> searchedNames(const std::vector<SearchedDirectory>& search) {
    std::map<std::string, std::string> names;
    for (const SearchedDirectory& directory : search)
        for (const Registration& r : directory.registrations)
            names.emplace(nameKey(r.name), r.name);
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (const auto& entry : names) sorted.push_back(entry.second);
    // The map is ordered by key, which is lower-cased on Windows, so the names themselves still
    // need sorting.
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

}  // namespace probe
