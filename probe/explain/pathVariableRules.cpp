// The rules for the library path: path variables whose value is missing or
// whose name looks like a built-in's, a path that does not expand, and
// values that hold what a path rarely means.
#include "explain/explainer.h"
#include "ovtrelonmgr/builtinVariables.h"
#include "reading/registrations.h"

#include <cctype>
#include <ovtrelonmgr_trace.h>

namespace probe {
namespace {

// The manager's built-in path variables, whose names it compares exactly.
#define OVTRELON_PROBE_BUILTIN_NAME_(name, lookUp) name,
// The macro keeps the name from each entry of the manager's own list and drops the lookup, so a
// variable added there is known here too.
const char* const kBuiltinVariables[] = {OVTRELON_BUILTIN_VARIABLES(OVTRELON_PROBE_BUILTIN_NAME_)};
#undef OVTRELON_PROBE_BUILTIN_NAME_

std::string reference(const std::string& name) { return "$" + name + "\\"; }

// True just for a longer text: a name equal to the prefix has nothing run together with it.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// What a variable name that is not built in shows of a built-in one it was
// probably meant to be.
struct BuiltinMiss {
    std::string builtin;  // "" when it looks like none
    // How the written reference differs, in words.
    std::string how;
    // The written reference and what to write instead, as they stand in
    // the library path.
    std::string written, intended;
};

// Tries the surest explanation first: brackets around a built-in name, then a built-in name with
// more text stuck to it, then a near spelling. The order matters, because a long tail would make
// the edit distance too large to notice. An empty builtin in the result means that nothing came
// close.
BuiltinMiss builtinMiss(const std::string& name) {
    BuiltinMiss miss;
    // ${name} and $(name), as other tools write variables.
    if (name.size() > 2 && ((name.front() == '{' && name.back() == '}') ||
                            (name.front() == '(' && name.back() == ')'))) {
        // Just an exact built-in name within the brackets counts; anything else goes on to the
        // tests below.
        const std::string inner = name.substr(1, name.size() - 2);
        for (const char* builtin : kBuiltinVariables)
            if (inner == builtin) {
                miss.builtin = builtin;
                miss.how = "it is written with brackets around the name";
                miss.written = "$" + name;
                miss.intended = "$" + inner;
                return miss;
            }
    }
    // A built-in name run together with what follows it.
    for (const char* builtin : kBuiltinVariables)
        if (startsWith(name, builtin)) {
            // For "$_ovSharedDirbin\x.lib" the name is "_ovSharedDirbin". Replacing
            // "$_ovSharedDir" with "$_ovSharedDir\" corrects the path to
            // "$_ovSharedDir\bin\x.lib".
            miss.builtin = builtin;
            miss.how = "no backslash ends the name after " + std::string(builtin);
            miss.written = "$" + std::string(builtin);
            miss.intended = reference(builtin);
            return miss;
        }
    // One above the largest distance accepted, so a name may be at most two edits away. On a tie
    // the variable listed first stays.
    std::size_t best = 3;
    for (const char* builtin : kBuiltinVariables) {
        const std::size_t distance = editDistance(name, builtin);
        if (distance < best) {
            best = distance;
            miss.builtin = builtin;
        }
    }
    if (!miss.builtin.empty()) {
        // A distance of 0 is taken as a difference in case, since the manager compares exactly and
        // did not know the name.
        miss.how = best == 0 ? "its letters differ in case only" : "it is spelt differently";
        miss.written = "$" + name;
        miss.intended = "$" + miss.builtin;
    }
    return miss;
}

}  // namespace

std::string Explainer::writtenPath() const {
    const Json* path = trace_.last(kStepLibraryPath);
    return path != nullptr ? textOf(*path, OVTRELON_TRACE_KEY_PATH) : std::string();
}

// Explains a path variable without a value. A built-in one that failed along with the shared
// directory is explained by that failure, one sought in the registry is first tested for a
// misspelt built-in name, and the rest are reported as a failed registry read or with the system's
// words.
void Explainer::pathVariable(const Json& step) {
    const std::string variable = textOf(step, OVTRELON_TRACE_KEY_NAME);
    const Json* shared = trace_.last(kStepSharedDir);
    std::string purpose = "the path variable $" + variable + "\\ in the library path " +
                          inQuotes(writtenPath()) + " of " + file_;
    // When this request shows no failed read of the shared directory, the one in the default
    // request, if there is such a request, is consulted.
    if (textOf(step, OVTRELON_TRACE_KEY_SOURCE) == OVTRELON_TRACE_SOURCE_BUILTIN &&
        (shared == nullptr || !failed(*shared)) && defaultRequest_ != nullptr)
        shared = defaultRequest_->last(kStepSharedDir);
    // The two fallbacks differ on purpose: when neither step carries a system code, -1 and -2 do
    // not compare equal, and the failures are not taken for the same one.
    if (textOf(step, OVTRELON_TRACE_KEY_SOURCE) == OVTRELON_TRACE_SOURCE_BUILTIN &&
        shared != nullptr && failed(*shared) &&
        numberOf(*shared, OVTRELON_TRACE_KEY_SYSTEM_CODE, -1) ==
            numberOf(step, OVTRELON_TRACE_KEY_SYSTEM_CODE, -2)) {
        // The built-in variable failed as the shared directory does.
        const std::string where =
            system_.registryValueLocation(textOf(*shared, OVTRELON_TRACE_KEY_REGISTRY_ROOT),
                                          textOf(*shared, OVTRELON_TRACE_KEY_KEY),
                                          textOf(*shared, OVTRELON_TRACE_KEY_VALUE_NAME));
        registryFailure(*shared, purpose,
                        "The manager finds no value for " + purpose +
                            " (a built-in variable), and it fails as the shared directory "
                            "does, which the manager "
                            "reads from " +
                            where + ".");
        out_.facts["variable"] = variable;
        return;
    }
    if (textOf(step, OVTRELON_TRACE_KEY_SOURCE) == OVTRELON_TRACE_SOURCE_REGISTRY) {
        // Asked first, because a misspelt built-in name also shows up as a missing registry value,
        // and advice to create that value would lead the wrong way. On true the whole explanation
        // is already written.
        if (misspeltBuiltin(step, variable)) return;
        purpose += ", a variable of the translator " + inQuotes(name_) + " itself";
    }
    // A step with a registry key can be explained by what is wrong at that key; without one, the
    // system's text is all there is to give.
    if (has(step, OVTRELON_TRACE_KEY_KEY)) {
        registryFailure(step, purpose);
    } else {
        out_.cause = "path variable $" + variable + "\\ failed";
        add("The manager cannot find the value of " + purpose + "." +
            (has(step, OVTRELON_TRACE_KEY_SYSTEM_TEXT)
                 ? " The system says: " + systemText(step, OVTRELON_TRACE_KEY_SYSTEM_TEXT)
                 : std::string()));
    }
    out_.facts["variable"] = variable;
}

// Returns false before it has changed the explanation, so the caller can go on with the ordinary
// registry failure. On true it has set the cause, the paragraphs and the facts.
bool Explainer::misspeltBuiltin(const Json& step, const std::string& variable) {
    const BuiltinMiss miss = builtinMiss(variable);
    if (miss.builtin.empty()) return false;
    const std::string path = writtenPath();
    std::string corrected = path;
    const std::size_t at = corrected.find(miss.written);
    // Replaces the first place where the reference stands and leaves the rest of the path as
    // written, so that the result can be copied into the registration.
    if (at != std::string::npos) corrected.replace(at, miss.written.size(), miss.intended);
    std::string builtins;
    for (const char* builtin : kBuiltinVariables)
        builtins += (builtins.empty() ? "" : ", ") + reference(builtin);
    out_.cause = "unknown path variable " + reference(variable) + " (did you mean " +
                 reference(miss.builtin) + "?)";
    add("The library path " + inQuotes(path) + " of " + file_ + " names the path variable " +
        reference(variable) + ", which is not built in: did you mean " + reference(miss.builtin) +
        "? " + capitalised(miss.how) +
        ". A path variable is written as a dollar sign, its name and a backslash, and the "
        "built-in names (" +
        builtins + ") are compared exactly, case included.");
    // Says why the trace shows a registry lookup at all: a name that is not built in is sought
    // among the translator's own values.
    std::string lookedUp =
        "So the manager looked for it as a registry value of the translator " + inQuotes(name_) +
        ", " +
        system_.registryValueLocation(textOf(step, "registry_root"), textOf(step, "key"),
                                      textOf(step, "value_name")) +
        ", and found none.";
    add(lookedUp + " Write the library path as:\n" + corrected);
    out_.facts["variable"] = variable;
    out_.facts["did_you_mean"] = reference(miss.builtin);
    out_.facts["corrected_path"] = corrected;
    return true;
}

std::string Explainer::capitalised(std::string text) {
    // The cast is needed because std::toupper is undefined for negative values, which a char above
    // 0x7f can be.
    if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// Tells apart two ways in which a path does not expand: a "$" that no backslash ends, and
// variables that keep bringing in others. The path from the description is preferred, and is shown
// in the second case as the point the expansion had reached.
void Explainer::badPath() {
    out_.cause = "library path invalid";
    std::string path = description_
                           ? textOf(objectOf(*description_, OVTRELON_DESCRIPTION_KEY_DEBUG),
                                    OVTRELON_DESCRIPTION_KEY_DLL_PATH)
                           : "";
    // Without the description, the path as the registration writes it shows
    // a "$" without a backslash as well.
    if (path.empty() && !description_) {
        const std::string written = writtenPath();
        const std::size_t at = written.find('$');
        // Taken over just when it shows the missing backslash. Otherwise path stays empty, and the
        // text below does not present the path as written as a result of the expansion.
        if (at != std::string::npos && written.find('\\', at) == std::string::npos) path = written;
    }
    const std::size_t dollar = path.find('$');
    out_.facts["path"] = path;
    if (dollar != std::string::npos && path.find('\\', dollar) == std::string::npos) {
        // The spaces put the caret under the "$" on the line above: in "plugins\$libDir" the sign
        // has index 8, so eight spaces come before it.
        add("The library path " + inQuotes(path) +
            " holds a \"$\" with no backslash after it. A path variable is written as a "
            "dollar sign, its name and a backslash, as in $_ovSharedDir\\.\n" +
            path + "\n" + std::string(dollar, ' ') + "^");
        return;
    }
    // Lists the variables in the order of the trace, as "$a\, $b\", so that a name coming back
    // shows the loop.
    std::string chain;
    for (const Json* variable : trace_.all(kStepPathVariable))
        chain +=
            (chain.empty() ? "" : ", ") + ("$" + textOf(*variable, OVTRELON_TRACE_KEY_NAME) + "\\");
    add("The manager gave up expanding the library path " + inQuotes(writtenPath()) +
        ": its path variables keep bringing in more variables" +
        (chain.empty() ? std::string(".") : " (" + chain + ").") +
        (path.empty() ? std::string() : "\nIt had come to: " + path));
}

// Warns of variables stored under a type that the manager does not convert. A step without a type,
// such as one that did not come from the registry, is passed over.
void Explainer::registryTypeHints() {
    for (const Json* variable : trace_.all(kStepPathVariable)) {
        const std::string type = textOf(*variable, OVTRELON_TRACE_KEY_REGISTRY_TYPE);
        if (type.empty() || type == "REG_SZ") continue;
        std::string hint = "The path variable $" + textOf(*variable, OVTRELON_TRACE_KEY_NAME) +
                           "\\ comes from a " + type + " value, which the manager reads as " +
                           "it is stored";
        // REG_EXPAND_SZ gets its own words because it does hold text, and just its %NAME%
        // references stay unexpanded; the other types do not hold a folder name as plain text.
        hint += type == "REG_EXPAND_SZ" ? ": references such as %SystemRoot% in it stay as "
                                          "they are. Store it as REG_SZ with the folder "
                                          "written out."
                                        : ", not as a folder name. Store it as REG_SZ.";
        add(hint);
    }
}

// Shows characters that cannot be seen in a printed path. Each value is rebuilt with its control
// characters as escapes, and a paragraph is added just when it holds one or ends in a space.
void Explainer::invisibleCharacterHints() {
    for (const Json* variable : trace_.all(kStepPathVariable)) {
        const std::string value = textOf(*variable, OVTRELON_TRACE_KEY_VALUE);
        std::string shown;
        bool odd = false;
        for (const char c : value) {
            // Where char is signed, bytes from 0x80 up are negative and would pass the test for
            // less than 0x20, so letters outside ASCII would be reported as control characters.
            const unsigned char u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7f) {
                odd = true;
                const char* names[] = {"\\t", "\\n", "\\v", "\\f", "\\r"};
                // The table covers the five characters from tab (9) to carriage return (13) in
                // code order, so c - '\t' is the index: a line break gives 1, "\n". Others get
                // their code, as 0x1b gives "\x1b".
                shown += c >= '\t' && c <= '\r' ? std::string(names[c - '\t']) : "\\x" + hex(u);
            } else {
                shown += c;
            }
        }
        // The quotes around the value make this space visible. When there are control characters
        // as well, the sentence names those.
        const bool trailingSpace = !value.empty() && value.back() == ' ';
        if (!odd && !trailingSpace) continue;
        add("The value of the path variable $" + textOf(*variable, OVTRELON_TRACE_KEY_NAME) +
            "\\ is " + inQuotes(shown) +
            (odd ? ": it holds control characters" : ": it ends in a space") +
            ", which become part of the library path. Remove them from the value.");
    }
}

std::string Explainer::hex(unsigned char c) {
    const char digits[] = "0123456789abcdef";
    // The high four bits come first, so 0x1b gives "1b" and 0x07 gives "07". The braces build the
    // string from two characters; parentheses would read them as a count and a character.
    return std::string{digits[c >> 4], digits[c & 15]};
}

}  // namespace probe
