#include "cli/probeRun.h"

#include "explain/explain.h"
#include "reading/registrationPath.h"
#include "reading/registrations.h"
#include "system/manager.h"

#include <memory>
#include <optional>
#include <ovtrelonmgr_host.h>
#include <ovtrelonmgr_trace.h>

#ifndef OVTRELON_PROBE_VERSION
#error "OVTRELON_PROBE_VERSION must give the project's version"
#endif

namespace probe {
namespace {

const char* const kUsage =
    "Usage: ovtrelon-probe [--json] [--library PATH] NAME [DIRECTORY]\n"
    "       ovtrelon-probe [--json] [--library PATH] --list [DIRECTORY]\n"
    "       ovtrelon-probe [--json] [--library PATH] --all [DIRECTORY]\n"
    "       ovtrelon-probe [--json] [--library PATH] --version\n"
    "       ovtrelon-probe --help\n";

const char* const kHelp =
    "Creates the translator NAME as a host would, and says why when that fails.\n"
    "\n"
    "NAME is the translator's name: its registration file is NAME.json in\n"
    "DIRECTORY, or, without DIRECTORY, in the default registration directory.\n"
    "The probe loads the translator manager and switches its step trace on\n"
    "(OVTRELON_DEBUG=json) for its own calls, so what it explains is what the\n"
    "manager did: which file it read, which registry values it looked up and\n"
    "what it found, which library it loaded and what the system answered.\n"
    "\n"
    "On success it prints one line and exits with 0. On failure it prints the\n"
    "code and the error description that the manager reported, then what the\n"
    "probe sees in the files the trace names: where a JSON error lies in the\n"
    "registration file and which common mistake it is, what kind of file the\n"
    "library is, which library it needs is missing and where it was searched,\n"
    "which functions it exports, which registry key or value is missing and\n"
    "the command that sets it. It exits with 1.\n"
    "\n"
    "  --list [DIRECTORY]  list the registrations in DIRECTORY (default: the\n"
    "                      default registration directory, as the manager\n"
    "                      names it) with the library path each one gives;\n"
    "                      no plug-in is loaded. Without DIRECTORY the folders\n"
    "                      of OVTRELON_REGISTRATION_PATH come first, each name\n"
    "                      marked where an earlier folder hides it\n"
    "  --all [DIRECTORY]   create and destroy every registered translator in\n"
    "                      turn: one line each and a summary; exits with 0\n"
    "                      only when all were created\n"
    "  --json              print one JSON document on standard output instead:\n"
    "                      the code, the description, the manager's trace\n"
    "                      (member \"trace\", one object per step) and the\n"
    "                      explanation, for every mode, success or failure;\n"
    "                      a text that is not UTF-8 comes with its bytes in\n"
    "                      hex, in a member of its name ending in _bytes\n"
    "  --library PATH      use the translator manager at PATH instead of the\n"
    "                      one the probe was installed with\n"
    "  --version           print the probe's version, and the full path and the\n"
    "                      version of the manager library it loaded\n"
    "  --help              print this text\n"
    "\n"
    "Exit status: 0 created, 1 not created, 2 wrong arguments or a manager\n"
    "library that cannot be loaded.\n";

enum class Mode { create, list, all, version, help };

// The option that makes the probe the child that one create runs in: the
// create mode with --json, its standard error a file that keeps the trace
// if the plug-in crashes the process.
const char* const kChildOption = "--child-of-probe";

struct Arguments {
    Mode mode = Mode::create;
    bool json = false;
    bool child = false;
    std::optional<std::string> library;
    std::vector<std::string> positional;
};

// Returns "" when the arguments are good, else what is wrong with them.
std::string parseArguments(const std::vector<std::string>& arguments, Arguments& parsed) {
    bool options = true;
    bool modeGiven = false;
    const auto setMode = [&](Mode mode) {
        if (modeGiven && parsed.mode != mode) return false;
        parsed.mode = mode;
        modeGiven = true;
        return true;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (options && argument == "--") {
            options = false;
        } else if (options && argument == "--json") {
            parsed.json = true;
        } else if (options && argument == kChildOption) {
            parsed.json = parsed.child = true;
        } else if (options && (argument == "--help" || argument == "-h")) {
            parsed.mode = Mode::help;
            return std::string();
        } else if (options && argument == "--library") {
            if (i + 1 == arguments.size()) return "--library needs a PATH";
            parsed.library = arguments[++i];
        } else if (options && argument.compare(0, 10, "--library=") == 0) {
            parsed.library = argument.substr(10);
        } else if (options &&
                   (argument == "--list" || argument == "--all" || argument == "--version")) {
            const Mode mode = argument == "--list"  ? Mode::list
                              : argument == "--all" ? Mode::all
                                                    : Mode::version;
            if (!setMode(mode)) return "choose one of --list, --all and --version";
        } else if (options && argument.size() > 1 && argument[0] == '-') {
            return "unknown option " + argument;
        } else {
            parsed.positional.push_back(argument);
        }
    }
    const std::size_t count = parsed.positional.size();
    switch (parsed.mode) {
        case Mode::create:
            if (count == 0 || count > 2) return "expected NAME and an optional DIRECTORY";
            break;
        case Mode::list:
        case Mode::all:
            if (count > 1) return "expected an optional DIRECTORY";
            break;
        case Mode::version:
            if (count != 0) return "--version takes no arguments";
            break;
        case Mode::help:
            break;
    }
    return std::string();
}

// Writes each paragraph as "  - " and its first line, later lines indented.
void writeParagraphs(std::ostream& out, const Json& paragraphs) {
    if (!paragraphs.is_array()) return;
    for (const Json& item : paragraphs) {
        const std::string paragraph = shownLines(item.is_string() ? item.get<std::string>() : "");
        std::size_t start = 0;
        for (bool first = true; start <= paragraph.size(); first = false) {
            const std::size_t end = std::min(paragraph.find('\n', start), paragraph.size());
            out << (first ? "  - " : "    ") << paragraph.substr(start, end - start) << "\n";
            start = end + 1;
        }
    }
}

std::string dumped(const Json& document, int indent = -1) {
    return document.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Json explanationJson(const Explanation& explanation) {
    Json json = Json::object();
    json["cause"] = explanation.cause;
    if (!explanation.failedStep.empty()) json["failed_step"] = explanation.failedStep;
    for (const auto& fact : explanation.facts.items()) json[fact.key()] = fact.value();
    json["paragraphs"] = explanation.paragraphs;
    return json;
}

// The member as text, the number as a number, or "" and 0.
std::string text(const Json& document, const char* member) { return textOf(document, member); }
std::int64_t number(const Json& document, const char* member) {
    return numberOf(document, member, 0);
}
bool truth(const Json& document, const char* member) { return truthOf(document, member, false); }

const Json& memberOf(const Json& document, const char* member) {
    static const Json kNone;
    if (!document.is_object()) return kNone;
    const auto it = document.find(member);
    return it != document.end() ? *it : kNone;
}

// A registration as the list documents give it: its name, its file, and
// its library path or why the manager would refuse it.
Json registrationJson(const Registration& registration) {
    Json entry = Json::object();
    putText(entry, "name", registration.name);
    putText(entry, "file", registration.file);
    if (registration.problem.empty())
        putText(entry, "library", registration.library);
    else
        putText(entry, "problem", registration.problem);
    return entry;
}

// Where in a create the process ended, from the last step the manager
// wrote before it.
std::string crashPlace(const Trace& trace) {
    const std::string step =
        trace.empty() ? std::string() : textOf(trace.steps().back(), OVTRELON_TRACE_KEY_STEP);
    if (step == kStepEntryPoint) return "in its entry point";
    if (step == kStepExpandedPath || step == kStepPathVariable)
        return "while its library was loaded";
    if (step == kStepPluginResult || step == kStepLink) return "after its entry point returned";
    if (step == kStepRelease) return "in its release";
    if (step == kStepUnload) return "while its library was unloaded";
    return std::string();
}

// The text output of a create: one line when the translator was created,
// else the code, the description and what the probe sees.
void writeCreate(std::ostream& out, const Json& entry) {
    const std::string name = quoted(text(entry, "name"));
    if (truth(entry, "created")) {
        out << "ovtrelon-probe: created translator " << name;
        const std::string file = text(entry, "registration_file");
        if (!file.empty()) out << " from " << shown(file);
        out << "\n";
        return;
    }
    out << "ovtrelon-probe: translator " << name << " was not created: ";
    if (has(entry, "crashed") || has(entry, "ended_without_report")) {
        out << shown(text(memberOf(entry, "explanation"), "cause")) << "\n";
    } else {
        out << "code " << number(entry, "code");
        if (has(entry, "error_constant")) out << " (" << text(entry, "error_constant") << ")";
        out << "\n";
        const Json& description = memberOf(entry, "description");
        if (!description.is_null())
            out << shownLines(dumped(description, 4)) << "\n";
        else if (has(entry, "description_text"))
            out << shownLines(text(entry, "description_text"))
                << "\n(the description above is not valid JSON)\n";
        else
            out << "(no error description)\n";
    }
    const Json& paragraphs = memberOf(memberOf(entry, "explanation"), "paragraphs");
    if (paragraphs.is_array() && !paragraphs.empty()) {
        out << "\nWhat the probe sees:\n";
        writeParagraphs(out, paragraphs);
    }
}

// The folders that the manager searches before the default directory, or
// that it ignores the variable that names them.
void writeSearchHeader(std::ostream& out, const Json& path) {
    if (truth(path, "ignored")) {
        out << OVTRELON_REGISTRATION_PATH_VARIABLE << " is set but not used: " << kIgnoredReason
            << ".\n";
        return;
    }
    out << "Searched first (" << OVTRELON_REGISTRATION_PATH_VARIABLE << "):\n";
    const Json& directories = memberOf(path, "directories");
    if (directories.is_array())
        for (const Json& d : directories)
            out << "  " << shown(d.is_string() ? d.get<std::string>() : "") << "\n";
    const std::string defaultDirectory = text(path, "default_directory");
    out << "then the default directory"
        << (defaultDirectory.empty() ? ", which the manager cannot name"
                                     : " " + shown(defaultDirectory))
        << ".\n";
}

// The registrations of one folder, a line each, names aligned.
void writeRegistrations(std::ostream& out, const std::string& directory, const Json& entries) {
    out << "Registrations in " << shown(directory) << ":\n";
    std::vector<std::string> names;
    std::size_t width = 0;
    for (const Json& entry : entries) {
        names.push_back(shown(text(entry, "name")));
        width = std::max(width, names.back().size());
    }
    std::size_t i = 0;
    for (const Json& entry : entries) {
        const std::string& name = names[i++];
        out << "  " << name << std::string(width - name.size() + 2, ' ')
            << (has(entry, "problem") ? "(" + shown(text(entry, "problem")) + ")"
                                      : shown(text(entry, "library")));
        if (has(entry, "used_instead"))
            out << "  [not used: " << shown(text(entry, "used_instead")) << " comes first]";
        out << "\n";
    }
    out << entries.size() << (entries.size() == 1 ? " registration.\n" : " registrations.\n");
}

void writeList(std::ostream& out, const Json& document) {
    const Json& path = memberOf(document, "registration_path");
    if (path.is_object()) writeSearchHeader(out, path);
    const Json& listings = memberOf(path, "listings");
    if (!listings.is_array()) {
        if (!has(document, "error"))
            writeRegistrations(out, text(document, "directory"),
                               memberOf(document, "registrations"));
        return;
    }
    for (const Json& listing : listings) {
        if (truth(listing, "listed"))
            writeRegistrations(out, text(listing, "directory"), memberOf(listing, "registrations"));
        else
            out << "Registrations in " << shown(text(listing, "directory"))
                << ": the folder cannot be listed.\n";
    }
}

void writeAll(std::ostream& out, const Json& document) {
    const Json& path = memberOf(document, "registration_path");
    if (path.is_object()) writeSearchHeader(out, path);
    const Json& translators = memberOf(document, "translators");
    for (const Json& entry : translators) {
        out << "  " << shown(text(entry, "name")) << ": "
            << (truth(entry, "created")
                    ? std::string("created")
                    : "not created: " + shown(text(memberOf(entry, "explanation"), "cause")));
        // With a registration path, the file that the manager read.
        const std::string file = text(entry, "registration_file");
        if (path.is_object() && !file.empty()) out << " (" << shown(file) << ")";
        out << "\n";
    }
    const std::size_t total = translators.size();
    const std::int64_t created = number(document, "created");
    if (total == 0)
        out << "Nothing is registered in " << shown(text(document, "directory")) << ".\n";
    else
        out << total << (total == 1 ? " translator: " : " translators: ") << created << " created, "
            << std::int64_t(total) - created << " not created.\n";
}

void writeVersion(std::ostream& out, const Json& document) {
    const std::string managerVersion = text(document, "manager_version");
    out << "ovtrelon-probe " << text(document, "version")
        << "\nlibrary: " << shown(text(document, "library"))
        << "\nmanager version: " << (managerVersion.empty() ? "unknown" : shown(managerVersion))
        << "\n";
}

// The text output of every mode, from the mode's document; nothing when the
// run ended in an error, which went to standard error.
void writeText(std::ostream& out, const Json& document) {
    // A run that ended in an error wrote it to standard error; the folders
    // of a registration path are still shown.
    if (has(document, "error") && !has(document, "registration_path")) return;
    // One writer per mode, chosen by the document's "mode".
    static const struct {
        const char* mode;
        void (*write)(std::ostream& out, const Json& document);
    } kWriters[] = {
        {"create", writeCreate},
        {"list", writeList},
        {"all", writeAll},
        {"version", writeVersion},
    };
    for (const auto& writer : kWriters)
        if (text(document, "mode") == writer.mode) writer.write(out, document);
}

class Probe {
public:
    Probe(const Arguments& arguments, std::ostream& out, std::ostream& err,
          const std::string& childProgram)
        : arguments_(arguments), out_(out), err_(err), childProgram_(childProgram) {}

    int run() {
        if (arguments_.mode == Mode::help) {
            out_ << kUsage << "\n" << kHelp;
            return kExitCreated;
        }
        if (arguments_.child) {
            prepareChildProcess();
            keepCapturesInStandardError();
        }
        Json document = Json::object();
        int status = kExitUsage;
        switch (arguments_.mode) {
            case Mode::help:
                break;
            case Mode::create:
                status = create(document);
                break;
            case Mode::list:
                status = list(document);
                break;
            case Mode::all:
                status = all(document);
                break;
            case Mode::version:
                status = version(document);
                break;
        }
        if (arguments_.json)
            out_ << dumped(document) << "\n";
        else
            writeText(out_, document);
        return status;
    }

private:
    // Loads the manager; false, with the message written, when it cannot.
    bool loadManager(Json& document) {
        if (manager_) return true;
        const std::string path = arguments_.library ? *arguments_.library : defaultManagerPath();
        try {
            manager_.reset(new Manager(system_.osPath(path)));
            return true;
        } catch (const ManagerLoadError& e) {
            err_ << "ovtrelon-probe: " << shown(e.what()) << "\n";
            document["error"] = validUtf8(e.what());
            putText(document, "library", path);
            return false;
        }
    }

    std::optional<std::string> directoryArgument(std::size_t index) const {
        if (arguments_.positional.size() <= index) return std::nullopt;
        return arguments_.positional[index];
    }

    std::string registrationFile(const Trace& trace) const {
        const Json* file = trace.last(kStepRegistrationFile);
        return file != nullptr ? system_.osPath(textOf(*file, OVTRELON_TRACE_KEY_PATH))
                               : std::string();
    }

    // Creates one translator in this process and fills entry with what came
    // of it.
    void createHere(const std::string& name, const std::optional<std::string>& directory,
                    Json& entry) const {
        CreateOutcome outcome = manager_->create(name, directory);
        putText(entry, "name", name);
        if (directory)
            putText(entry, "directory", *directory);
        else
            entry["directory"] = nullptr;
        entry["created"] = outcome.created;
        entry["code"] = outcome.code;
        if (const char* constant = ovtrelontrace_codeName(outcome.code))
            entry["error_constant"] = constant;
        const std::optional<Json> description = parseDescription(outcome.description);
        if (description)
            entry["description"] = *description;
        else
            entry["description"] = nullptr;
        if (!description && !outcome.description.empty())
            entry["description_text"] = validUtf8(outcome.description);
        const std::string file = registrationFile(outcome.trace);
        if (!file.empty()) entry["registration_file"] = file;
        if (!outcome.created) {
            std::optional<Trace> defaultRequest;
            if (wantsDefaultRequest(outcome.trace)) {
                CreateOutcome asked;
                manager_->defaultDirectory(asked);
                defaultRequest = asked.trace;
            }
            const Explanation explanation =
                explainFailure(system_, name, outcome.trace, description,
                               defaultRequest ? &*defaultRequest : nullptr);
            entry["explanation"] = explanationJson(explanation);
        }
        if (!outcome.trace.otherOutput().empty())
            entry["plugin_output"] = validUtf8(outcome.trace.otherOutput());
        entry["trace"] = outcome.trace.steps();
    }

    // Fills entry for a create whose process ended without its report.
    void crashed(const std::string& name, const std::optional<std::string>& directory,
                 const ChildOutcome& child, Json& entry) const {
        Trace trace;
        trace.appendCall(child.err);
        const std::string how =
            !child.crash.empty() ? child.crash : "exit status " + std::to_string(child.exitStatus);
        const std::string place = crashPlace(trace);
        putText(entry, "name", name);
        if (directory)
            putText(entry, "directory", *directory);
        else
            entry["directory"] = nullptr;
        entry["created"] = false;
        entry[child.crash.empty() ? "ended_without_report" : "crashed"] = how;
        const std::string file = registrationFile(trace);
        if (!file.empty()) entry["registration_file"] = file;
        Json explanation = Json::object();
        explanation["cause"] = (child.crash.empty() ? "ended without a report" : "crashed") +
                               (place.empty() ? "" : " " + place) + ": " + how;
        if (!trace.empty())
            explanation["failed_step"] = textOf(trace.steps().back(), OVTRELON_TRACE_KEY_STEP);
        explanation["paragraphs"] = Json::array(
            {"The process that made the request ended with " + how +
             (place.empty() ? std::string() : ", " + place) +
             ", before the manager could report. The probe makes each request in a process of "
             "its own, so only this request was lost; its trace (--json) ends with the last step "
             "the "
             "manager took."});
        entry["explanation"] = explanation;
        // Without a report, all the child wrote to standard output is the
        // plug-in's.
        const std::string output = child.out + trace.otherOutput();
        if (!output.empty()) entry["plugin_output"] = validUtf8(output);
        entry["trace"] = trace.steps();
    }

    // Creates one translator, in a process of its own when the probe can
    // start one, so that a plug-in that crashes ends only that process, and
    // fills entry with what came of it.
    void createOne(const std::string& name, const std::optional<std::string>& directory,
                   Json& entry) const {
        ChildOutcome child;
        if (!arguments_.child && !childProgram_.empty()) {
            std::vector<std::string> childArguments = {kChildOption, "--library", manager_->path(),
                                                       "--", name};
            if (directory) childArguments.push_back(*directory);
            child = runChild(childProgram_, childArguments);
        }
        if (!child.ran) {
            createHere(name, directory, entry);
        } else {
            // The child's report is its last line; what came before it is
            // what the plug-in wrote to standard output.
            std::string out = child.out;
            if (!out.empty() && out.back() == '\n') out.pop_back();
            const std::size_t lineStart = out.rfind('\n') + 1;  // npos + 1 == 0
            const Json report = Json::parse(out.substr(lineStart), nullptr, false);
            if (child.crash.empty() && report.is_object() && text(report, "mode") == "create" &&
                !has(report, "error")) {
                entry = report;
                entry.erase("mode");
                entry.erase("library");
                if (lineStart != 0)
                    entry["plugin_output"] =
                        validUtf8(out.substr(0, lineStart)) + text(entry, "plugin_output");
            } else {
                crashed(name, directory, child, entry);
            }
        }
        // What a plug-in wrote to standard error is its own; pass it on.
        if (!arguments_.child) err_ << text(entry, "plugin_output");
    }

    int create(Json& document) {
        document["mode"] = "create";
        if (!loadManager(document)) return kExitUsage;
        putText(document, "library", manager_->path());
        Json entry = Json::object();
        createOne(arguments_.positional[0], directoryArgument(1), entry);
        for (const auto& member : entry.items()) document[member.key()] = member.value();
        return truth(document, "created") ? kExitCreated : kExitFailed;
    }

    // The directory to list: the one given, or the default one as the
    // manager's trace names it. "" (with the message written) when the
    // manager cannot say.
    std::string listedDirectory(Json& document) {
        if (const auto given = directoryArgument(0)) return system_.osPath(*given);
        if (!loadManager(document)) return std::string();
        putText(document, "library", manager_->path());
        CreateOutcome outcome;
        const std::string directory = manager_->defaultDirectory(outcome);
        document["trace"] = outcome.trace.steps();
        searched_ = searchedPath(document["trace"]);
        if (directory.empty()) {
            const Explanation why =
                explainFailure(system_, "", outcome.trace, parseDescription(outcome.description));
            const std::string message =
                "the manager cannot say where the default registration directory is";
            err_ << "ovtrelon-probe: " << message << "\n";
            writeParagraphs(err_, Json(why.paragraphs));
            document["error"] = message;
            document["explanation"] = explanationJson(why);
        }
        return system_.osPath(directory);
    }

    // Lists the registrations of the directory to list into out; false,
    // with the message written, when there is none to list. status is
    // the exit status that goes with the failure.
    bool registrationsToList(Json& document, std::vector<Registration>& out, int& status) {
        const std::string directory = listedDirectory(document);
        // The directories of the registration path hold registrations even
        // when the default directory cannot be named.
        if (directory.empty() && !searched_.directories.empty()) return true;
        if (directory.empty()) {
            status = directoryArgument(0) || manager_ ? kExitFailed : kExitUsage;
            if (searched_.ignored) document["registration_path"] = searchedJson(directory);
            return false;
        }
        listed_ = directory;
        putText(document, "directory", directory);
        if (listRegistrations(directory, out)) return true;
        const std::string message = "cannot list the folder " + directory;
        err_ << "ovtrelon-probe: " << shown(message) << "\n";
        document["error"] = validUtf8(message);
        status = kExitFailed;
        return false;
    }

    int list(Json& document) {
        document["mode"] = "list";
        std::vector<Registration> registrations;
        int status = kExitFailed;
        if (!registrationsToList(document, registrations, status)) return status;
        if (!searched_.empty()) return listSearched(document);
        Json entries = Json::array();
        for (const Registration& r : registrations) entries.push_back(registrationJson(r));
        document["registrations"] = entries;
        return kExitCreated;
    }

    int all(Json& document) {
        document["mode"] = "all";
        if (!loadManager(document)) return kExitUsage;
        putText(document, "library", manager_->path());
        std::vector<Registration> registrations;
        int status = kExitFailed;
        if (!registrationsToList(document, registrations, status)) return status;
        const std::string directory = listed_;
        const std::optional<std::string> given = directoryArgument(0);
        // With a registration path the manager is asked without a directory,
        // as a host would ask, for every name of the search; the line says
        // which file it read.
        std::vector<std::string> names;
        if (searched_.empty()) {
            for (const Registration& r : registrations) names.push_back(r.name);
        } else {
            names = searchedNames(listSearch(searchOrder(directory)));
        }
        Json translators = Json::array();
        std::size_t created = 0;
        for (const std::string& name : names) {
            Json entry = Json::object();
            // The folder as it was given, so that the manager is asked
            // exactly as a host that names it would ask.
            const std::optional<std::string> asked =
                !searched_.empty() ? std::nullopt
                                   : std::optional<std::string>(given ? *given : directory);
            createOne(name, asked, entry);
            created += truth(entry, "created");
            translators.push_back(entry);
        }
        if (!searched_.empty()) document["registration_path"] = searchedJson(directory);
        const std::size_t total = names.size();
        document["translators"] = translators;
        document["created"] = created;
        document["not_created"] = total - created;
        return total != 0 && created == total ? kExitCreated : kExitFailed;
    }

    // The directories of a search in the system's form: the registration
    // path's, then the default directory when it was named.
    std::vector<std::string> searchOrder(const std::string& defaultDirectory) const {
        std::vector<std::string> order;
        for (const std::string& d : searched_.directories) order.push_back(system_.osPath(d));
        if (!defaultDirectory.empty()) order.push_back(defaultDirectory);
        return order;
    }

    // What the search is, for the document: the variable, whether the
    // manager ignored it, and its directories in order.
    Json searchedJson(const std::string& defaultDirectory) const {
        Json path = {{"variable", OVTRELON_REGISTRATION_PATH_VARIABLE},
                     {"ignored", searched_.ignored}};
        if (searched_.ignored) putText(path, "value", searched_.value);
        Json directories = Json::array();
        for (const std::string& d : searched_.directories)
            directories.push_back(validUtf8(system_.osPath(d)));
        path["directories"] = directories;
        if (!defaultDirectory.empty()) putText(path, "default_directory", defaultDirectory);
        return path;
    }

    // --list without a directory while the manager searches a registration
    // path: each directory of the search with its registrations, every one
    // that a directory before it hides marked with the file used instead.
    int listSearched(Json& document) {
        const std::string directory = listed_;
        const std::vector<SearchedDirectory> search = listSearch(searchOrder(directory));
        Json listings = Json::array();
        for (const SearchedDirectory& d : search) {
            Json entries = Json::array();
            for (std::size_t i = 0; i < d.registrations.size(); ++i) {
                Json entry = registrationJson(d.registrations[i]);
                if (!d.usedInstead[i].empty()) putText(entry, "used_instead", d.usedInstead[i]);
                entries.push_back(entry);
            }
            Json listing = Json::object();
            putText(listing, "directory", d.directory);
            listing["listed"] = d.listed;
            listing["registrations"] = entries;
            listings.push_back(listing);
            if (d.directory == directory) document["registrations"] = entries;
        }
        Json path = searchedJson(directory);
        path["listings"] = listings;
        document["registration_path"] = path;
        return directory.empty() ? kExitFailed : kExitCreated;
    }

    int version(Json& document) {
        document["mode"] = "version";
        document["version"] = OVTRELON_PROBE_VERSION;
        if (!loadManager(document)) return kExitUsage;
        putText(document, "library", manager_->path());
        putText(document, "manager_version", manager_->version());
        return kExitCreated;
    }

    const Arguments& arguments_;
    std::ostream& out_;
    std::ostream& err_;
    const std::string childProgram_;
    // The folder listed, as the system names it.
    std::string listed_;
    System system_;
    std::unique_ptr<Manager> manager_;
    // The registration path that the manager's default-directory request
    // showed; empty when a directory was given.
    SearchedPath searched_;
};

}  // namespace

int runProbe(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
             const std::string& childProgram) {
    Arguments parsed;
    const std::string problem = parseArguments(arguments, parsed);
    if (!problem.empty()) {
        err << "ovtrelon-probe: " << shown(problem) << "\n" << kUsage;
        if (parsed.json) out << dumped(Json{{"mode", "usage"}, {"error", problem}}) << "\n";
        return kExitUsage;
    }
    return Probe(parsed, out, err, childProgram).run();
}

int runProbe(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    return runProbe(arguments, out, err, programPath());
}

}  // namespace probe
