/*
 * Lists the translators registered in a folder and finds the names nearest to a given one.
 * listRegistrations reads each ".json" file through readRegistration, which records either the
 * library path or the problem, so a bad file stays in the list instead of ending it. closestNames
 * works on any list of names and ranks them by editDistance.
 */
#include "registrations.h"

#include "trace.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

namespace fs = std::filesystem;

namespace probe {

const char* const kLibraryMember = "ovtrelon_lib_win32";

namespace {
const char* const kSuffix = ".json";

void readRegistration(Registration& registration) {
    std::ifstream in(fs::u8path(registration.file), std::ios::binary);
    if (!in) {
        registration.problem = "cannot be read";
        return;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (text.empty()) {
        registration.problem = "empty file";
        return;
    }
    // With exceptions turned off, malformed text gives a discarded value, which the first check
    // below must catch before the value is used.
    const Json parsed = Json::parse(validUtf8(text), nullptr, false);
    if (parsed.is_discarded()) {
        registration.problem = "not valid JSON";
    } else if (!parsed.is_object() || !parsed.contains(kLibraryMember)) {
        // This check must come before the lookups below: indexing a constant JSON object with a
        // missing key is undefined.
        registration.problem = "no \"ovtrelon_lib_win32\"";
    } else if (!parsed[kLibraryMember].is_string()) {
        registration.problem = "\"ovtrelon_lib_win32\" is not a string";
    } else if (parsed[kLibraryMember].get<std::string>().empty()) {
        registration.problem = "\"ovtrelon_lib_win32\" is empty";
    } else {
        registration.library = parsed[kLibraryMember].get<std::string>();
    }
}

// The cast is needed because std::tolower is undefined for negative values other than EOF, which
// bytes above 127 may be where char is signed.
char lowered(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

bool listRegistrations(const std::string& osDirectory, std::vector<Registration>& out) {
    out.clear();
    std::error_code error;
    fs::directory_iterator it(fs::u8path(osDirectory), error);
    if (error) return false;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return false;
        const std::string file = it->path().filename().u8string();
        const std::size_t suffix = std::strlen(kSuffix);
        // The name must be longer than the suffix, so a file called just ".json" is skipped; the
        // comparison minds case, so "demo.JSON" is too.
        if (file.size() <= suffix || file.compare(file.size() - suffix, suffix, kSuffix) != 0 ||
            !it->is_regular_file(error))
            continue;
        Registration registration;
        registration.name = file.substr(0, file.size() - suffix);
        registration.file = it->path().u8string();
        readRegistration(registration);
        out.push_back(registration);
    }
    std::sort(out.begin(), out.end(),
              [](const Registration& a, const Registration& b) { return a.name < b.name; });
    return true;
}

// Counts the insertions, deletions and substitutions between two names, ignoring case, with a
// single row of the usual table: after round i, row[j] is the distance from the first i bytes of a
// to the first j of b. "Demo" and "demos" give 1.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, because it is the diagonal of the next column.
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
    for (const std::string& candidate : names)
        ranked.emplace_back(editDistance(name, candidate), candidate);
    // Pairs compare by distance first and then by name, so equally near names come out in a fixed
    // order.
    std::sort(ranked.begin(), ranked.end());
    std::vector<std::string> closest;
    for (std::size_t i = 0; i < ranked.size() && i < count; ++i)
        closest.push_back(ranked[i].second);
    return closest;
}

}  // namespace probe
