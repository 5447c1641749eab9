// What a folder named in a search is, as the file system answers: whether
// it exists and is a folder the process may look into, with the system's
// own reason when not, and the files in it that were meant to be a
// registration but are named otherwise.
#pragma once

#include <string>
#include <vector>

namespace probe {

enum class FolderState { folder, missing, notFolder, noPermission, unreadable };

struct FolderCheck {
    FolderState state = FolderState::folder;
    // The system's message when the state is not folder ("Permission
    // denied").
    std::string reason;
};

// Checks the folder at osPath; name, when given, is the registration that
// a search looks for in it, whose file the process must be allowed to see.
FolderCheck checkFolder(const std::string& osPath, const std::string& name = std::string());

// The files in the folder whose names look meant for the registration of
// name but are not name.json: name.json.json (a name given its ".json"
// twice, as editors that hide known endings make it) and names that differ
// from name.json in case only, which no search on a system that tells case
// apart finds. Sorted; none when the folder cannot be listed.
std::vector<std::string> nearRegistrationFiles(const std::string& osDirectory,
                                               const std::string& name);

}  // namespace probe
