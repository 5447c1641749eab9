// The rules for the registration path: each folder of
// OVTRELON_REGISTRATION_PATH that a request without a directory searched,
// and why it did not hold the registration, or why the manager ignored the
// variable; and files beside a registration that were meant to be it.
#include "explain/explainer.h"
#include "reading/folders.h"
#include "reading/registrationPath.h"

namespace probe {
namespace {

#if defined(_WIN32)
// The separator of this system splits the variable; the other one is looked for only to recognise
// a list written for the other kind of system.
const char kSeparator = ';';
const char kOtherSeparator = ':';
#else
const char kSeparator = ':';
const char kOtherSeparator = ';';
#endif

// True when the folder as written holds the separator of the other kind of
// system: the variable was written for it, and the manager took the whole
// list as one folder.
bool holdsOtherSeparator(const std::string& directory) {
#if defined(_WIN32)
    // A drive's colon stands second, or after the prefix \\?\.
    const std::size_t from = directory.compare(0, 4, "\\\\?\\") == 0 ? 6 : 2;
    // The search starts behind the drive's own colon: "C:\one" has none after index 2, while
    // "C:\one:C:\two" has one at index 6. With the four-character prefix the drive's colon stands
    // at index 5, hence the start at 6.
    return directory.find(kOtherSeparator, from) != std::string::npos;
#else
    // No drive letters are expected here, so a semicolon anywhere in the folder counts.
    return directory.find(kOtherSeparator) != std::string::npos;
#endif
}

std::string quotedChar(char c) { return std::string("\"") + c + "\""; }

}  // namespace

// Closes a rule that ran from a trace alone. The argument must be a phrase that completes the
// sentence, such as "which members the file has instead", without a full stop.
void Explainer::needsTheMachine(const std::string& checks) {
    add("Not checked, because it needs the machine itself: " + checks +
        ". Run ovtrelon-probe there to have it checked.");
}

// Reports each file in the directory whose name nearly matches the registration's, with the new
// name it needs. It does nothing without the machine, an directory or a near file, and then leaves
// the cause as it was.
void Explainer::nearRegistration(const std::string& directory) {
    if (directory.empty() || !machine_) return;
    const std::vector<std::string> near = nearRegistrationFiles(directory, name_);
    if (near.empty()) return;
    const std::string wanted = name_ + ".json";
    for (const std::string& file : near) {
        // The length tells the two kinds apart: for "demo.json" (9 characters) the doubled
        // "demo.json.json" has 14, which is 5 more, whereas a name that differs in case has the
        // same length.
        const bool twice = file.size() == wanted.size() + 5;
        add(system_.join(directory, file) + " is there, but the manager looks for " + wanted +
            (twice ? ": that file's name ends in \".json\" twice (an editor that hides known "
                     "endings adds its own). Rename it " +
                         wanted + "."
                   : ": the names differ in case, and names are compared exactly here. "
                     "Rename it " +
                         wanted + "."));
    }
    // The cause names the first file only, while the facts hold them all. searchMiss looks for the
    // words " is there instead)" in the cause, so the wording must change in both places together.
    out_.cause = "no registration file (" + near.front() + " is there instead)";
    out_.facts["near_files"] = near;
}

// Gives the reason why one searched folder did not serve, or an empty string when a trace alone
// cannot tell. The checks on the folder as written come first because they need no disk and
// explain more than "no such folder" would. It can also set the cause, so it is more than a
// lookup.
std::string Explainer::searchMiss(const std::string& directory) {
    const std::string wanted = name_ + ".json";
    if (!directory.empty() && directory[0] == '~')
        return "\"~\" is not expanded: the manager takes the folder as written, so write the "
               "home folder out in full";
    if (holdsOtherSeparator(directory))
        return "it holds " + quotedChar(kOtherSeparator) +
               ", which separates folders on another system: the manager took the whole "
               "list as one folder. Separate the folders with " +
               quotedChar(kSeparator) + " here";
    if (!machine_) return std::string();
    const FolderCheck check = checkFolder(system_.osPath(directory), name_);
    switch (check.state) {
        case FolderState::missing:
            return "no such folder";
        case FolderState::notFolder: {
            const std::string osDirectory = system_.osPath(directory);
            const std::string last = system_.lastComponent(osDirectory);
            // At least one character must stand before the ending, so a path whose last part is
            // just ".json" gets the plain answer below. The comparison is exact in case.
            if (last.size() > 5 && last.compare(last.size() - 5, 5, ".json") == 0)
                return "that is a file, not a folder: the variable must name the folder that "
                       "holds the registration, " +
                       system_.parentOf(osDirectory) + ", rather than the file";
            return "that is a file, not a folder";
        }
        case FolderState::noPermission:
            return "no permission to look into it (the system says: " + check.reason + ")";
        case FolderState::unreadable:
            return "it cannot be read (the system says: " + check.reason + ")";
        // The folder can be looked into, so the reason must lie in what it holds, which is
        // examined after the switch.
        case FolderState::folder:
            break;
    }
    // With several near files only the first is reported. The cause is set only if no near file
    // was named in it before, so the first folder with such a file decides it.
    const std::vector<std::string> near = nearRegistrationFiles(system_.osPath(directory), name_);
    if (!near.empty()) {
        const bool twice = near.front().size() == wanted.size() + 5;
        // The file meant as the registration is the cause, whatever else
        // failed after the search (the default directory as well).
        if (out_.cause.find(" is there instead)") == std::string::npos)
            out_.cause = "no registration file (" + near.front() + " is there instead)";
        return "it holds " + near.front() +
               (twice ? ", whose name ends in \".json\" twice: rename it " + wanted
                      : ", whose name differs in case: rename it " + wanted);
    }
    return "the folder holds no " + wanted;
}

// Explains what the registration path variable had to do with the failure. An ignored variable is
// reported whatever step failed; a search is reported only if no folder held the registration and
// the failure followed from that. It reads out_.failedStep, which must therefore be set
// beforehand.
void Explainer::registrationSearch() {
    const std::vector<const Json*> steps = trace_.all(OVTRELON_TRACE_STEP_REGISTRATION_SEARCH);
    if (steps.empty()) return;
    // The first step alone decides whether the variable was ignored; a step that does not say so
    // counts as searched.
    if (truthOf(*steps.front(), OVTRELON_TRACE_KEY_IGNORED, false)) {
        std::string paragraph = std::string(OVTRELON_REGISTRATION_PATH_VARIABLE) + " is set (to " +
                                inQuotes(textOf(*steps.front(), OVTRELON_TRACE_KEY_VALUE)) +
                                "), but " + kIgnoredReason + ", so its folders were not searched.";
#if defined(_WIN32)
        paragraph +=
            " Under Wine every process counts as elevated, so there the variable "
            "never applies: give the directory to the host instead.";
#endif
        add(paragraph);
        out_.facts["registration_path_ignored"] = textOf(*steps.front(), OVTRELON_TRACE_KEY_REASON);
        return;
    }
    // Only a search that found nothing explains a missing registration.
    for (const Json* step : steps)
        if (truthOf(*step, OVTRELON_TRACE_KEY_FOUND, false)) return;
    // A failure at any other step is not explained by a registration that was not found, so the
    // list of folders would only distract.
    const std::string failedStep = out_.failedStep;
    if (failedStep != kStepRegistrationFile && failedStep != kStepSharedDir) return;
    std::string paragraph = "The manager first searched the folders of " +
                            std::string(OVTRELON_REGISTRATION_PATH_VARIABLE) + ", and none held " +
                            name_ + ".json:";
    Json searched = Json::array();
    for (const Json* step : steps) {
        const std::string directory = textOf(*step, OVTRELON_TRACE_KEY_DIRECTORY);
        // The call may change the cause as well as give the reason, so the order of the steps
        // matters: the folder searched first has the first say.
        const std::string why = searchMiss(directory);
        paragraph += "\n" + system_.osPath(directory) + (why.empty() ? "" : ": " + why);
        // The facts keep the folder as it was written, while the paragraph shows it as a path of
        // the system. An empty reason is kept too, so each searched folder has an entry.
        searched.push_back({{"directory", directory}, {"why", why}});
    }
    add(paragraph);
    out_.facts["registration_search"] = searched;
    if (!machine_) needsTheMachine("whether each of these folders exists and what it holds");
}

}  // namespace probe
