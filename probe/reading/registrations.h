// The registrations a directory holds, read as files: each NAME.json with
// the library path it names as written. Nothing is loaded.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace probe {

// The registration's member that names the plug-in library.
extern const char* const kLibraryMember;

struct Registration {
    std::string name;  // the file's name without ".json"
    std::string file;  // its full path
    // The "ovtrelon_lib_win32" member as written; empty when it cannot be
    // read, and problem then says why in a few words.
    std::string library;
    std::string problem;
};

// The registrations in the folder osDirectory, sorted by name; false when
// the folder cannot be listed.
bool listRegistrations(const std::string& osDirectory, std::vector<Registration>& out);
// The same, with the system's reason in reason when the folder cannot be
// listed ("No such file or directory", "Permission denied").
bool listRegistrations(const std::string& osDirectory, std::vector<Registration>& out,
                       std::string& reason);

// The number of single-byte insertions, deletions and substitutions that
// turn a into b, letters compared without regard to ASCII case.
std::size_t editDistance(const std::string& a, const std::string& b);

// Of the member names of a registration that lacks the library member, the
// one that looks like a misspelling of it (closest first), or "".
std::string nearLibraryMember(const std::vector<std::string>& memberNames);

// Up to count of names, the closest to name first (ties in name order).
std::vector<std::string> closestNames(const std::string& name,
                                      const std::vector<std::string>& names, std::size_t count = 3);

}  // namespace probe
