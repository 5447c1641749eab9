/*
 * Builds the probe's output as JSON text on one line. reportJson fills a single object from a
 * Report, adding optional members only when their source is set, and the builders above it supply
 * the nested values for requests, registrations and the search. Members are written in a
 * deliberate order, and the code relies on Json keeping it. allJsonStart, translatorJson and
 * allJsonEnd yield the --all document in pieces, so they must stay in step with the order in which
 * reportJson writes its members.
 */
#include "cli/reportJson.h"

namespace probe {

// The header declares this extern, which gives the const external linkage. It has to stay outside
// the unnamed namespace below, where it would be a different variable.
const int kFormatVersion = 1;

namespace {

const char* const kProbeRequestPurpose =
    "the probe's own request for a name that no registration has, which shows the default "
    "registration directory and the registration path";

// An indent of -1 keeps the document on one line. The replace handler puts U+FFFD in place of
// bytes that are not UTF-8, where the default handler would throw, so texts stored without putText
// or validUtf8 (create.how, for one) cannot make the dump fail.
std::string dumped(const Json& document) {
    return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The facts are laid flat beside the cause instead of in an object of their own. Their keys share
// one namespace with the fixed members: a fact named "cause" would replace the cause, and one
// named "paragraphs" would itself be replaced.
Json explanationJson(const Explanation& explanation) {
    Json json = Json::object();
    json["cause"] = explanation.cause;
    if (!explanation.failedStep.empty()) json["failed_step"] = explanation.failedStep;
    for (const auto& fact : explanation.facts.items()) json[fact.key()] = fact.value();
    json["paragraphs"] = explanation.paragraphs;
    return json;
}

// A registration as the list documents give it: its name, its file, and
// its library path or why the manager would refuse it.
Json registrationJson(const ListedRegistration& listed) {
    const Registration& registration = listed.registration;
    Json entry = Json::object();
    putText(entry, "name", registration.name);
    putText(entry, "file", registration.file);
    // The library's state means something only for a registration without a problem, so an entry
    // carries either the library members or "problem", not both.
    if (registration.problem.empty()) {
        putText(entry, "library", registration.library);
        const LibraryState& state = listed.libraryState;
        entry["library_state"] = libraryStateName(state.kind);
        if (!state.path.empty()) putText(entry, "library_checked", state.path);
        if (!state.reason.empty()) putText(entry, "library_not_checked", state.reason);
    } else
        putText(entry, "problem", registration.problem);
    if (!listed.usedInstead.empty()) putText(entry, "used_instead", listed.usedInstead);
    return entry;
}

// Starting from Json::array() makes an empty directory come out as [], where a default Json would
// be null.
Json registrationsJson(const std::vector<ListedRegistration>& registrations) {
    Json entries = Json::array();
    for (const ListedRegistration& r : registrations) entries.push_back(registrationJson(r));
    return entries;
}

// Serves the create, --all and --explain documents alike, so a member changed here changes in all
// three. The ending decides which members describe the outcome.
Json createJson(const CreateReport& create) {
    Json entry = Json::object();
    if (!create.childLibraryBytes.empty()) entry["library_bytes"] = create.childLibraryBytes;
    putText(entry, "name", create.name);
    // The member is written either way: null says that the default registration directory was
    // asked.
    if (create.directory)
        putText(entry, "directory", *create.directory);
    else
        entry["directory"] = nullptr;
    entry["created"] = create.created;
    // Only a request that reported has a code and a description. A process ended by signal 11
    // gives "crashed":"signal 11" and no "code" at all, so the unused 0 is not taken for an
    // answer.
    switch (create.ending) {
        case CreateReport::Ending::crashed:
            entry["crashed"] = create.how;
            break;
        case CreateReport::Ending::timedOut:
            entry["timed_out"] = create.how;
            break;
        case CreateReport::Ending::endedWithoutReport:
            entry["ended_without_report"] = create.how;
            break;
        case CreateReport::Ending::reported:
            entry["code"] = create.code;
            if (!create.errorConstant.empty()) entry["error_constant"] = create.errorConstant;
            // null stands both for no description and for one that is not JSON; "description_text"
            // tells the second case apart.
            if (create.description)
                entry["description"] = *create.description;
            else
                entry["description"] = nullptr;
            if (create.descriptionText) entry["description_text"] = *create.descriptionText;
            break;
    }
    if (!create.registrationFile.empty()) entry["registration_file"] = create.registrationFile;
    if (create.explanation) entry["explanation"] = explanationJson(*create.explanation);
    // This condition and the one after the trace differ only in the flag, so the output is written
    // at most once, before or after "trace" according to when it came.
    if (!create.pluginOutput.empty() && !create.pluginOutputAfterTrace)
        entry["plugin_output"] = create.pluginOutput;
    entry["trace"] = create.trace;
    if (!create.pluginOutput.empty() && create.pluginOutputAfterTrace)
        entry["plugin_output"] = create.pluginOutput;
    return entry;
}

// What the search is: the variable, whether the manager ignored it, its
// directories in order and, for --list, each one's registrations.
Json searchJson(const SearchReport& search) {
    Json path = {{"variable", OVTRELON_REGISTRATION_PATH_VARIABLE}, {"ignored", search.ignored}};
    if (search.ignored) putText(path, "value", search.value);
    Json directories = Json::array();
    for (const std::string& d : search.directories) directories.push_back(validUtf8(d));
    path["directories"] = directories;
    if (!search.defaultDirectory.empty())
        putText(path, "default_directory", search.defaultDirectory);
    if (search.listings) {
        Json listings = Json::array();
        // A directory that cannot be listed keeps its place in the search order, with "listed"
        // false and the reason if there is one.
        for (const Listing& l : *search.listings) {
            Json listing = Json::object();
            putText(listing, "directory", l.directory);
            listing["listed"] = l.listed;
            if (!l.listed && !l.reason.empty()) putText(listing, "reason", l.reason);
            listing["registrations"] = registrationsJson(l.registrations);
            listings.push_back(listing);
        }
        path["listings"] = listings;
    }
    return path;
}

const char* modeName(Mode mode) {
    switch (mode) {
        case Mode::create:
            return "create";
        case Mode::list:
            return "list";
        case Mode::all:
            return "all";
        case Mode::version:
            return "version";
        case Mode::explain:
            return "explain";
        case Mode::help:
            break;
    }
    return "help";
}

}  // namespace

// Four sources share the one "error" member: loadError, noDefaultDirectory, listingError and
// traceError. If several are set, the one assigned last wins, in the order of the statements
// below.
std::string reportJson(const Report& report) {
    Json document = Json::object();
    document["format_version"] = kFormatVersion;
    document["mode"] = modeName(report.mode);
    if (report.mode == Mode::version) document["version"] = report.probeVersion;
    if (report.loadError) document["error"] = validUtf8(*report.loadError);
    if (report.library) putText(document, "library", *report.library);
    if (report.managerVersion) putText(document, "manager_version", *report.managerVersion);
    if (report.trace && report.mode == Mode::all)
        // The probe's own request, which no registration answers: kept apart
        // from the translators' requests and named for what it is.
        document["probe_request"] = {{"purpose", kProbeRequestPurpose}, {"trace", *report.trace}};
    else if (report.trace)
        document["trace"] = *report.trace;
    if (report.noDefaultDirectory) {
        document["error"] = report.noDefaultDirectory->message;
        document["explanation"] = explanationJson(report.noDefaultDirectory->why);
    }
    if (report.directory) putText(document, "directory", *report.directory);
    if (report.listingError) document["error"] = validUtf8(*report.listingError);
    if (report.create) {
        // The request's members go straight into the document, replacing a "directory" or "trace"
        // set above. The entry needs a name of its own because items() only refers to it: looping
        // over createJson(...).items() would, before C++23, leave the loop with a destroyed
        // object.
        const Json entry = createJson(*report.create);
        for (const auto& member : entry.items()) document[member.key()] = member.value();
    }
    if (report.registrations) document["registrations"] = registrationsJson(*report.registrations);
    if (report.registrationPath)
        document["registration_path"] = searchJson(*report.registrationPath);
    if (report.translators) {
        Json translators = Json::array();
        std::size_t created = 0;
        for (const CreateReport& t : *report.translators) {
            translators.push_back(createJson(t));
            created += t.created;
        }
        // For --all these three must stay the last members, in this order, because allJsonEnd
        // writes the same ending by hand.
        document["translators"] = translators;
        document["created"] = created;
        document["not_created"] = report.translators->size() - created;
    }
    if (report.mode == Mode::explain) putText(document, "trace_file", report.traceFile);
    if (report.traceError) document["error"] = validUtf8(*report.traceError);
    if (report.explained) {
        Json requests = Json::array();
        for (const ExplainedRequest& r : *report.explained) {
            Json entry = {{"process", r.process}, {"request", r.request}};
            const Json create = createJson(r.create);
            for (const auto& member : create.items())
                if (member.key() != "description") entry[member.key()] = member.value();
            requests.push_back(entry);
        }
        document["requests"] = requests;
    }
    return dumped(document);
}

// Without translators, reportJson stops just before the three closing members, and removing the
// brace leaves the object open: {"format_version":1,"mode":"all"} becomes
// {"format_version":1,"mode":"all","translators":[. The leading comma is right because
// "format_version" is always there. The work is done on a copy, so the caller's report keeps its
// translators.
std::string allJsonStart(const Report& report) {
    Report before = report;
    before.translators.reset();
    std::string start = reportJson(before);
    start.pop_back();  // the closing brace
    return start + ",\"translators\":[";
}

std::string translatorJson(const CreateReport& create) { return dumped(createJson(create)); }

// Needs created to be no more than total, since the unsigned subtraction would wrap. With 3 and 2
// it gives ],"created":2,"not_created":1}.
std::string allJsonEnd(std::size_t total, std::size_t created) {
    return "],\"created\":" + std::to_string(created) +
           ",\"not_created\":" + std::to_string(total - created) + "}";
}

// "usage" is not a value of Mode: it marks a run that has no Report to render.
std::string usageJson(const std::string& problem) {
    return dumped(Json{{"format_version", kFormatVersion}, {"mode", "usage"}, {"error", problem}});
}

}  // namespace probe
