/*
 * Works out, in three steps that share no state, which library a translator's registration names.
 * locateRegistration builds the path of the registration file, libraryMember takes the library
 * path from that file's text, and expandLibraryPath replaces the variables in it. None of them
 * opens the file, and lookups of registry values and system folders go through the System passed
 * in. A failure comes back in the result: an empty path beside its registry read, a nullopt, or an
 * Expansion outcome with the uses met so far.
 */
#include "registration.h"

#include <nlohmann/json.hpp>

namespace probe {

const char* const installerKey = "SOFTWARE\\Orvane\\Common\\Installer";
const char* const sharedDirValue = "OVSHAREDDIR";
const char* const libraryMemberName = "ovtrelon_lib_win32";

namespace {

// Ends expansions that would go on for ever: when self holds "$self\", each replacement makes
// "$self\demo.dll" one character longer.
constexpr unsigned maxReplacements = 256;
constexpr std::size_t maxPathBytes = 32767;

bool isTrimmedSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Finds the first top-level member named libraryMemberName and keeps its
// value when it is a string.
class LibraryMemberFinder : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<std::string> result;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t& text) override {
        if (expectValue_ && depth_ == 1) result = text;
        return value();
    }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return --depth_, true; }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return --depth_, true; }
    bool key(string_t& name) override {
        // seen_ stays set after the member's value, so a later duplicate is ignored even when the
        // first was no string: 5 and then "second" gives nullopt.
        if (depth_ == 1 && !seen_ && name == libraryMemberName) seen_ = expectValue_ = true;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool value() {
        if (depth_ == 1) expectValue_ = false;
        return true;
    }
    bool open() {
        // The container is itself the member's value, so this must run before the depth grows.
        // Otherwise expectValue_ would stay set and a later top-level string would be taken as the
        // library path.
        value();
        ++depth_;
        return true;
    }

    int depth_ = 0;
    bool seen_ = false;
    bool expectValue_ = false;
};

}  // namespace

std::string pluginKey(const std::string& name) {
    return "SOFTWARE\\Orvane\\OV-Trelon\\plugins\\" + name;
}

std::string trimFolder(std::string text) {
    while (!text.empty() &&
           (isTrimmedSpace(text.back()) || text.back() == '\0' || text.back() == '\\'))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && isTrimmedSpace(text[start])) ++start;
    return text.substr(start);
}

RegistrationLocation locateRegistration(const System& system, const std::string& name,
                                        const std::optional<std::string>& directory) {
    RegistrationLocation location;
    if (directory) {
        location.path = *directory + "\\" + name + ".json";
        return location;
    }
    location.inDefaultDirectory = true;
    location.sharedDir = system.readRegistry(installerKey, sharedDirValue);
    if (location.sharedDir.result == RegistryRead::found)
        location.path =
            trimFolder(location.sharedDir.text) + "\\ovtrelon\\plugins\\" + name + ".json";
    return location;
}

std::optional<std::string> libraryMember(const std::string& registrationText) {
    LibraryMemberFinder finder;
    // An error after the member still gives nullopt, although the finder already holds its text.
    if (!nlohmann::json::sax_parse(registrationText, &finder)) return std::nullopt;
    return finder.result;
}

Expansion expandLibraryPath(const System& system, const std::string& name, std::string path) {
    Expansion expansion;
    // Runs once, before any replacement, so slashes that a variable's value brings in stay as they
    // are.
    for (char& c : path)
        if (c == '/') c = '\\';
    for (unsigned replacements = 0;; ++replacements) {
        // Copied before the checks, so that a failed expansion returns the path with the
        // unreplaced variable still in it.
        expansion.path = path;
        const std::size_t dollar = path.find('$');
        if (dollar == std::string::npos) return expansion;
        if (replacements == maxReplacements || path.size() > maxPathBytes) {
            expansion.outcome = Expansion::tooDeep;
            return expansion;
        }
        const std::size_t backslash = path.find('\\', dollar);
        if (backslash == std::string::npos) {
            expansion.outcome = Expansion::noBackslash;
            return expansion;
        }
        VariableUse use;
        use.name = path.substr(dollar + 1, backslash - dollar - 1);
        std::string value;
        if (use.name == "_ovShared32Dir" || use.name == "_ovSharedDir") {
            use.builtIn = true;
            use.key = installerKey;
            use.value = sharedDirValue;
        } else if (use.name == "_commonAppDataDir") {
            use.builtIn = true;
            value = trimFolder(system.commonAppDataDir()) + "\\Orvane";
        } else if (use.name == "_tempDir") {
            use.builtIn = true;
            value = trimFolder(system.tempDir());
        } else {
            use.key = pluginKey(name);
            use.value = use.name;
        }
        if (!use.key.empty()) {
            use.read = system.readRegistry(use.key, use.value);
            if (use.read.result != RegistryRead::found) {
                expansion.uses.push_back(use);
                expansion.outcome = Expansion::registryFailure;
                return expansion;
            }
            // Only the built-in folder is trimmed. A translator's own variable goes in as stored:
            // "C:\lib\" would turn "$libDir\demo.dll" into "C:\lib\\demo.dll".
            value = use.builtIn ? trimFolder(use.read.text) : use.read.text;
        }
        expansion.uses.push_back(use);
        // The backslash that ended the name stays, and the next search starts from the front, so
        // variables inside the value are replaced too. In "$a\$b\demo.dll" positions 0 and 1 give
        // way to "A", leaving "A\$b\demo.dll".
        path.replace(dollar, backslash - dollar, value);
    }
}

}  // namespace probe
