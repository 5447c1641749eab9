/*
 * Turns the description of a failed creation into paragraphs of plain text. explainFailure
 * compares the component and the messages in the description with known texts, and the first match
 * decides which helper adds to the list of lines. The helpers for registry, file and symbol
 * failures look again at the system as it is now, by way of locateRegistration and
 * expandLibraryPath, so their answer can differ from what the manager met. Those for bad JSON, a
 * missing member and a bad path work from the text in the description.
 */
#include "explain.h"

#include "libraryCheck.h"
#include "registration.h"

namespace probe {
namespace {

using json = Description;

constexpr std::size_t maxShownLine = 100;
constexpr std::size_t shownContext = 40;

// Gives an empty string for a missing member, one of another type, or a value that is no object,
// so callers can compare texts without checks of their own.
std::string textMember(const json& object, const char* key) {
    if (!object.is_object()) return std::string();
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The reference points into object or at the static empty object, never at a temporary; it is good
// as long as object lives.
const json& objectMember(const json& object, const char* key) {
    static const json none = json::object();
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : none;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

bool isContinuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t sequenceLength(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    // 0xc0 and 0xc1 could only begin overlong forms and bytes from 0xf5 lie past U+10FFFF, so like
    // a stray continuation byte they get 0.
    std::size_t length = c >= 0xc2 && c <= 0xdf   ? 2
                         : c >= 0xe0 && c <= 0xef ? 3
                         : c >= 0xf0 && c <= 0xf4 ? 4
                                                  : 0;
    // The size test must come before the loop, which reads up to length bytes from i.
    if (length == 0 || i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if (!isContinuation(byte(i + k))) return 0;
    const unsigned char second = byte(i + 1);
    // The second byte has tighter limits after four lead bytes: 0xe0 and 0xf0 would otherwise
    // allow overlong forms, 0xed the surrogates (ed a0 80 would be U+D800) and 0xf4 values above
    // U+10FFFF.
    if ((c == 0xe0 && second < 0xa0) || (c == 0xed && second > 0x9f) ||
        (c == 0xf0 && second < 0x90) || (c == 0xf4 && second > 0x8f))
        return 0;
    return length;
}

// Each bad byte becomes the three bytes of U+FFFD, so the result can be longer than the text, and
// offsets into one do not fit the other.
std::string validUtf8(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) {
            result += "\xef\xbf\xbd";
            // Moves on by one byte only, so that a good character after a broken one survives: e2
            // 82 41 gives two U+FFFD and then A.
            ++i;
        } else {
            result.append(text, i, length);
            i += length;
        }
    }
    return result;
}

// The name must match a table entry exactly. Any other name, the empty one included, gets the
// general sentence, so the result is never null.
const char* jsonErrorInWords(const std::string& name) {
    struct Words {
        const char* name;
        const char* words;
    };
    static const Words table[] = {
        {"jpar_errorValueExpected", "a value is expected here"},
        {"jpar_errorDoubleQuoteExpected",
         "a double quote is expected here: a string or member name must start with one, a "
         "string must be closed before the end of the text and may hold no control "
         "character, and here no value of any kind begins"},
        {"jpar_errorCurlyBracketExpected", "an object is not closed with \"}\""},
        {"jpar_errorSquareBracketExpected", "an array is not closed with \"]\""},
        {"jpar_errorColonExpected", "a colon is expected after the member name"},
        {"jpar_errorCommaExpected", "a comma or the closing bracket is expected here"},
        {"jpar_errorInvalidStringSequence",
         "a backslash in a string begins no valid escape (\\u needs four hexadecimal digits)"},
        {"jpar_errorTrailingComma", "a comma is followed by the closing bracket"},
        {"jpar_errorTrailingChar", "more text follows the end of the JSON value"},
    };
    for (const Words& entry : table)
        if (name == entry.name) return entry.words;
    return "the text is not valid JSON";
}

std::string registrationFileText(const System& system, const RegistrationLocation& location) {
    if (location.path.empty()) return "The registration file";
    return "The registration file " + system.osPath(location.path);
}

// Places the error in the text that the description carries, not in the file as it is now;
// locateRegistration supplies only the file's name.
void explainInvalidJson(const System& system, const ProbeRequest& request, const json& debug,
                        std::vector<std::string>& lines) {
    const std::string text = textMember(debug, "json");
    const JsonErrorPlace place = locateJsonError(text, textMember(debug, "error_pos"));
    const std::string file =
        registrationFileText(system, locateRegistration(system, request.name, request.directory));
    if (!place.known) {
        lines.push_back(file + " is not valid JSON; the probe cannot place the error.");
        return;
    }
    std::string where =
        "line " + std::to_string(place.line) + ", column " + std::to_string(place.column);
    if (place.atEnd) where = "the end of the text (" + where + ")";
    lines.push_back(file + " is not valid JSON: at " + where + ", " +
                    jsonErrorInWords(textMember(debug, "jpar_error")) + ":\n" + place.lineText +
                    "\n" + place.caret);
    // A parser that rejects the mark stops at the very first byte, so the hint is given only for
    // an error at offset 0.
    if (place.offset == 0 && text.compare(0, 3, "\xef\xbb\xbf") == 0)
        lines.push_back(
            "The file starts with a UTF-8 byte-order mark; registration files must not have one. "
            "Save it as UTF-8 without a byte-order mark.");
}

// Narrows the reason down in order: the top level is no object, the member is absent, the member
// is of no use. If the registration text does not parse, the general wording set first remains. A
// text of [] gives "holds array at its top level".
void explainMissingKey(const json& debug, std::vector<std::string>& lines) {
    const std::optional<json> registration =
        parseDescription(textMember(debug, "registrationInfo"));
    std::string why = "does not say which library to load";
    if (registration && !registration->is_object()) {
        why = "holds " + std::string(registration->type_name()) +
              " at its top level, where an object is expected";
    } else if (registration && !registration->contains("ovtrelon_lib_win32")) {
        why =
            "has no top-level member \"ovtrelon_lib_win32\" (members inside nested objects "
            "do not count)";
    } else if (registration) {
        const json& value = (*registration)["ovtrelon_lib_win32"];
        why = value.is_string() ? "has an empty \"ovtrelon_lib_win32\""
                                : "has an \"ovtrelon_lib_win32\" that is " +
                                      std::string(value.type_name()) + ", not a string";
    }
    lines.push_back("The registration " + why +
                    ". It must hold a non-empty string with the plug-in library's path.");
}

// The caret goes under the first dollar sign, counted in bytes: in C:\$x that is offset 3, so
// three spaces stand before it.
void explainBadPath(const json& debug, std::vector<std::string>& lines) {
    const std::string path = textMember(debug, "dllPath");
    const std::size_t dollar = path.find('$');
    std::string line = "The library path " + quoted(path) +
                       " holds a \"$\" with no backslash after it. A path variable is written "
                       "as a dollar sign, its name and a backslash, as in $_ovSharedDir\\.";
    if (dollar != std::string::npos) line += "\n" + path + "\n" + std::string(dollar, ' ') + "^";
    lines.push_back(line);
}

// Returns a phrase to follow "for" in explainRegistry's sentence. A null use means the shared
// directory, and then rawPath and file are not read.
std::string readPurpose(const ProbeRequest& request, const VariableUse* use,
                        const std::string& rawPath, const std::string& file) {
    if (use == nullptr)
        return "the shared directory, because no registration directory was given and the "
               "default one lies under it";
    return "the path variable $" + use->name + "\\ in the library path " + quoted(rawPath) +
           " of " + file +
           (use->builtIn ? ""
                         : ", a variable of the translator " + quoted(request.name) + " itself");
}

// Adds two paragraphs, the failed read and the command that sets the value, or a single one when
// the file, its library path or a failing read cannot be found.
void explainRegistry(const System& system, const ProbeRequest& request,
                     std::vector<std::string>& lines) {
    // Retrace the manager's registry reads in its order and find the first
    // one that fails now.
    const RegistrationLocation location =
        locateRegistration(system, request.name, request.directory);
    std::string key, value, purpose, rawPath;
    RegistryRead read;
    // The shared directory comes first because the default registration directory lies under it.
    if (location.inDefaultDirectory && location.sharedDir.result != RegistryRead::found) {
        key = installerKey;
        value = sharedDirValue;
        read = location.sharedDir;
        purpose = readPurpose(request, nullptr, rawPath, std::string());
    } else {
        const std::string file = system.osPath(location.path);
        std::vector<std::uint8_t> bytes;
        if (!system.readFile(file, bytes)) {
            lines.push_back("The probe cannot read the registration file " + file +
                            " to see which registry values its library path needs.");
            return;
        }
        const std::optional<std::string> raw =
            libraryMember(std::string(bytes.begin(), bytes.end()));
        if (!raw) {
            lines.push_back("The probe cannot read the library path of " + file + ".");
            return;
        }
        rawPath = *raw;
        const Expansion expansion = expandLibraryPath(system, request.name, rawPath);
        if (expansion.outcome != Expansion::registryFailure) {
            lines.push_back("The probe can read every registry value that " + file +
                            " needs now; one may have been set after the manager looked.");
            return;
        }
        // Relies on expandLibraryPath stopping at the failed variable with its use recorded last;
        // back() needs at least one use.
        const VariableUse& use = expansion.uses.back();
        key = use.key;
        value = use.value;
        read = use.read;
        purpose = readPurpose(request, &use, rawPath, file);
    }
    const std::string location_ = system.registryValueLocation(key, value);
    std::string answer;
    switch (read.result) {
        case RegistryRead::keyMissing:
            answer = "That key does not exist.";
            break;
        case RegistryRead::valueMissing:
            answer = "The key exists, but the value does not.";
            break;
        default:
            answer = "The value exists, but it cannot be read (access denied).";
            break;
    }
    lines.push_back("The manager reads " + location_ + " for " + purpose + ". " + answer);
    lines.push_back("An administrator sets it with:\n" +
                    system.registrySetCommand(key, value, "FOLDER"));
}

void explainUnreadableRegistration(const System& system, const ProbeRequest& request,
                                   std::vector<std::string>& lines) {
    const RegistrationLocation location =
        locateRegistration(system, request.name, request.directory);
    // With no path there is nothing to check, and the list stays as it was.
    if (location.path.empty()) return;
    const std::string file = system.osPath(location.path);
    std::string line;
    switch (system.pathState(file)) {
        case PathState::missing: {
            line = "The registration file " + file + " does not exist";
            const std::string folder = system.parentOf(file);
            // The folder is mentioned only when it is no directory either, which points to a wrong
            // directory rather than a wrong name.
            if (!folder.empty() && system.pathState(folder) != PathState::directory)
                line += ", and neither does its folder " + folder;
            line += ".";
            // In the default directory the path came from the registry, not from the request, so
            // the text tells which value it was built from.
            if (location.inDefaultDirectory)
                line += " That is the default registration directory: the shared directory " +
                        trimFolder(location.sharedDir.text) + ", read from " +
                        system.registryValueLocation(installerKey, sharedDirValue) +
                        ", followed by \\ovtrelon\\plugins.";
            break;
        }
        case PathState::directory:
            line = file + " is a folder, not a registration file.";
            break;
        default:
            line = "The registration file " + file + " exists but cannot be read.";
            break;
    }
    lines.push_back(line);
}

// Follows the registration to its library again: locate the file, read its library member, expand
// the variables. Only a complete expansion gives a path whose exports can be listed; if a step
// before that fails, one paragraph says so.
void explainMissingSymbol(const System& system, const ProbeRequest& request,
                          std::vector<std::string>& lines) {
    const RegistrationLocation location =
        locateRegistration(system, request.name, request.directory);
    const std::string file = system.osPath(location.path);
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> raw;
    if (!location.path.empty() && system.readFile(file, bytes))
        raw = libraryMember(std::string(bytes.begin(), bytes.end()));
    const Expansion expansion = raw ? expandLibraryPath(system, request.name, *raw) : Expansion{};
    if (!raw || expansion.outcome != Expansion::complete) {
        lines.push_back(
            "The probe cannot work out from the registration which library was "
            "loaded, so it cannot list what the library exports.");
        return;
    }
    for (const std::string& line : explainMissingEntryPoint(system, expansion.path))
        lines.push_back(line);
}

}  // namespace

JsonErrorPlace locateJsonError(const std::string& text, const std::string& rest) {
    JsonErrorPlace place;
    // The size test must stand first, or the subtraction after it would wrap. If rest is no tail
    // of text, place goes back with known still false.
    if (rest.size() > text.size() || text.compare(text.size() - rest.size(), rest.size(), rest))
        return place;
    place.known = true;
    place.offset = text.size() - rest.size();
    place.atEnd = rest.empty();
    // Searching from the byte before the error keeps an error on a line break in the line that it
    // ends.
    const std::size_t lineStart =
        place.offset == 0 ? 0 : text.rfind('\n', place.offset - 1) + 1;  // npos + 1 == 0
    std::size_t lineEnd = text.find('\n', place.offset);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    // Drops the carriage return of a Windows line end, but only when it lies at or after the
    // error, so lineEnd never falls below the offset.
    if (lineEnd > lineStart && lineEnd > place.offset && text[lineEnd - 1] == '\r') --lineEnd;
    place.line = 1;
    for (std::size_t i = 0; i < lineStart; ++i) place.line += text[i] == '\n';
    place.column = place.offset - lineStart + 1;

    // Show a window around the error when the line is long, cut at
    // character boundaries.
    std::size_t from = lineStart, to = lineEnd;
    if (to - from > maxShownLine) {
        // An error at offset 150 of a single 300-byte line shows bytes 110 to 189; at offset 20 it
        // shows 0 to 59, and at 290 it shows 250 to 299.
        from = place.offset > lineStart + shownContext ? place.offset - shownContext : lineStart;
        to = std::min(lineEnd, std::max(place.offset, from) + shownContext);
        while (from > lineStart && isContinuation(static_cast<unsigned char>(text[from]))) --from;
        while (to < lineEnd && isContinuation(static_cast<unsigned char>(text[to]))) ++to;
    }
    const std::string prefix = from > lineStart ? "..." : "";
    place.lineText = prefix + text.substr(from, to - from) + (to < lineEnd ? "..." : "");
    place.caret = std::string(prefix.size(), ' ');
    // Copies tabs and writes one blank for each other character, not byte, so that the caret lines
    // up however wide a tab is shown.
    for (std::size_t i = from; i < place.offset && i < to; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t')
            place.caret += '\t';
        else if (!isContinuation(c))
            place.caret += ' ';
    }
    place.caret += '^';
    return place;
}

std::optional<json> parseDescription(const std::string& text) {
    // Bad bytes are replaced first because the parser rejects text that is not UTF-8. The false
    // makes a syntax error come back as a discarded value instead of an exception.
    json parsed = json::parse(validUtf8(text), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// The order of the tests matters: the first match wins, and the manager's messages count only when
// the component is ovtrelon. A description that is no object has no component and so takes the
// first branch. When no test matches, the list comes back empty.
std::vector<std::string> explainFailure(const System& system, const ProbeRequest& request,
                                        const json& description) {
    std::vector<std::string> lines;
    const json& manager = objectMember(description, "ovtrelon_debug");
    const json& loader = objectMember(description, "ovdynlib_debug");
    const json& host = objectMember(description, "ovhosk_debug");
    const std::string message = textMember(manager, "ovtrelondll");
    const std::string loaderMessage = textMember(loader, "debug");
    const std::string hostMessage = textMember(host, "desc");

    if (textMember(description, "component") != "ovtrelon") {
        lines.push_back(
            "This failure was reported by the plug-in itself, not by the manager: the plug-in "
            "loaded and its entry point refused. Its maker can say what the description means.");
    } else if (message == "registration info json invalid") {
        explainInvalidJson(system, request, manager, lines);
    } else if (message == "registration info file empty") {
        lines.push_back("The registration file " + system.osPath(textMember(manager, "file")) +
                        " is empty. It must hold a JSON object whose member "
                        "\"ovtrelon_lib_win32\" gives the plug-in library's path.");
    } else if (message == "could not get key from registrationInfo") {
        explainMissingKey(manager, lines);
    } else if (message == "plugin dll path invalid") {
        explainBadPath(manager, lines);
    } else if (loaderMessage == "failed to ovdynlib_load library") {
        const std::string systemMessage =
            textMember(objectMember(description, "internal_error"), "string");
        lines = explainLibraryLoad(system, textMember(loader, "path"), systemMessage);
    } else if (loaderMessage == "failed to get symbol") {
        explainMissingSymbol(system, request, lines);
    } else if (hostMessage == "RegOpenKeyEx failed" || hostMessage == "RegQueryValue failed") {
        explainRegistry(system, request, lines);
    } else if (description.contains("std_exception_what") &&
               textMember(description, "error_constant") == "ovplexerr_resourceNotFound") {
        explainUnreadableRegistration(system, request, lines);
    }
    return lines;
}

}  // namespace probe
