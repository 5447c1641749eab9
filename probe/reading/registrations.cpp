/*
 * Lists the .json files of a directory as registrations, judges each by its content, and finds
 * names that resemble a given one. listRegistrations passes each file to readRegistration, which
 * fills in either the library or a problem in words, so a broken file is still listed. When the
 * library member is missing, nearLibraryMember looks for a misspelt one among the top-level names.
 * It shares editDistance with closestNames, which ranks candidates for a name.
 */
#include "reading/registrations.h"

#include "json/jpar.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

namespace probe {

const char* const kLibraryMember = "ovtrelon_lib_win32";

namespace {
const char* const kSuffix = ".json";

// The file's bytes followed by one zero byte, as the manager holds them; read
// with the size known first, so that nothing more than the file is held.
bool readWhole(const std::string& file, std::vector<char>& text) {
    std::ifstream in(fs::u8path(file), std::ios::binary);
    if (!in || !in.seekg(0, std::ios::end)) return false;
    const std::streamoff size = in.tellg();
    if (size < 0 || !in.seekg(0, std::ios::beg)) return false;
    try {
        // The extra byte is the closing zero that the scanner functions rely on. An empty file
        // therefore gives a vector of size 1, which readRegistration tests for.
        text.assign(static_cast<std::size_t>(size) + 1, '\0');
    } catch (const std::bad_alloc&) {
        // A file too large for memory is reported like any unreadable one instead of ending the
        // listing.
        return false;
    }
    return bool(in.read(text.data(), size));
}

// The names of the members of the top-level object of a text that the
// scanner accepts, decoded; none when it holds no object.
std::vector<std::string> topLevelNames(const char* text) {
    std::vector<std::string> names;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p != '{') return names;
    ++p;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    // Needs text that jpar_validate has accepted; the loop itself checks no commas or brackets. It
    // ends when no further quoted name follows.
    while (p != nullptr && *p == '"') {
        jpar_ValueInfo name{};
        const char* value = jpar_parseMemberName(p, &name);
        if (value == nullptr) break;
        std::vector<char> decoded(std::size_t{name.length} + 1, '\0');
        jpar_decodeString(name.start, name.length, decoded.data());
        // Building the string from a pointer cuts the name at an escaped zero, as happens to the
        // library's value below.
        names.emplace_back(decoded.data());
        jpar_ValueInfo member{};
        p = jpar_parseMemberValue(value, &member);
    }
    return names;
}

// Judges the registration with the manager's own checks: the scanner on the
// text up to its first zero byte, then the first top-level member of the
// library's name, a non-empty string decoded up to an escaped zero.
void readRegistration(Registration& registration) {
    std::vector<char> text;
    if (!readWhole(registration.file, text)) {
        registration.problem = "cannot be read";
        return;
    }
    if (text.size() == 1) {
        registration.problem = "empty file";
        return;
    }
    jpar_ErrorInfo error{nullptr, jpar_errorNone};
    if (!jpar_validate(text.data(), &error)) {
        registration.problem = "not valid JSON";
        return;
    }
    const char* value = jpar_findMember(text.data(), kLibraryMember);
    // Starts at 0, so a count of 0 afterwards covers three cases: the member is missing, is an
    // empty string, or is no string. The code below tells them apart.
    std::uint32_t count = 0;
    const char* raw = jpar_getString(value, &count);
    if (count != 0) {
        std::vector<char> decoded(std::size_t{count} + 1, '\0');
        jpar_decodeString(raw, count, decoded.data());
        registration.library = decoded.data();
        return;
    }
    // The value may be preceded by whitespace, and its first real character decides between an
    // empty string and another type.
    while (value != nullptr &&
           (*value == ' ' || *value == '\t' || *value == '\r' || *value == '\n'))
        ++value;
    if (value == nullptr) {
        registration.problem = "no \"ovtrelon_lib_win32\"";
        const std::string near = nearLibraryMember(topLevelNames(text.data()));
        if (!near.empty()) registration.problem += " (did you mean it for \"" + near + "\"?)";
    } else if (*value == '"')
        registration.problem = "\"ovtrelon_lib_win32\" is empty";
    else
        registration.problem = "\"ovtrelon_lib_win32\" is not a string";
}

// tolower is undefined for negative values, which a plain char can hold for bytes above 127; hence
// the cast.
char lowered(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

bool listRegistrations(const std::string& osDirectory, std::vector<Registration>& out) {
    std::string reason;
    return listRegistrations(osDirectory, out, reason);
}

bool listRegistrations(const std::string& osDirectory, std::vector<Registration>& out,
                       std::string& reason) {
    out.clear();
    std::error_code error;
    fs::directory_iterator it(fs::u8path(osDirectory), error);
    if (error) {
        reason = error.message();
        return false;
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) {
            reason = error.message();
            return false;
        }
        const std::string file = it->path().filename().u8string();
        const std::size_t suffix = std::strlen(kSuffix);
        // The size test skips a file named just ".json", which would leave an empty name. The
        // suffix is compared with exact case, so "a.JSON" is not listed.
        if (file.size() <= suffix || file.compare(file.size() - suffix, suffix, kSuffix) != 0 ||
            !it->is_regular_file(error))
            continue;
        Registration registration;
        registration.name = file.substr(0, file.size() - suffix);
        registration.file = it->path().u8string();
        readRegistration(registration);
        out.push_back(registration);
    }
    // Directory iteration has no defined order; sorting by name makes the result repeatable.
    std::sort(out.begin(), out.end(),
              [](const Registration& a, const Registration& b) { return a.name < b.name; });
    return true;
}

std::string nearLibraryMember(const std::vector<std::string>& memberNames) {
    // Only distances up to 4 count as a misspelling. "ovtrelon_lib_win64" differs in two
    // characters and is accepted with distance 2. On a tie the earlier name stays, because the
    // comparison is strict.
    std::size_t best = 5;
    std::string nearest;
    for (const std::string& name : memberNames) {
        // Names far longer than the member's are no misspelling of it.
        if (name.size() > 2 * std::strlen(kLibraryMember)) continue;
        const std::size_t distance = editDistance(name, kLibraryMember);
        // The exact name is no suggestion, but one that differs only in case is, with distance 0.
        if (distance < best && name != kLibraryMember) {
            best = distance;
            nearest = name;
        }
    }
    return nearest;
}

// Levenshtein distance without regard to ASCII case, kept in a single row. Before row[j] is
// overwritten it holds the value for one character less of a, and diagonal holds the one for one
// less of both. "ab" against "AC" gives 1: a matches A for free, and b is replaced by C. An empty
// string gives the other's length.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const std::size_t substitution = diagonal + (lowered(a[i - 1]) != lowered(b[j - 1]));
            row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::vector<std::string> closestNames(const std::string& name,
                                      const std::vector<std::string>& names, std::size_t count) {
    std::vector<std::pair<std::size_t, std::string>> ranked;
    ranked.reserve(names.size());
    for (const std::string& candidate : names)
        ranked.emplace_back(editDistance(name, candidate), candidate);
    // Pairs compare by distance first and then by name, so equally close names come out in
    // alphabetical order. There is no limit on distance: even poor matches are returned while
    // count allows.
    std::sort(ranked.begin(), ranked.end());
    std::vector<std::string> closest;
    for (std::size_t i = 0; i < ranked.size() && i < count; ++i)
        closest.push_back(ranked[i].second);
    return closest;
}

}  // namespace probe
