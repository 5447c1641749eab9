/*
 * Turns a command line into one probe run: the arguments are parsed and checked first, then a
 * Probe object carries out the chosen mode and its return value becomes the exit status. Modes
 * that talk to the translator manager load it on demand and collect their results, with the
 * manager's trace, in a JSON document that is built even when plain text is printed. Asking for
 * the default directory also records the registration path in searched_, and list and all choose
 * their behaviour by it, so the directory has to be settled before either looks at that field.
 */
#include "probeRun.h"

#include "explain.h"
#include "manager.h"
#include "registrationPath.h"
#include "registrations.h"

#include <memory>
#include <optional>
#include <ovtrelonmgr_host.h>
#include <ovtrelonmgr_trace.h>

#ifndef OVTRELON_PROBE_VERSION
#error "OVTRELON_PROBE_VERSION must give the project's version"
#endif

namespace probe {
namespace {

// Written to the error stream after a wrong argument, and to the output stream ahead of kHelp for
// --help.
const char* const kUsage =
    "Usage: ovtrelon-probe [--json] [--library PATH] NAME [DIRECTORY]\n"
    "       ovtrelon-probe [--json] [--library PATH] --list [DIRECTORY]\n"
    "       ovtrelon-probe [--json] [--library PATH] --all [DIRECTORY]\n"
    "       ovtrelon-probe [--json] [--library PATH] --version\n"
    "       ovtrelon-probe --help\n";

// This text promises option behaviour and exit statuses that parseArguments and the mode methods
// implement, so a change to either has to be repeated here.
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
    "                      explanation, for every mode, success or failure\n"
    "  --library PATH      use the translator manager at PATH instead of the\n"
    "                      one the probe was installed with\n"
    "  --version           print the probe's version, and the full path and the\n"
    "                      version of the manager library it loaded\n"
    "  --help              print this text\n"
    "\n"
    "Exit status: 0 created, 1 not created, 2 wrong arguments or a manager\n"
    "library that cannot be loaded.\n";

// create is the mode when no mode option is given. The switches in parseArguments and Probe::run
// both handle each value, so a new one needs a case in both.
enum class Mode { create, list, all, version, help };

// Filled by parseArguments. Probe relies on the positional counts checked there and indexes
// without checking again.
struct Arguments {
    Mode mode = Mode::create;
    bool json = false;
    // Unset means the path from defaultManagerPath; a given path replaces it.
    std::optional<std::string> library;
    // Meaning depends on the mode: NAME then an optional DIRECTORY for create, only an optional
    // DIRECTORY for list and all, nothing for version.
    std::vector<std::string> positional;
};

// Returns "" when the arguments are good, else what is wrong with them.
std::string parseArguments(const std::vector<std::string>& arguments, Arguments& parsed) {
    // Turns false after "--", from where every argument is positional. That is how a name with a
    // leading dash can be given: "-- -x dir" yields the positionals "-x" and "dir".
    bool options = true;
    // Needed beside parsed.mode because that field starts as create, which can't be told apart
    // from a mode that was chosen.
    bool modeGiven = false;
    // Accepts the first mode option and repeats of the same one, and refuses a different one:
    // "--list --list" passes, "--list --all" does not.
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
        } else if (options && (argument == "--help" || argument == "-h")) {
            // Help overrides a mode chosen earlier and ends parsing at once, so later arguments
            // are not looked at and the positional count is not checked. An error in an argument
            // before it is still reported first.
            parsed.mode = Mode::help;
            return std::string();
        } else if (options && argument == "--library") {
            if (i + 1 == arguments.size()) return "--library needs a PATH";
            // The next argument is consumed whatever it looks like, even one with a leading dash.
            // The increment keeps the loop from reading it again as an option.
            parsed.library = arguments[++i];
        } else if (options && argument.compare(0, 10, "--library=") == 0) {
            // 10 is the length of "--library=", so "--library=/a/b" gives "/a/b".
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
    // Counts are checked only after the loop, because a mode option may come after the positional
    // arguments, as in "DIR --list".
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
void writeParagraphs(std::ostream& out, const std::vector<std::string>& paragraphs) {
    for (const std::string& paragraph : paragraphs) {
        std::size_t start = 0;
        // The test is <= so that an empty paragraph still gets its bullet line. For "a\nb" the
        // first pass writes "  - a" and moves start to 2, the second writes "    b" and moves
        // start to 4, past the size of 3, which ends the loop.
        for (bool first = true; start <= paragraph.size(); first = false) {
            // Without a further newline find returns npos, and min cuts that down to the end of
            // the paragraph.
            const std::size_t end = std::min(paragraph.find('\n', start), paragraph.size());
            out << (first ? "  - " : "    ") << paragraph.substr(start, end - start) << "\n";
            start = end + 1;
        }
    }
}

// An indent of -1 gives the compact one-line form. The replace handler puts U+FFFD in place of
// invalid UTF-8, where the default handler would throw; paths and plug-in texts can hold such
// bytes.
std::string dumped(const Json& document, int indent = -1) {
    return document.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Flattens the explanation into one object, the facts standing beside the fixed members rather
// than nested.
Json explanationJson(const Explanation& explanation) {
    Json json = Json::object();
    json["cause"] = explanation.cause;
    if (!explanation.failedStep.empty()) json["failed_step"] = explanation.failedStep;
    // A fact named "cause" or "failed_step" would overwrite the member set above, while
    // "paragraphs" is assigned afterwards and wins over a fact of that name.
    for (const auto& fact : explanation.facts.items()) json[fact.key()] = fact.value();
    json["paragraphs"] = explanation.paragraphs;
    return json;
}

// Carries out one parsed command line. The mode methods share manager_, which loadManager fills,
// and searched_, which listedDirectory fills; both start empty and stay so in modes that have no
// use for them.
class Probe {
public:
    Probe(const Arguments& arguments, std::ostream& out, std::ostream& err)
        : arguments_(arguments), out_(out), err_(err) {}

    // Help is answered without touching the manager, so it works when no manager library can be
    // loaded. Help is plain text even with --json.
    int run() {
        switch (arguments_.mode) {
            case Mode::help:
                out_ << kUsage << "\n" << kHelp;
                return kExitCreated;
            case Mode::create:
                return create();
            case Mode::list:
                return list();
            case Mode::all:
                return all();
            case Mode::version:
                return version();
        }
        // Reached only if mode holds a value outside the enumeration.
        return kExitUsage;
    }

private:
    // Loads the manager; false, with the message written, when it cannot.
    bool loadManager(Json& document) {
        // Makes repeated calls cheap: all loads the manager itself, and listedDirectory may then
        // ask for it again.
        if (manager_) return true;
        const std::string path = arguments_.library ? *arguments_.library : defaultManagerPath();
        try {
            // When the constructor throws, reset is not reached and manager_ stays null.
            // registrationsToList reads that null as the sign that loading failed.
            manager_.reset(new Manager(system_.osPath(path)));
            return true;
        } catch (const ManagerLoadError& e) {
            // The message goes to the error stream with --json too, which leaves the output stream
            // to JSON.
            err_ << "ovtrelon-probe: " << e.what() << "\n";
            if (arguments_.json) {
                document["error"] = e.what();
                document["library"] = path;
                out_ << dumped(document) << "\n";
            }
            return false;
        }
    }

    // Starts the document of one run; the mode methods add their members to it.
    Json begin(const char* mode) const {
        Json document = Json::object();
        document["mode"] = mode;
        return document;
    }

    // The index differs by mode: 1 for create, where NAME comes first, and 0 for list and all.
    // nullopt means the manager is to use its own default.
    std::optional<std::string> directoryArgument(std::size_t index) const {
        if (arguments_.positional.size() <= index) return std::nullopt;
        return arguments_.positional[index];
    }

    // Takes the path from the last such step in the trace, in the system's form. Returns "" when
    // the trace has no such step, so callers test for that before printing it.
    std::string registrationFile(const Trace& trace) const {
        const Json* file = trace.last(kStepRegistrationFile);
        return file != nullptr ? system_.osPath(textOf(*file, "path")) : std::string();
    }

    // Creates one translator and fills document with what came of it.
    CreateOutcome createOne(const std::string& name, const std::optional<std::string>& directory,
                            Json& document, Explanation& explanation) const {
        // Needs manager_ to be loaded. The directory is handed on as given, and nullopt asks the
        // manager without one.
        CreateOutcome outcome = manager_->create(name, directory);
        // What a plug-in wrote to standard error is its own; pass it on.
        err_ << outcome.trace.otherOutput();
        document["name"] = name;
        document["directory"] = directory ? Json(*directory) : Json(nullptr);
        document["created"] = outcome.created;
        document["code"] = outcome.code;
        if (const char* constant = ovtrelonhost_errorName(outcome.code))
            document["error_constant"] = constant;
        // The description counts as JSON only if it parses. Otherwise "description" is null and,
        // when there was any text, its valid UTF-8 form goes to "description_text", so a reader
        // can tell bad JSON from no description.
        const std::optional<Json> description = parseDescription(outcome.description);
        if (description)
            document["description"] = *description;
        else
            document["description"] = nullptr;
        if (!description && !outcome.description.empty())
            document["description_text"] = validUtf8(outcome.description);
        const std::string file = registrationFile(outcome.trace);
        if (!file.empty()) document["registration_file"] = file;
        // explanation is written only on failure; after a success it keeps what the caller passed
        // in.
        if (!outcome.created) {
            std::optional<Trace> defaultRequest;
            // Some failures can be explained only with the default directory's own trace, so the
            // manager is asked a second time. Only that trace is kept, and the code and
            // description still come from the create call.
            if (wantsDefaultRequest(outcome.trace)) {
                CreateOutcome asked;
                manager_->defaultDirectory(asked);
                defaultRequest = asked.trace;
            }
            // The pointer refers to the local defaultRequest and is valid only during this call;
            // null says that no second request was made.
            explanation = explainFailure(system_, name, outcome.trace, description,
                                         defaultRequest ? &*defaultRequest : nullptr);
            document["explanation"] = explanationJson(explanation);
        }
        document["trace"] = outcome.trace.steps();
        return outcome;
    }

    int create() {
        Json document = begin("create");
        if (!loadManager(document)) return kExitUsage;
        document["library"] = manager_->path();
        // Present because parseArguments refuses create without a NAME.
        const std::string& name = arguments_.positional[0];
        Explanation explanation;
        // The document is filled in text mode as well, since the description printed below is
        // taken from it.
        const CreateOutcome outcome = createOne(name, directoryArgument(1), document, explanation);
        if (arguments_.json) {
            out_ << dumped(document) << "\n";
            return outcome.created ? kExitCreated : kExitFailed;
        }
        if (outcome.created) {
            out_ << "ovtrelon-probe: created translator \"" << name << "\"";
            const std::string file = registrationFile(outcome.trace);
            if (!file.empty()) out_ << " from " << file;
            out_ << "\n";
            return kExitCreated;
        }
        out_ << "ovtrelon-probe: translator \"" << name << "\" was not created: code "
             << outcome.code;
        if (const char* constant = ovtrelonhost_errorName(outcome.code))
            out_ << " (" << constant << ")";
        out_ << "\n";
        if (outcome.description.empty())
            out_ << "(no error description)\n";
        else if (document["description"].is_null())
            out_ << outcome.description << "\n(the description above is not valid JSON)\n";
        else
            out_ << dumped(document["description"], 4) << "\n";
        // The document's "description" tells three cases apart above: no text, text that is not
        // JSON and is shown raw, and JSON shown with an indent of 4.
        if (!explanation.paragraphs.empty()) {
            out_ << "\nWhat the probe sees:\n";
            writeParagraphs(out_, explanation.paragraphs);
        }
        return kExitFailed;
    }

    // The directory to list: the one given, or the default one as the
    // manager's trace names it. "" (with the message written) when the
    // manager cannot say.
    std::string listedDirectory(Json& document) {
        // A given directory is returned before the manager is loaded, so --list DIRECTORY works
        // without a manager library. searched_ stays empty on this path.
        if (const auto given = directoryArgument(0)) return system_.osPath(*given);
        if (!loadManager(document)) return std::string();
        document["library"] = manager_->path();
        CreateOutcome outcome;
        const std::string directory = manager_->defaultDirectory(outcome);
        document["trace"] = outcome.trace.steps();
        // Reads the trace just stored in the document, so it must follow that assignment. It comes
        // before the test for an empty directory because the registration path counts even when
        // the default cannot be named.
        searched_ = searchedPath(document["trace"]);
        if (directory.empty()) {
            const Explanation why =
                explainFailure(system_, "", outcome.trace, parseDescription(outcome.description));
            // The manager did answer but named no directory, so its trace is explained under an
            // empty translator name.
            const std::string message =
                "the manager cannot say where the default registration directory is";
            err_ << "ovtrelon-probe: " << message << "\n";
            writeParagraphs(err_, why.paragraphs);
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
            // With a directory argument or a loaded manager the failure lies in the directory,
            // status 1. With neither, the manager itself could not be loaded, status 2.
            status = directoryArgument(0) || manager_ ? kExitFailed : kExitUsage;
            if (searched_.ignored) {
                document["registration_path"] = searchedJson(directory);
                if (!arguments_.json) writeSearchHeader(directory);
            }
        } else {
            document["directory"] = directory;
            if (listRegistrations(directory, out)) return true;
            const std::string message = "cannot list the folder " + directory;
            err_ << "ovtrelon-probe: " << message << "\n";
            document["error"] = message;
            status = kExitFailed;
        }
        if (arguments_.json) out_ << dumped(document) << "\n";
        return false;
    }

    int list() {
        Json document = begin("list");
        std::vector<Registration> registrations;
        int status = kExitFailed;
        if (!registrationsToList(document, registrations, status)) return status;
        // Must come before the "directory" member is read: if the default directory could not be
        // named the member is absent, and converting the resulting null to a string would throw.
        if (!searched_.empty()) return listSearched(document);
        const std::string directory = document["directory"];
        Json entries = Json::array();
        for (const Registration& r : registrations) {
            Json entry = {{"name", r.name}, {"file", r.file}};
            // An entry has either "library" or "problem", not both. A registration with a problem
            // is still listed and counted, and does not change the exit status.
            if (r.problem.empty())
                entry["library"] = r.library;
            else
                entry["problem"] = r.problem;
            entries.push_back(entry);
        }
        document["registrations"] = entries;
        if (arguments_.json) {
            out_ << dumped(document) << "\n";
            return kExitCreated;
        }
        out_ << "Registrations in " << directory << ":\n";
        // Width of the longest name, so the second column lines up. With the names "ab" and "abcd"
        // the width is 4: "ab" is followed by 4 - 2 + 2 = 4 spaces and "abcd" by 2.
        std::size_t width = 0;
        for (const Registration& r : registrations) width = std::max(width, r.name.size());
        for (const Registration& r : registrations)
            out_ << "  " << r.name << std::string(width - r.name.size() + 2, ' ')
                 << (r.problem.empty() ? r.library : "(" + r.problem + ")") << "\n";
        out_ << registrations.size()
             << (registrations.size() == 1 ? " registration.\n" : " registrations.\n");
        return kExitCreated;
    }

    int all() {
        Json document = begin("all");
        // Loaded up front, unlike in list, because every translator is created through the manager
        // even when a directory is given.
        if (!loadManager(document)) return kExitUsage;
        document["library"] = manager_->path();
        std::vector<Registration> registrations;
        int status = kExitFailed;
        if (!registrationsToList(document, registrations, status)) return status;
        // value gives "" where operator[] would give null: the default directory may be unnamed
        // while a registration path is in use.
        const std::string directory = document.value("directory", "");
        const std::optional<std::string> given = directoryArgument(0);
        // With a registration path the manager is asked without a directory,
        // as a host would ask, for every name of the search; the line says
        // which file it read.
        std::vector<std::string> names;
        if (searched_.empty()) {
            // Registrations with a problem are included, so each is tried and its failure
            // explained.
            for (const Registration& r : registrations) names.push_back(r.name);
        } else {
            names = searchedNames(listSearch(searchOrder(directory)));
            if (!arguments_.json) writeSearchHeader(directory);
        }
        Json translators = Json::array();
        std::size_t created = 0;
        for (const std::string& name : names) {
            Json entry = Json::object();
            Explanation explanation;
            // The folder as it was given, so that the manager is asked
            // exactly as a host that names it would ask.
            const std::optional<std::string> asked =
                !searched_.empty() ? std::nullopt
                                   : std::optional<std::string>(given ? *given : directory);
            const CreateOutcome outcome = createOne(name, asked, entry, explanation);
            // Adds 1 for true and 0 for false.
            created += outcome.created;
            if (!arguments_.json) {
                out_ << "  " << name << ": "
                     << (outcome.created ? "created" : "not created: " + explanation.cause);
                const std::string file = registrationFile(outcome.trace);
                if (!searched_.empty() && !file.empty()) out_ << " (" << file << ")";
                out_ << "\n";
            }
            // Each entry has its own trace from createOne, while the document's own "trace", if
            // present, is that of the default-directory request.
            translators.push_back(entry);
        }
        if (!searched_.empty()) document["registration_path"] = searchedJson(directory);
        const std::size_t total = names.size();
        document["translators"] = translators;
        document["created"] = created;
        document["not_created"] = total - created;
        // An empty set counts as failure, so a script does not take a folder without registrations
        // for success. With 3 names and 2 created the summary gives 2 and 1, and the status is 1.
        const bool allCreated = total != 0 && created == total;
        if (arguments_.json) {
            out_ << dumped(document) << "\n";
        } else if (total == 0) {
            out_ << "Nothing is registered in " << directory << ".\n";
        } else {
            out_ << total << (total == 1 ? " translator: " : " translators: ") << created
                 << " created, " << total - created << " not created.\n";
        }
        return allCreated ? kExitCreated : kExitFailed;
    }

    // The directories of a search in the system's form: the registration
    // path's, then the default directory when it was named.
    std::vector<std::string> searchOrder(const std::string& defaultDirectory) const {
        // Order is meaningful: a registration in an earlier directory hides one of the same name
        // further on, so the default directory has to stay last. It is added unconverted because
        // listedDirectory has already applied osPath to it.
        std::vector<std::string> order;
        for (const std::string& d : searched_.directories) order.push_back(system_.osPath(d));
        if (!defaultDirectory.empty()) order.push_back(defaultDirectory);
        return order;
    }

    // What the search is, for the JSON document: the variable, whether the
    // manager ignored it, and its directories in order.
    Json searchedJson(const std::string& defaultDirectory) const {
        Json path = {{"variable", OVTRELON_REGISTRATION_PATH_VARIABLE},
                     {"ignored", searched_.ignored}};
        // The raw value is given only when the variable was ignored; otherwise the directories
        // show what was made of it.
        if (searched_.ignored) path["value"] = searched_.value;
        Json directories = Json::array();
        for (const std::string& d : searched_.directories) directories.push_back(system_.osPath(d));
        path["directories"] = directories;
        if (!defaultDirectory.empty()) path["default_directory"] = defaultDirectory;
        return path;
    }

    // Plain text only: callers hold it back with --json, where searchedJson carries the same
    // facts.
    void writeSearchHeader(const std::string& defaultDirectory) const {
        if (searched_.ignored) {
            out_ << OVTRELON_REGISTRATION_PATH_VARIABLE
                 << " is set but not used: " << kIgnoredReason << ".\n";
            return;
        }
        out_ << "Searched first (" << OVTRELON_REGISTRATION_PATH_VARIABLE << "):\n";
        for (const std::string& d : searched_.directories)
            out_ << "  " << system_.osPath(d) << "\n";
        out_ << "then the default directory"
             << (defaultDirectory.empty() ? ", which the manager cannot name"
                                          : " " + defaultDirectory)
             << ".\n";
    }

    // --list without a directory while the manager searches a registration
    // path: each directory of the search with its registrations, every one
    // that a directory before it hides marked with the file used instead.
    int listSearched(Json& document) {
        const std::string directory = document.value("directory", "");
        const std::vector<SearchedDirectory> search = listSearch(searchOrder(directory));
        Json listings = Json::array();
        for (const SearchedDirectory& d : search) {
            Json entries = Json::array();
            // usedInstead runs parallel to registrations, one element for each, so both are read
            // with the same index. An empty element means that no earlier directory hides the
            // registration.
            for (std::size_t i = 0; i < d.registrations.size(); ++i) {
                const Registration& r = d.registrations[i];
                Json entry = {{"name", r.name}, {"file", r.file}};
                if (r.problem.empty())
                    entry["library"] = r.library;
                else
                    entry["problem"] = r.problem;
                if (!d.usedInstead[i].empty()) entry["used_instead"] = d.usedInstead[i];
                entries.push_back(entry);
            }
            listings.push_back(
                {{"directory", d.directory}, {"listed", d.listed}, {"registrations", entries}});
            // Repeats the default directory's entries at the top level, where a plain --list has
            // them. If the same folder is also on the registration path, the last match stays.
            if (d.directory == directory) document["registrations"] = entries;
        }
        Json path = searchedJson(directory);
        path["listings"] = listings;
        document["registration_path"] = path;
        // An unnamed default directory makes the status 1 although the listings of the other
        // directories are still written in full.
        const int status = directory.empty() ? kExitFailed : kExitCreated;
        if (arguments_.json) {
            out_ << dumped(document) << "\n";
            return status;
        }
        writeSearchHeader(directory);
        for (const SearchedDirectory& d : search) {
            // A folder that cannot be listed is reported and passed over, so the remaining ones
            // still appear; it does not change the status.
            if (!d.listed) {
                out_ << "Registrations in " << d.directory << ": the folder cannot be listed.\n";
                continue;
            }
            out_ << "Registrations in " << d.directory << ":\n";
            std::size_t width = 0;
            for (const Registration& r : d.registrations) width = std::max(width, r.name.size());
            for (std::size_t i = 0; i < d.registrations.size(); ++i) {
                const Registration& r = d.registrations[i];
                out_ << "  " << r.name << std::string(width - r.name.size() + 2, ' ')
                     << (r.problem.empty() ? r.library : "(" + r.problem + ")");
                if (!d.usedInstead[i].empty())
                    out_ << "  [not used: " << d.usedInstead[i] << " comes first]";
                out_ << "\n";
            }
            out_ << d.registrations.size()
                 << (d.registrations.size() == 1 ? " registration.\n" : " registrations.\n");
        }
        return status;
    }

    int version() {
        Json document = begin("version");
        // Set before the manager is loaded, so the JSON document for a failed load still gives the
        // probe's version.
        document["version"] = OVTRELON_PROBE_VERSION;
        if (!loadManager(document)) return kExitUsage;
        document["library"] = manager_->path();
        const std::string managerVersion = manager_->version();
        document["manager_version"] = managerVersion;
        if (arguments_.json)
            out_ << dumped(document) << "\n";
        else
            out_ << "ovtrelon-probe " << OVTRELON_PROBE_VERSION << "\nlibrary: " << manager_->path()
                 << "\nmanager version: "
                 << (managerVersion.empty() ? std::string("unknown") : managerVersion) << "\n";
        return kExitCreated;
    }

    // A reference, not a copy: the Arguments object must outlive the Probe. In runProbe it is a
    // local that lives until run has returned.
    const Arguments& arguments_;
    std::ostream& out_;
    std::ostream& err_;
    System system_;
    // Null until loadManager succeeds. Methods that call through it, such as createOne, rely on
    // the mode method having loaded it first.
    std::unique_ptr<Manager> manager_;
    // The registration path that the manager's default-directory request
    // showed; empty when a directory was given.
    SearchedPath searched_;
};

}  // namespace

int runProbe(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    Arguments parsed;
    const std::string problem = parseArguments(arguments, parsed);
    if (!problem.empty()) {
        err << "ovtrelon-probe: " << problem << "\n" << kUsage;
        // parsed.json is set only if --json was read before parsing stopped: "--json --bogus"
        // gives a JSON document, "--bogus --json" only the text. A wrong positional count is found
        // after the loop, so there the position of --json does not matter.
        if (parsed.json) out << dumped(Json{{"mode", "usage"}, {"error", problem}}) << "\n";
        return kExitUsage;
    }
    return Probe(parsed, out, err).run();
}

}  // namespace probe
