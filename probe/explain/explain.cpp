#include "explain/explain.h"

#include "explain/libraryCheck.h"
#include "ovtrelonmgr/builtinVariables.h"
#include "reading/registrationText.h"
#include "reading/registrations.h"

#include <algorithm>
#include <cctype>
#include <ovtrelonmgr_trace.h>

namespace probe {
namespace {

const char* const kExampleFolder = "FOLDER";

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

const Json& objectOf(const Json& object, const char* member) {
    static const Json kNone = Json::object();
    if (!object.is_object()) return kNone;
    const auto it = object.find(member);
    return it != object.end() && it->is_object() ? *it : kNone;
}

bool failed(const Json& step) {
    return numberOf(step, OVTRELON_TRACE_KEY_CODE, 0) < 0 ||
           !truthOf(step, OVTRELON_TRACE_KEY_OK, true);
}

// A system's message as a step gives it, without the line end that Windows
// messages carry.
std::string systemText(const Json& step, const char* member) {
    std::string text = textOf(step, member);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The manager's built-in path variables, whose names it compares exactly.
#define OVTRELON_PROBE_BUILTIN_NAME_(name, lookUp) name,
const char* const kBuiltinVariables[] = {OVTRELON_BUILTIN_VARIABLES(OVTRELON_PROBE_BUILTIN_NAME_)};
#undef OVTRELON_PROBE_BUILTIN_NAME_

std::string reference(const std::string& name) { return "$" + name + "\\"; }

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

BuiltinMiss builtinMiss(const std::string& name) {
    BuiltinMiss miss;
    // ${name} and $(name), as other tools write variables.
    if (name.size() > 2 && ((name.front() == '{' && name.back() == '}') ||
                            (name.front() == '(' && name.back() == ')'))) {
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
            miss.builtin = builtin;
            miss.how = "no backslash ends the name after " + std::string(builtin);
            miss.written = "$" + std::string(builtin);
            miss.intended = reference(builtin);
            return miss;
        }
    std::size_t best = 3;
    for (const char* builtin : kBuiltinVariables) {
        const std::size_t distance = editDistance(name, builtin);
        if (distance < best) {
            best = distance;
            miss.builtin = builtin;
        }
    }
    if (!miss.builtin.empty()) {
        miss.how = best == 0 ? "its letters differ in case only" : "it is spelt differently";
        miss.written = "$" + name;
        miss.intended = "$" + miss.builtin;
    }
    return miss;
}

bool readText(const System& system, const std::string& osPath, std::string& text) {
    std::vector<std::uint8_t> bytes;
    if (!system.readFile(osPath, bytes)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

// What the steps of one explanation share: the trace, the request's
// registration file, and the explanation being written.
class Explainer {
public:
    Explainer(const System& system, const std::string& name, const Trace& trace,
              const std::optional<Json>& description, const Trace* defaultRequest)
        : system_(system),
          name_(name),
          trace_(trace),
          description_(description),
          defaultRequest_(defaultRequest) {
        if (const Json* file = trace.last(kStepRegistrationFile))
            file_ = system.osPath(textOf(*file, OVTRELON_TRACE_KEY_PATH));
    }

    Explanation explain() {
        const Json* failedStep = firstFailure();
        if (description_ && textOf(*description_, "component") != "ovtrelon") {
            pluginRefused();
        } else if (trace_.empty()) {
            out_.cause = description_ ? textOf(*description_, "error_constant") : "no description";
            add("The library wrote no step trace of this request (it may be older than this "
                "probe), so the probe has only the description to go by.");
        } else if (failedStep == nullptr) {
            out_.cause = description_ ? textOf(*description_, "error_constant") : "failed";
            if (out_.cause == "ovplexerr_memoryFull") out_.cause = "out of memory";
            if (managerMessage() == OVTRELON_FAILURE_NO_RELEASE) noRelease();
        } else {
            const std::string step = textOf(*failedStep, OVTRELON_TRACE_KEY_STEP);
            out_.failedStep = step;
            for (const StepRule& rule : rules())
                if (step == rule.step) rule.explain(*this, *failedStep);
        }
        return out_;
    }

private:
    // How each step of a create request fails, and what explains it.
    struct StepRule {
        const char* step;
        bool (*failed)(const Json& step);
        void (*explain)(Explainer& explainer, const Json& step);
    };

    static const std::vector<StepRule>& rules() {
        // A step fails with a code below 0 or "ok": false, unless it was
        // skipped after an earlier failure.
        const auto stepFailed = [](const Json& step) {
            return failed(step) && !truthOf(step, OVTRELON_TRACE_KEY_SKIPPED, false);
        };
        static const std::vector<StepRule> kRules = {
            {kStepSharedDir, stepFailed,
             [](Explainer& e, const Json& step) {
                 e.registryFailure(step,
                                   "the shared directory, because no registration "
                                   "directory was given and the default one lies "
                                   "under it");
             }},
            // The registration file fails when it could not be read or is
            // empty.
            {kStepRegistrationFile,
             [](const Json& step) {
                 return has(step, OVTRELON_TRACE_KEY_ERROR) ||
                        numberOf(step, OVTRELON_TRACE_KEY_SIZE, -1) == 0;
             },
             [](Explainer& e, const Json& step) { e.registrationFile(step); }},
            {kStepJsonValidation, stepFailed,
             [](Explainer& e, const Json& step) { e.invalidJson(step); }},
            {kStepLibraryPath, stepFailed,
             [](Explainer& e, const Json&) { e.missingLibraryMember(); }},
            {kStepPathVariable, stepFailed,
             [](Explainer& e, const Json& step) { e.pathVariable(step); }},
            {kStepExpandedPath, stepFailed, [](Explainer& e, const Json&) { e.badPath(); }},
            {kStepLoad, stepFailed, [](Explainer& e, const Json& step) { e.load(step); }},
            {kStepEntryPoint, stepFailed, [](Explainer& e, const Json&) { e.entryPoint(); }},
            // The plug-in fails when it returned nothing, left a failure in
            // its status or let an exception out.
            {kStepPluginResult,
             [](const Json& step) {
                 return !has(step, OVTRELON_TRACE_KEY_TRANSLATOR) ||
                        numberOf(step, OVTRELON_TRACE_KEY_CODE, 0) < 0 ||
                        has(step, OVTRELON_TRACE_KEY_EXCEPTION);
             },
             [](Explainer& e, const Json&) { e.pluginRefused(); }},
        };
        return kRules;
    }

    // The first step of the create request that failed.
    const Json* firstFailure() const {
        for (const Json& step : trace_.steps()) {
            const std::string name = textOf(step, OVTRELON_TRACE_KEY_STEP);
            for (const StepRule& rule : rules())
                if (name == rule.step && rule.failed(step)) return &step;
        }
        return nullptr;
    }

    void add(const std::string& paragraph) { out_.paragraphs.push_back(paragraph); }

    // The "request" step of the create call (the trace holds the session's
    // calls around it as well).
    const Json* createRequest() const {
        for (const Json* request : trace_.all(kStepRequest))
            if (textOf(*request, OVTRELON_TRACE_KEY_CALL) == OVTRELON_TRACE_CALL_CREATE_TRELON)
                return request;
        return nullptr;
    }

    std::string fileText() const {
        return file_.empty() ? std::string("The registration file")
                             : "The registration file " + file_;
    }

    std::string hostDesc() const {
        return description_ ? textOf(objectOf(*description_, "ovhosk_debug"), "desc")
                            : std::string();
    }

    // purpose: what the manager reads the value for; lead, when given,
    // replaces the sentence that says so.
    void registryFailure(const Json& step, const std::string& purpose,
                         const std::string& lead = std::string()) {
        const std::string root = textOf(step, OVTRELON_TRACE_KEY_REGISTRY_ROOT);
        const std::string key = textOf(step, OVTRELON_TRACE_KEY_KEY);
        const std::string value = textOf(step, OVTRELON_TRACE_KEY_VALUE_NAME);
        const std::string where = system_.registryValueLocation(root, key, value);
        std::string answer;
        // The failed call's own words, from the step or else the description.
        const std::string desc = has(step, OVTRELON_TRACE_KEY_FAILURE_DESC)
                                     ? textOf(step, OVTRELON_TRACE_KEY_FAILURE_DESC)
                                     : hostDesc();
        if (desc == "RegOpenKeyEx failed")
            answer = "That key does not exist.";
        else if (desc == "RegQueryValue failed")
            answer = "The key exists, but the value does not.";
        else
            answer = "It cannot be read.";
        if (has(step, OVTRELON_TRACE_KEY_SYSTEM_TEXT))
            answer += " The system says: " + systemText(step, OVTRELON_TRACE_KEY_SYSTEM_TEXT);
        std::string data;
        const std::string view = system_.otherRegistryView(root, key, value, data);
        const std::string fix = system_.registrySetCommand(
            root, key, value, view.empty() || data.empty() ? kExampleFolder : data);
        add((lead.empty() ? "The manager reads " + where + " for " + purpose + "." : lead) + " " +
            answer);
        if (!view.empty()) {
            add("The value is set in the " + view + " registry view" +
                (data.empty() ? std::string() : " (to " + inQuotes(data) + ")") +
                ", which the manager, a 32-bit library, does not read: it was written there by "
                "a " +
                view + " program, or by reg add without /reg:32.");
            out_.facts["other_registry_view"] = view;
        }
        add("An administrator sets it with:\n" + fix);
        out_.cause = (view.empty() ? "registry value missing: "
                                   : "registry value only in the " + view + " view: ") +
                     key + "\\" + value;
        out_.facts["registry_key"] = key;
        out_.facts["registry_value"] = value;
        if (!root.empty()) out_.facts["registry_root"] = root;
        out_.facts["fix_command"] = fix;
    }

    void registrationFile(const Json& step) {
        out_.facts["file"] = file_;
        if (!has(step, OVTRELON_TRACE_KEY_ERROR)) {
            out_.cause = "empty registration file";
            add(fileText() +
                " is empty. It must hold a JSON object whose member "
                "\"ovtrelon_lib_win32\" gives the plug-in library's path.");
            return;
        }
        std::string line;
        switch (system_.pathState(file_)) {
            case PathState::missing: {
                out_.cause = "no registration file";
                nameWithSuffix();
                line = fileText() + " does not exist";
                const std::string folder = system_.parentOf(file_);
                if (!folder.empty() && system_.pathState(folder) != PathState::directory)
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
        const bool byDefault =
            request != nullptr &&
            textOf(*request, OVTRELON_TRACE_KEY_DIRECTORY) == OVTRELON_TRACE_DIRECTORY_DEFAULT;
        const Json* shared = trace_.last(kStepSharedDir);
        if (byDefault && shared != nullptr && has(*shared, OVTRELON_TRACE_KEY_DIR))
            add("That is the default registration directory " + directory +
                ", under the shared directory " + textOf(*shared, OVTRELON_TRACE_KEY_DIR) +
                " read from " +
                system_.registryValueLocation(textOf(*shared, OVTRELON_TRACE_KEY_REGISTRY_ROOT),
                                              textOf(*shared, OVTRELON_TRACE_KEY_KEY),
                                              textOf(*shared, OVTRELON_TRACE_KEY_VALUE_NAME)) +
                ".");
        registeredHere(directory);
    }

    // The name without a ".json" it ends in (any case), or "".
    std::string withoutSuffix() const {
        const std::string suffix = ".json";
        if (name_.size() <= suffix.size()) return std::string();
        const std::string end = name_.substr(name_.size() - suffix.size());
        return editDistance(end, suffix) == 0 ? name_.substr(0, name_.size() - suffix.size())
                                              : std::string();
    }

    // A name given with the file's ".json": the manager adds its own.
    void nameWithSuffix() {
        const std::string name = withoutSuffix();
        if (name.empty()) return;
        out_.cause = "no registration file (did you mean " + name + "?)";
        std::string paragraph = "Did you mean " + inQuotes(name) +
                                "? A translator is named without \".json\": the manager adds "
                                "\".json\" to the name " +
                                inQuotes(name_) + " and so looks for " +
                                system_.lastComponent(file_) + ".";
        const std::string registered = system_.join(system_.parentOf(file_), name + ".json");
        if (system_.pathState(registered) == PathState::file)
            paragraph += " The registration file " + registered + " exists.";
        add(paragraph);
        out_.facts["did_you_mean"] = name;
    }

    void registeredHere(const std::string& directory) {
        std::vector<Registration> registrations;
        if (directory.empty() || !listRegistrations(directory, registrations)) return;
        std::vector<std::string> names;
        for (const Registration& r : registrations) names.push_back(r.name);
        if (names.empty()) {
            add("Nothing is registered in " + directory + ".");
            out_.facts["registered_here"] = Json::array();
            return;
        }
        const std::vector<std::string> closest =
            closestNames(withoutSuffix().empty() ? name_ : withoutSuffix(), names);
        std::string list;
        for (const std::string& n : closest) list += (list.empty() ? "" : ", ") + n;
        if (closest.size() < names.size())
            list += " (" + std::to_string(names.size()) + " in all; --list shows them)";
        add("registered here: " + list);
        out_.facts["registered_here"] = closest;
    }

    void invalidJson(const Json& step) {
        out_.facts["file"] = file_;
        std::string text;
        const std::size_t offset = std::size_t(numberOf(step, OVTRELON_TRACE_KEY_OFFSET, 0));
        const std::string error = textOf(step, OVTRELON_TRACE_KEY_JPAR_ERROR);
        const bool readable = readText(system_, file_, text);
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
        out_.cause = "registration not valid JSON (line " + line + ", column " + column + ")";
        out_.facts["line"] = lineNumber;
        out_.facts["column"] = columnNumber;
        out_.facts["offset"] = shown;
        out_.facts["jpar_error"] = error;
        std::string where = "line " + line + ", column " + column;
        if (place.atEnd) where = "the end of the text (" + where + ")";
        const std::string mistake = place.known ? jsonMistake(text, offset, error) : "";
        std::string paragraph = fileText() + " is not valid JSON: at " + where + ", " +
                                (mistake.empty() ? std::string(jsonErrorInWords(error)) : mistake);
        if (place.known) {
            paragraph += ":\n" + place.lineText + "\n" + place.caret;
            out_.facts["source_line"] = place.lineText;
            out_.facts["caret"] = place.caret;
        } else {
            paragraph += ". (The probe cannot read the file now to show the place.)";
        }
        if (!mistake.empty()) out_.facts["mistake"] = mistake;
        add(paragraph);
    }

    void missingLibraryMember() {
        out_.cause = "no library path in the registration";
        out_.facts["file"] = file_;
        std::string text;
        std::optional<Json> registration;
        if (readText(system_, file_, text)) registration = parseDescription(text);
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
            const std::string near = nearLibraryMember(names);
            if (!near.empty()) {
                why += ". It has a member " + inQuotes(near) + ": did you mean " +
                       inQuotes(kLibraryMember) +
                       "? Member names are compared exactly, case included";
                out_.cause += " (did you mean \"ovtrelon_lib_win32\" for " + inQuotes(near) + "?)";
                out_.facts["did_you_mean"] = kLibraryMember;
                out_.facts["near_member"] = near;
            }
        } else if (registration) {
            const Json& value = (*registration)[kLibraryMember];
            why = value.is_string() ? "has an empty \"ovtrelon_lib_win32\""
                                    : "has an \"ovtrelon_lib_win32\" that is " +
                                          std::string(value.type_name()) + ", not a string";
        }
        add(fileText() + " " + why +
            ". It must hold a non-empty string with the plug-in library's path.");
    }

    std::string writtenPath() const {
        const Json* path = trace_.last(kStepLibraryPath);
        return path != nullptr ? textOf(*path, OVTRELON_TRACE_KEY_PATH) : std::string();
    }

    void pathVariable(const Json& step) {
        const std::string variable = textOf(step, OVTRELON_TRACE_KEY_NAME);
        const Json* shared = trace_.last(kStepSharedDir);
        std::string purpose = "the path variable $" + variable + "\\ in the library path " +
                              inQuotes(writtenPath()) + " of " + file_;
        if (textOf(step, OVTRELON_TRACE_KEY_SOURCE) == OVTRELON_TRACE_SOURCE_BUILTIN &&
            (shared == nullptr || !failed(*shared)) && defaultRequest_ != nullptr)
            shared = defaultRequest_->last(kStepSharedDir);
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
            if (misspeltBuiltin(step, variable)) return;
            purpose += ", a variable of the translator " + inQuotes(name_) + " itself";
        }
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

    // A variable that failed as a registry value while its name looks like
    // a built-in's: says so, and what to write, instead of proposing a
    // registry value of that name.
    bool misspeltBuiltin(const Json& step, const std::string& variable) {
        const BuiltinMiss miss = builtinMiss(variable);
        if (miss.builtin.empty()) return false;
        const std::string path = writtenPath();
        std::string corrected = path;
        const std::size_t at = corrected.find(miss.written);
        if (at != std::string::npos) corrected.replace(at, miss.written.size(), miss.intended);
        std::string builtins;
        for (const char* builtin : kBuiltinVariables)
            builtins += (builtins.empty() ? "" : ", ") + reference(builtin);
        out_.cause = "unknown path variable " + reference(variable) + " (did you mean " +
                     reference(miss.builtin) + "?)";
        add("The library path " + inQuotes(path) + " of " + file_ + " names the path variable " +
            reference(variable) + ", which is not built in: did you mean " +
            reference(miss.builtin) + "? " + capitalised(miss.how) +
            ". A path variable is written as a dollar sign, its name and a backslash, and the "
            "built-in names (" +
            builtins + ") are compared exactly, case included.");
        std::string lookedUp =
            "So the manager looked for it as a registry value of the translator " +
            inQuotes(name_) + ", " +
            system_.registryValueLocation(textOf(step, "registry_root"), textOf(step, "key"),
                                          textOf(step, "value_name")) +
            ", and found none.";
        add(lookedUp + " Write the library path as:\n" + corrected);
        out_.facts["variable"] = variable;
        out_.facts["did_you_mean"] = reference(miss.builtin);
        out_.facts["corrected_path"] = corrected;
        return true;
    }

    static std::string capitalised(std::string text) {
        if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
        return text;
    }

    void badPath() {
        out_.cause = "library path invalid";
        const std::string path =
            description_ ? textOf(objectOf(*description_, OVTRELON_DESCRIPTION_KEY_DEBUG),
                                  OVTRELON_DESCRIPTION_KEY_DLL_PATH)
                         : "";
        const std::size_t dollar = path.find('$');
        out_.facts["path"] = path;
        if (dollar != std::string::npos && path.find('\\', dollar) == std::string::npos) {
            add("The library path " + inQuotes(path) +
                " holds a \"$\" with no backslash after it. A path variable is written as a "
                "dollar sign, its name and a backslash, as in $_ovSharedDir\\.\n" +
                path + "\n" + std::string(dollar, ' ') + "^");
            return;
        }
        std::string chain;
        for (const Json* variable : trace_.all(kStepPathVariable))
            chain += (chain.empty() ? "" : ", ") +
                     ("$" + textOf(*variable, OVTRELON_TRACE_KEY_NAME) + "\\");
        add("The manager gave up expanding the library path " + inQuotes(writtenPath()) +
            ": its path variables keep bringing in more variables" +
            (chain.empty() ? std::string(".") : " (" + chain + ").") +
            (path.empty() ? std::string() : "\nIt had come to: " + path));
    }

    // Values that came from registry values of another type than a plain
    // string are read as they are stored, which a path rarely means.
    void registryTypeHints() {
        for (const Json* variable : trace_.all(kStepPathVariable)) {
            const std::string type = textOf(*variable, OVTRELON_TRACE_KEY_REGISTRY_TYPE);
            if (type.empty() || type == "REG_SZ") continue;
            std::string hint = "The path variable $" + textOf(*variable, OVTRELON_TRACE_KEY_NAME) +
                               "\\ comes from a " + type + " value, which the manager reads as " +
                               "it is stored";
            hint += type == "REG_EXPAND_SZ" ? ": references such as %SystemRoot% in it stay as "
                                              "they are. Store it as REG_SZ with the folder "
                                              "written out."
                                            : ", not as a folder name. Store it as REG_SZ.";
            add(hint);
        }
    }

    // Values that hold control characters or end in spaces make a path that
    // looks right when printed and names no file.
    void invisibleCharacterHints() {
        for (const Json* variable : trace_.all(kStepPathVariable)) {
            const std::string value = textOf(*variable, OVTRELON_TRACE_KEY_VALUE);
            std::string shown;
            bool odd = false;
            for (const char c : value) {
                const unsigned char u = static_cast<unsigned char>(c);
                if (u < 0x20 || u == 0x7f) {
                    odd = true;
                    const char* names[] = {"\\t", "\\n", "\\v", "\\f", "\\r"};
                    shown += c >= '\t' && c <= '\r' ? std::string(names[c - '\t']) : "\\x" + hex(u);
                } else {
                    shown += c;
                }
            }
            const bool trailingSpace = !value.empty() && value.back() == ' ';
            if (!odd && !trailingSpace) continue;
            add("The value of the path variable $" + textOf(*variable, OVTRELON_TRACE_KEY_NAME) +
                "\\ is " + inQuotes(shown) +
                (odd ? ": it holds control characters" : ": it ends in a space") +
                ", which become part of the library path. Remove them from the value.");
        }
    }

    static std::string hex(unsigned char c) {
        const char digits[] = "0123456789abcdef";
        return std::string{digits[c >> 4], digits[c & 15]};
    }

    void load(const Json& step) {
        const std::string path = textOf(step, OVTRELON_TRACE_KEY_PATH);
        const std::string reason = systemText(step, OVTRELON_TRACE_KEY_SYSTEM_TEXT);
        out_.facts["library"] = system_.osPath(path);
        if (has(step, OVTRELON_TRACE_KEY_SYSTEM_CODE))
            out_.facts["system_code"] = step["system_code"];
        if (!reason.empty()) out_.facts["system_text"] = reason;
        const std::string marker = "...[cut]";
        if (path.size() >= marker.size() &&
            path.compare(path.size() - marker.size(), marker.size(), marker) == 0) {
            add("The library was tried as " + system_.osPath(path) +
                " (the trace shows only the start of a longer path)." +
                (reason.empty() ? std::string() : " The system says: " + reason));
        } else {
            for (const std::string& line : explainLibraryLoad(system_, path, reason)) add(line);
        }
        const std::string finding = loadFinding();
        invisibleCharacterHints();
        registryTypeHints();
        out_.cause = "library does not load";
        std::string shortReason = reason.substr(0, reason.find_first_of("\r\n"));
        if (!finding.empty())
            out_.cause += ": " + finding;
        else if (!shortReason.empty())
            out_.cause += ": " + shortReason;
    }

    // What the probe found of a library that does not load, in the words
    // of its explanation: the first clause of the first paragraph past the
    // ones that say where the library was looked for; "" when there is none.
    std::string loadFinding() const {
        static const char* const kWhere[] = {"The library was tried as ", "The path is relative",
                                             "The search finds "};
        for (const std::string& paragraph : out_.paragraphs) {
            bool where = false;
            for (const char* prefix : kWhere) where |= paragraph.rfind(prefix, 0) == 0;
            if (where) continue;
            std::size_t end = paragraph.size();
            for (const char* stop : {": ", "; ", ". ", ".\n", "\n"})
                end = std::min(end, paragraph.find(stop));
            std::string clause = paragraph.substr(0, end);
            // "It is <kind>, which this host can load, but it needs ...": the
            // need is the finding; "..., and every library it needs is found"
            // and a file the probe cannot read leave the system's words.
            const std::string loadable = ", which this host can load, ";
            const std::size_t but = clause.find(loadable + "but ");
            if (but != std::string::npos)
                clause.erase(0, but + loadable.size() + 4);
            else if (clause.find(loadable) != std::string::npos ||
                     clause.rfind("The file exists, but the probe cannot read it", 0) == 0)
                return std::string();
            if (!clause.empty() && clause.back() == '.') clause.pop_back();
            if (!clause.empty())
                clause[0] = char(std::tolower(static_cast<unsigned char>(clause[0])));
            return clause;
        }
        return std::string();
    }

    void entryPoint() {
        const Json* loaded = trace_.last(kStepLoad);
        const std::string path =
            loaded != nullptr ? textOf(*loaded, OVTRELON_TRACE_KEY_PATH) : std::string();
        out_.cause = "no entry point \"ovtrelon_exported_create\"";
        out_.facts["library"] = system_.osPath(path);
        for (const std::string& line : explainMissingEntryPoint(system_, path)) add(line);
    }

    // The manager's own message in the description ("ovtrelondll").
    std::string managerMessage() const {
        return description_ ? textOf(objectOf(*description_, OVTRELON_DESCRIPTION_KEY_DEBUG),
                                     OVTRELON_DESCRIPTION_KEY_MESSAGE)
                            : std::string();
    }

    void noRelease() {
        out_.cause = "plug-in returned a translator without release";
        add("The plug-in's entry point returned a translator whose release function is null. "
            "The manager could never destroy it, so it refuses the translator. The plug-in must "
            "set release on every translator it returns.");
    }

    void pluginRefused() {
        const Json* result = trace_.last(kStepPluginResult);
        if (result != nullptr && !has(*result, OVTRELON_TRACE_KEY_EXCEPTION) &&
            numberOf(*result, OVTRELON_TRACE_KEY_CODE, 0) == 0 &&
            managerMessage() == OVTRELON_FAILURE_NO_TRANSLATOR) {
            out_.cause = "plug-in returned no translator";
            add("The plug-in's entry point returned no translator but left its status without a "
                "failure, so the manager reports the failure for it. The plug-in must return a "
                "translator, or record in its status why it does not.");
            return;
        }
        if (result != nullptr && has(*result, OVTRELON_TRACE_KEY_EXCEPTION)) {
            out_.cause = "plug-in threw an exception";
            add("The plug-in's entry point let an exception out: " +
                textOf(*result, OVTRELON_TRACE_KEY_EXCEPTION) +
                ". A plug-in must report failures through its status instead.");
            return;
        }
        const int code = result != nullptr ? int(numberOf(*result, OVTRELON_TRACE_KEY_CODE, 0)) : 0;
        out_.cause = "plug-in refused" + (code != 0 ? " (code " + std::to_string(code) + ")" : "");
        add("This failure was reported by the plug-in itself, not by the manager: the plug-in "
            "loaded and its entry point refused. Its maker can say what the description means.");
    }

    const System& system_;
    const std::string& name_;
    const Trace& trace_;
    const std::optional<Json>& description_;
    const Trace* defaultRequest_;
    std::string file_;
    Explanation out_;
};

}  // namespace

bool wantsDefaultRequest(const Trace& trace) {
    const Json* shared = trace.last(kStepSharedDir);
    if (shared != nullptr && failed(*shared)) return false;
    for (const Json* variable : trace.all(kStepPathVariable))
        if (textOf(*variable, OVTRELON_TRACE_KEY_SOURCE) == OVTRELON_TRACE_SOURCE_BUILTIN &&
            failed(*variable))
            return true;
    return false;
}

Explanation explainFailure(const System& system, const std::string& name, const Trace& trace,
                           const std::optional<Json>& description, const Trace* defaultRequest) {
    for (const Json& step : trace.steps()) {
        const std::string member = mistypedMember(step);
        if (member.empty()) continue;
        Explanation explanation;
        explanation.cause = "unreadable trace";
        explanation.paragraphs.push_back(
            "The probe cannot read the library's trace of this request: the member \"" + member +
            "\" of the step \"" + textOf(step, OVTRELON_TRACE_KEY_STEP) +
            "\" has a type the library does not write.");
        return explanation;
    }
    try {
        return Explainer(system, name, trace, description, defaultRequest).explain();
    } catch (const nlohmann::json::exception& e) {
        // A member of a known step with a type the probe does not expect.
        Explanation explanation;
        explanation.cause = "unreadable trace";
        explanation.paragraphs.push_back(
            "The probe cannot read the library's trace of this request: " + std::string(e.what()));
        return explanation;
    }
}

}  // namespace probe
