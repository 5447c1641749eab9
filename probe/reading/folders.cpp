/*
 * Finds out why a search in a folder may fail. One function classifies the folder itself, testing
 * in turn that it exists, is a directory, lets the process see the wanted file and can be listed.
 * The other lists files whose names nearly match. Both use error codes instead of exceptions for
 * what the file system refuses.
 */
#include "reading/folders.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace probe {
namespace {

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool deniedError(const std::error_code& error) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

}  // namespace

FolderCheck checkFolder(const std::string& osPath, const std::string& name) {
    FolderCheck check;
    std::error_code error;
    const fs::file_status status = fs::status(fs::u8path(osPath), error);
    // A path that doesn't exist ends here whether or not the library also sets error; without a
    // message the standard one is filled in.
    if (error || !fs::exists(status)) {
        check.state = deniedError(error) ? FolderState::noPermission : FolderState::missing;
        check.reason = error ? error.message() : std::string();
        if (check.reason.empty())
            check.reason = std::make_error_code(std::errc::no_such_file_or_directory).message();
        return check;
    }
    if (!fs::is_directory(status)) {
        check.state = FolderState::notFolder;
        check.reason = std::make_error_code(std::errc::not_a_directory).message();
        return check;
    }
    // A folder that may not be searched hides whether the file is in it.
    if (!name.empty()) {
        (void)fs::status(fs::u8path(osPath) / fs::u8path(name + ".json"), error);
        // Only a denial matters here. A file that is merely absent leaves the folder usable.
        if (deniedError(error)) {
            check.state = FolderState::noPermission;
            check.reason = error.message();
            return check;
        }
    }
    // Opened only to learn whether the folder can be listed, which needs a different permission
    // from reaching a file in it.
    fs::directory_iterator it(fs::u8path(osPath), error);
    if (error) {
        check.state = deniedError(error) ? FolderState::noPermission : FolderState::unreadable;
        check.reason = error.message();
    }
    return check;
}

std::vector<std::string> nearRegistrationFiles(const std::string& osDirectory,
                                               const std::string& name) {
    std::vector<std::string> found;
    const std::string wanted = name + ".json";
    std::error_code error;
    fs::directory_iterator it(fs::u8path(osDirectory), error);
    // A failed increment sets error and ends the loop, keeping the names found so far.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string file = it->path().filename().u8string();
        const std::string key = lowered(file);
        // For the name "a", both "A.json" and "a.json.JSON" are taken, while "a.json" itself is
        // not.
        if (file != wanted && (key == lowered(wanted) || key == lowered(wanted + ".json")))
            found.push_back(file);
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace probe
