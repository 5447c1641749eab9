// The registration path as the manager's trace shows it: the directories of
// OVTRELON_REGISTRATION_PATH that a create without a directory searches,
// in order, before the default registration directory, or that the manager
// ignored the variable. The probe learns them from the steps of one request
// for a name that no registration has, so it has no rule of its own for
// reading the variable.
#pragma once

#include "reading/registrations.h"
#include "reading/trace.h"

#include <string>
#include <vector>

namespace probe {

struct SearchedPath {
    // The manager ignored the variable (a privileged process); value is
    // then the variable's value.
    bool ignored = false;
    std::string value;
    // The directories searched, as the manager names them, in order.
    std::vector<std::string> directories;
    bool empty() const { return !ignored && directories.empty(); }
};

// The registration path that the "registration_search" steps of one
// request's trace show.
SearchedPath searchedPath(const Json& steps);

// One directory of the search, listed.
struct SearchedDirectory {
    std::string directory;  // in the system's form
    bool listed = false;
    std::string reason;  // the system's, when it cannot be listed
    std::vector<Registration> registrations;
    // For each registration, the file that a create of its name reads
    // instead, because a directory earlier in the search holds the name;
    // "" for the registration that is used.
    std::vector<std::string> usedInstead;
};

// Lists each directory (in the system's form) in the order of the search,
// and marks every registration that an earlier directory hides. Names
// match without regard to ASCII case on Windows, whose file names do.
std::vector<SearchedDirectory> listSearch(const std::vector<std::string>& osDirectories);

// The names of every directory's registrations, each once, sorted.
std::vector<std::string> searchedNames(const std::vector<SearchedDirectory>& search);

// Why the manager ignores the variable, in a sentence.
extern const char* const kIgnoredReason;

}  // namespace probe
