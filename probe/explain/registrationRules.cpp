// The rules for the registration file: one that cannot be read, a name
// given with its ".json", the names registered beside it, JSON that is not
// valid and a library member that is missing or misspelt.
#include "explain/explainer.h"
#include "reading/registrationText.h"
#include "reading/registrations.h"

namespace probe {
namespace {

// Returns false and leaves text as it was when the file cannot be read. On success the bytes are
// copied unchanged, so an offset into text is a byte offset into the file.
bool readText(const System& system, const std::string& osPath, std::string& text) {
    std::vector<std::uint8_t> bytes;
    if (!system.readFile(osPath, bytes)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace

// Explains a failed read of the registration file. The cause and the first sentence come from the
// state of the path; what the folder holds beside the file is added last, and only on the machine
// itself, because that needs the disk. A trace alone ends with a note of what was not checked.
void Explainer::registrationFile(const Json& step) {
    out_.facts["file"] = file_;
    // A step that carries no error means that the read itself worked and gave nothing, so the path
    // is not examined and the rule ends here.
    if (!has(step, OVTRELON_TRACE_KEY_ERROR)) {
        out_.cause = "empty registration file";
        add(fileText() +
            " is empty. It must hold a JSON object whose member "
            "\"ovtrelon_lib_win32\" gives the plug-in library's path.");
        return;
    }
    std::string line;
    // From a trace alone the C runtime's error number tells a file that is
    // not there (ENOENT, 2 on every system) from one that cannot be read.
    const PathState state =
        machine_ ? system_.pathState(file_)
                 : (numberOf(step, OVTRELON_TRACE_KEY_SYSTEM_CODE, 0) == 2 ? PathState::missing
                                                                           : PathState::other);
    // From a trace alone the state is either missing or other, so the folder case arises only on
    // the machine. A step without a system code counts as code 0, which is not 2, and so ends in
    // the default case.
    switch (state) {
        case PathState::missing: {
            out_.cause = "no registration file";
            // This must follow the general cause above, because it replaces that cause when the
            // name ends in ".json". Its paragraph is also added before the one built here, which
            // is added after the switch.
            nameWithSuffix();
            line = fileText() + " does not exist";
            // The folder is mentioned only when it is missing too, since then the directory is the
            // thing to correct rather than the file name. A path without a parent gives an empty
            // string and is skipped.
            const std::string folder = system_.parentOf(file_);
            if (machine_ && !folder.empty() && system_.pathState(folder) != PathState::directory)
                line += ", and neither does its folder " + folder;
            line += ".";
            break;
        }
        case PathState::directory:
            out_.cause = "registration is a folder";
            line = file_ + " is a folder, not a registration file.";
            break;
        default:
            out_.cause = "registration file unreadable";
            line = fileText() + " exists but cannot be read.";
            break;
    }
    if (has(step, OVTRELON_TRACE_KEY_ERROR))
        line += " The system says: " + systemText(step, OVTRELON_TRACE_KEY_ERROR);
    add(line);
    const std::string directory = system_.osPath(textOf(step, OVTRELON_TRACE_KEY_DIRECTORY));
    const Json* request = createRequest();
    // Without a traced create request nothing is known about where the directory came from, so it
    // is not called the default one. The sentence below also needs a shared directory step that
    // recorded its directory.
    const bool byDefault = request != nullptr && textOf(*request, OVTRELON_TRACE_KEY_DIRECTORY) ==
                                                     OVTRELON_TRACE_DIRECTORY_DEFAULT;
    const Json* shared = trace_.last(kStepSharedDir);
    if (byDefault && shared != nullptr && has(*shared, OVTRELON_TRACE_KEY_DIR))
        add("That is the default registration directory " + directory +
            ", under the shared directory " + textOf(*shared, OVTRELON_TRACE_KEY_DIR) +
            " read from " +
            system_.registryValueLocation(textOf(*shared, OVTRELON_TRACE_KEY_REGISTRY_ROOT),
                                          textOf(*shared, OVTRELON_TRACE_KEY_KEY),
                                          textOf(*shared, OVTRELON_TRACE_KEY_VALUE_NAME)) +
            ".");
    if (!machine_) {
        needsTheMachine("what the folder " + directory + " holds beside it");
        return;
    }
    // Files with nearly the right name matter only when the right one is absent. If one is found,
    // its cause replaces the one set by nameWithSuffix, so this call has to stay after the switch.
    if (state == PathState::missing) nearRegistration(directory);
    registeredHere(directory);
}

// Gives the name without its ".json" ending, or an empty string when there is no such ending to
// remove. "demo.json" has 9 characters, of which the last 5 match, and gives "demo"; a bare
// ".json" gives an empty string because no name would be left. Callers use the empty result as the
// test for "no ending".
std::string Explainer::withoutSuffix() const {
    const std::string suffix = ".json";
    if (name_.size() <= suffix.size()) return std::string();
    const std::string end = name_.substr(name_.size() - suffix.size());
    return editDistance(end, suffix) == 0 ? name_.substr(0, name_.size() - suffix.size())
                                          : std::string();
}

// Handles a translator named with the file's ending. For the name "demo.json" the manager looks
// for "demo.json.json", so the paragraph suggests "demo" and the cause is replaced to say so.
// Nothing changes when the name has no such ending.
void Explainer::nameWithSuffix() {
    const std::string name = withoutSuffix();
    if (name.empty()) return;
    out_.cause = "no registration file (did you mean " + name + "?)";
    std::string paragraph = "Did you mean " + inQuotes(name) +
                            "? A translator is named without \".json\": the manager adds "
                            "\".json\" to the name " +
                            inQuotes(name_) + " and so looks for " + system_.lastComponent(file_) +
                            ".";
    // The file the user most likely meant stands in the same folder: "demo.json" where
    // "demo.json.json" was looked for. Its existence is stated only after a look at the disk.
    const std::string registered = system_.join(system_.parentOf(file_), name + ".json");
    if (machine_ && system_.pathState(registered) == PathState::file)
        paragraph += " The registration file " + registered + " exists.";
    add(paragraph);
    out_.facts["did_you_mean"] = name;
}

// Lists the registered names closest to the one asked for. An unknown directory, or one that
// cannot be listed, adds nothing; an empty one is reported and leaves an empty array in the facts,
// so the two can be told apart.
void Explainer::registeredHere(const std::string& directory) {
    std::vector<Registration> registrations;
    if (directory.empty() || !listRegistrations(directory, registrations)) return;
    std::vector<std::string> names;
    names.reserve(registrations.size());
    for (const Registration& r : registrations) names.push_back(r.name);
    if (names.empty()) {
        add("Nothing is registered in " + directory + ".");
        out_.facts["registered_here"] = Json::array();
        return;
    }
    // The ending is taken off first, so that a ".json" typed by mistake does not count as a
    // difference from the registered names.
    const std::vector<std::string> closest =
        closestNames(withoutSuffix().empty() ? name_ : withoutSuffix(), names);
    std::string list;
    for (const std::string& n : closest) list += (list.empty() ? "" : ", ") + n;
    // The total is given only when names were left out: with 3 shown of 12, the list ends in "(12
    // in all; --list shows them)".
    if (closest.size() < names.size())
        list += " (" + std::to_string(names.size()) + " in all; --list shows them)";
    add("registered here: " + list);
    out_.facts["registered_here"] = closest;
}

// Combines two sources: the scanner's offset, line, column and error from the trace, and the
// file's text when it can be read here. The text adds the line with its caret, the mistake in
// words and the encoding; without it the trace's numbers have to do.
void Explainer::invalidJson(const Json& step) {
    out_.facts["file"] = file_;
    std::string text;
    const std::size_t offset = std::size_t(numberOf(step, OVTRELON_TRACE_KEY_OFFSET, 0));
    const std::string error = textOf(step, OVTRELON_TRACE_KEY_JPAR_ERROR);
    // A file of another machine is not the one of this name here, if any.
    const bool readable = machine_ && readText(system_, file_, text);
    // A trailing comma is shown where it stands, not at the bracket after
    // it where the scanner stopped.
    const std::size_t shown = readable ? mistakeOffset(text, offset, error) : offset;
    const JsonErrorPlace place = readable ? locateJsonError(text, shown) : JsonErrorPlace{};
    const bool moved = shown != offset && place.known;
    const std::int64_t lineNumber =
        moved ? std::int64_t(place.line)
              : numberOf(step, OVTRELON_TRACE_KEY_LINE, std::int64_t(place.line));
    const std::int64_t columnNumber =
        moved ? std::int64_t(place.column)
              : numberOf(step, OVTRELON_TRACE_KEY_COLUMN, std::int64_t(place.column));
    const std::string line = std::to_string(lineNumber);
    const std::string column = std::to_string(columnNumber);
    const std::string encoding = readable ? wideEncoding(text) : std::string();
    // A wrong encoding outranks the line and column, which say little about such a file. Only the
    // first word of the encoding goes into the cause; if it has no space, the whole text is taken.
    out_.cause =
        encoding.empty()
            ? "registration not valid JSON (line " + line + ", column " + column + ")"
            : "registration saved as " + encoding.substr(0, encoding.find(' ')) + ", not UTF-8";
    out_.facts["line"] = lineNumber;
    out_.facts["column"] = columnNumber;
    // This is the offset shown to the user, which differs from the scanner's when the place was
    // moved.
    out_.facts["offset"] = shown;
    out_.facts["jpar_error"] = error;
    std::string where = "line " + line + ", column " + column;
    if (place.atEnd) where = "the end of the text (" + where + ")";
    // Takes the scanner's offset, not the moved one, because it goes with the scanner's error. An
    // empty result falls back to the general words for that error below.
    const std::string mistake = place.known ? jsonMistake(text, offset, error) : "";
    std::string paragraph = fileText() + " is not valid JSON: at " + where + ", " +
                            (mistake.empty() ? std::string(jsonErrorInWords(error)) : mistake);
    if (!encoding.empty()) {
        // Shown as bytes of UTF-8, the line would be unreadable.
        paragraph += ".";
        out_.facts["encoding"] = encoding;
    } else if (place.known) {
        paragraph += ":\n" + place.lineText + "\n" + place.caret;
        out_.facts["source_line"] = place.lineText;
        out_.facts["caret"] = place.caret;
    } else if (machine_) {
        paragraph += ". (The probe cannot read the file now to show the place.)";
    } else {
        paragraph += ".";
    }
    if (!mistake.empty()) out_.facts["mistake"] = mistake;
    add(paragraph);
    if (!machine_)
        needsTheMachine(
            "the line itself and the mistake it holds, which need the file; for a "
            "trailing comma the trace gives the place of the bracket after it");
}

// Explains why no library path was found by reading the file again. The general wording stays when
// there is no file to read here or its text does not parse. Otherwise the cases run from the
// outside in: the top level is no object, the member is absent, the member has an unusable value.
void Explainer::missingLibraryMember() {
    out_.cause = "no library path in the registration";
    out_.facts["file"] = file_;
    std::string text;
    std::optional<Json> registration;
    if (machine_ && readText(system_, file_, text)) registration = parseDescription(text);
    std::string why = "does not say which library to load";
    if (registration && !registration->is_object()) {
        why = "holds " + std::string(registration->type_name()) +
              " at its top level, where an object is expected";
    } else if (registration && !registration->contains(kLibraryMember)) {
        why =
            "has no top-level member \"ovtrelon_lib_win32\" (members inside nested objects "
            "do not count)";
        std::vector<std::string> names;
        for (const auto& member : registration->items()) names.push_back(member.key());
        // Only the top-level names are compared, in line with the sentence above that nested
        // members do not count.
        const std::string near = nearLibraryMember(names);
        if (!near.empty()) {
            why += ". It has a member " + inQuotes(near) + ": did you mean " +
                   inQuotes(kLibraryMember) + "? Member names are compared exactly, case included";
            out_.cause += " (did you mean \"ovtrelon_lib_win32\" for " + inQuotes(near) + "?)";
            out_.facts["did_you_mean"] = kLibraryMember;
            out_.facts["near_member"] = near;
        }
    } else if (registration) {
        // The lookup relies on the branches before it: the value is an object and the member
        // exists. A string is described as empty without a look at its content, so this rule must
        // run only after a registration that gave no path.
        const Json& value = (*registration)[kLibraryMember];
        why = value.is_string() ? "has an empty \"ovtrelon_lib_win32\""
                                : "has an \"ovtrelon_lib_win32\" that is " +
                                      std::string(value.type_name()) + ", not a string";
    }
    add(fileText() + " " + why +
        ". It must hold a non-empty string with the plug-in library's path.");
    if (!machine_) needsTheMachine("which members the file has instead, which needs the file");
}

}  // namespace probe
