#include "cli/probeRun.h"

#include "cli/arguments.h"
#include "cli/createRequest.h"
#include "cli/report.h"
#include "cli/reportJson.h"
#include "cli/reportText.h"
#include "cli/traceExplain.h"
#include "explain/explain.h"
#include "reading/registrationPath.h"
#include "reading/registrationText.h"
#include "reading/registrations.h"
#include "system/manager.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>

#ifndef OVTRELON_PROBE_VERSION
#error "OVTRELON_PROBE_VERSION must give the project's version"
#endif

namespace probe {
namespace {

// The modes: each fills the run's report, which is then written as text or
// as JSON.
class Probe {
public:
    Probe(const Arguments& arguments, std::ostream& out, std::ostream& err,
          const std::string& childProgram)
        : arguments_(arguments),
          out_(out),
          err_(err),
          childProgram_{childProgram,
                        childProgram.empty() ? std::string() : childHelperOf(childProgram)} {}

    int run() {
        if (arguments_.mode == Mode::help) {
            out_ << kUsage << "\n" << kHelp;
            return kExitCreated;
        }
        if (arguments_.child) return createAsChildProcess();
        Report report;
        report.mode = arguments_.mode;
        int status = kExitUsage;
        switch (arguments_.mode) {
            case Mode::help:
                break;
            case Mode::create:
                status = create(report);
                break;
            case Mode::list:
                status = list(report);
                break;
            case Mode::all:
                status = all(report);
                break;
            case Mode::version:
                status = version(report);
                break;
            case Mode::explain:
                status = explainFile(report);
                break;
        }
        if (streamed_) return status;
        if (arguments_.json)
            out_ << reportJson(report) << "\n";
        else
            writeText(out_, report);
        return status;
    }

private:
    // Loads the manager; false, with the message written, when it cannot.
    bool loadManager(Report& report) {
        if (manager_) return true;
        const std::string path = arguments_.library ? *arguments_.library : defaultManagerPath();
        try {
            manager_.reset(new Manager(system_.osPath(path)));
            report.library = manager_->path();
            return true;
        } catch (const ManagerLoadError& e) {
            err_ << "ovtrelon-probe: " << shown(e.what()) << "\n";
            report.loadError = e.what();
            report.library = path;
            return false;
        }
    }

    std::optional<std::string> directoryArgument(std::size_t index) const {
        if (arguments_.positional.size() <= index) return std::nullopt;
        return arguments_.positional[index];
    }

    // Creates one translator, in a process of its own when the probe can
    // start one, so that a plug-in that crashes ends only that process.
    CreateReport createOne(const std::string& name,
                           const std::optional<std::string>& directory) const {
        CreateReport report;
        if (childProgram_.probe.empty() ||
            !createInChild(system_, *manager_, childProgram_, name, directory,
                           arguments_.timeoutSeconds, report))
            report = createHere(system_, *manager_, name, directory);
        // What a plug-in wrote to standard error is its own; pass it on.
        err_ << report.pluginOutput;
        return report;
    }

    // The process that one create runs in: its answer goes on its report
    // channel, its trace to standard error, and nothing to standard output.
    int createAsChildProcess() {
        prepareChildProcess();
        leaveStandardErrorUncaptured();
        Report report;
        if (!loadManager(report)) return kExitUsage;
        return createAsChild(*manager_, arguments_.positional[0], directoryArgument(1));
    }

    int create(Report& report) {
        if (!loadManager(report)) return kExitUsage;
        report.create = createOne(arguments_.positional[0], directoryArgument(1));
        return report.create->created ? kExitCreated : kExitFailed;
    }

    // The directory to list: the one given, or the default one as the
    // manager's trace names it. "" (with the message written) when the
    // manager cannot say.
    std::string listedDirectory(Report& report) {
        if (const auto given = directoryArgument(0)) return system_.osPath(*given);
        if (!loadManager(report)) return std::string();
        CreateOutcome outcome;
        const std::string directory = manager_->defaultDirectory(outcome);
        report.trace = outcome.trace.steps();
        if (const Json* shared = outcome.trace.last(kStepSharedDir))
            sharedDir_ = textOf(*shared, OVTRELON_TRACE_KEY_DIR);
        searched_ = searchedPath(Json(*report.trace));
        if (directory.empty()) {
            NoDefaultDirectory none;
            none.why =
                explainFailure(system_, "", outcome.trace, parseDescription(outcome.description));
            none.message = "the manager cannot say where the default registration directory is";
            err_ << "ovtrelon-probe: " << none.message << "\n";
            writeParagraphs(err_, none.why.paragraphs);
            report.noDefaultDirectory = none;
        }
        return system_.osPath(directory);
    }

    // Lists the registrations of the directory to list into out; false,
    // with the message written, when there is none to list. status is
    // the exit status that goes with the failure.
    bool registrationsToList(Report& report, std::vector<Registration>& out, int& status) {
        const std::string directory = listedDirectory(report);
        // The directories of the registration path hold registrations even
        // when the default directory cannot be named.
        if (directory.empty() && !searched_.directories.empty()) return true;
        if (directory.empty()) {
            status = directoryArgument(0) || manager_ ? kExitFailed : kExitUsage;
            if (searched_.ignored) report.registrationPath = searchReport(directory);
            return false;
        }
        listed_ = directory;
        report.directory = directory;
        std::string reason;
        if (listRegistrations(directory, out, reason)) return true;
        const std::string message = "cannot list the folder " + directory + ": " + reason;
        err_ << "ovtrelon-probe: " << shown(message) << "\n";
        report.listingError = message;
        status = kExitFailed;
        return false;
    }

    int list(Report& report) {
        std::vector<Registration> registrations;
        int status = kExitFailed;
        if (!registrationsToList(report, registrations, status)) return status;
        if (!searched_.empty()) return listSearched(report);
        std::vector<ListedRegistration> entries;
        entries.reserve(registrations.size());
        for (const Registration& r : registrations) entries.push_back(listedEntry(r, ""));
        report.registrations = entries;
        return kExitCreated;
    }

    // A registration as --list shows it, its library checked when it names
    // one.
    ListedRegistration listedEntry(const Registration& r, const std::string& usedInstead) const {
        ListedRegistration entry{r, usedInstead, LibraryState()};
        if (r.problem.empty()) entry.libraryState = libraryState(system_, r.library, sharedDir_);
        return entry;
    }

    int all(Report& report) {
        if (!loadManager(report)) return kExitUsage;
        std::vector<Registration> registrations;
        int status = kExitFailed;
        if (!registrationsToList(report, registrations, status)) return status;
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
        std::vector<Registration>().swap(registrations);
        if (!searched_.empty()) report.registrationPath = searchReport(directory);
        // Each line is written as soon as its request is made, and nothing
        // of a request is kept but the count.
        streamed_ = true;
        if (arguments_.json)
            out_ << allJsonStart(report);
        else
            writeAllStart(out_, report);
        std::size_t created = 0;
        for (const std::string& name : names) {
            // The folder as it was given, so that the manager is asked
            // exactly as a host that names it would ask.
            const std::optional<std::string> asked =
                !searched_.empty() ? std::nullopt
                                   : std::optional<std::string>(given ? *given : directory);
            const CreateReport translator = createOne(name, asked);
            created += translator.created;
            if (arguments_.json)
                out_ << (&name == &names.front() ? "" : ",") << translatorJson(translator);
            else
                writeAllLine(out_, report, translator);
            out_.flush();
        }
        const std::size_t total = names.size();
        if (arguments_.json)
            out_ << allJsonEnd(total, created) << "\n";
        else
            writeAllEnd(out_, report, total, created);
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

    // What the search is: the variable, whether the manager ignored it,
    // and its directories in order.
    SearchReport searchReport(const std::string& defaultDirectory) const {
        SearchReport search;
        search.ignored = searched_.ignored;
        search.value = searched_.value;
        for (const std::string& d : searched_.directories)
            search.directories.push_back(system_.osPath(d));
        search.defaultDirectory = defaultDirectory;
        return search;
    }

    // --list without a directory while the manager searches a registration
    // path: each directory of the search with its registrations, every one
    // that a directory before it hides marked with the file used instead.
    int listSearched(Report& report) {
        const std::string directory = listed_;
        const std::vector<SearchedDirectory> search = listSearch(searchOrder(directory));
        std::vector<Listing> listings;
        for (const SearchedDirectory& d : search) {
            Listing listing;
            listing.directory = d.directory;
            listing.listed = d.listed;
            listing.reason = d.reason;
            for (std::size_t i = 0; i < d.registrations.size(); ++i)
                listing.registrations.push_back(listedEntry(d.registrations[i], d.usedInstead[i]));
            listings.push_back(listing);
            if (d.directory == directory) report.registrations = listing.registrations;
        }
        report.registrationPath = searchReport(directory);
        report.registrationPath->listings = listings;
        return directory.empty() ? kExitFailed : kExitCreated;
    }

    // --explain: the trace in the file (or standard input) explained, with
    // neither the manager loaded nor a file of the trace read.
    // The most bytes of a trace that --explain reads.
    static constexpr std::size_t kMaxTraceBytes = std::size_t(64) << 20;

    int explainFile(Report& report) {
        const std::string& file = arguments_.positional[0];
        report.traceFile = file;
        std::string captured;
        const auto refuse = [&](const std::string& why) {
            report.traceError = why;
            err_ << "ovtrelon-probe: " << shown(*report.traceError) << "\n";
            return kExitUsage;
        };
        // A trace is read whole; one past the bound (or an endless file) is
        // refused rather than read into all the memory there is.
        const auto readBounded = [&](std::istream& in) {
            char part[65536];
            while (in.read(part, sizeof part) || in.gcount() > 0) {
                captured.append(part, static_cast<std::size_t>(in.gcount()));
                if (captured.size() > kMaxTraceBytes) return false;
            }
            return true;
        };
        try {
            bool whole;
            if (file == "-") {
                whole = readBounded(std::cin);
            } else {
                std::ifstream in(std::filesystem::u8path(system_.osPath(file)), std::ios::binary);
                if (!in || system_.pathState(system_.osPath(file)) == PathState::directory)
                    return refuse("cannot read the trace file " + file);
                whole = readBounded(in);
                if (in.bad()) return refuse("cannot read the trace file " + file);
            }
            if (!whole)
                return refuse("the trace " +
                              (file == "-" ? std::string("on standard input") : file) +
                              " is longer than " + std::to_string(kMaxTraceBytes >> 20) +
                              " MiB: keep the requests in question");
        } catch (const std::exception&) {
            return refuse("cannot read the trace file " + file);
        }
        report.explained = explainCapturedTrace(system_, captured);
        if (report.explained->empty()) {
            report.traceError =
                "the trace holds no create request: capture the host's standard "
                "error with OVTRELON_DEBUG=json";
            err_ << "ovtrelon-probe: " << *report.traceError << "\n";
            return kExitFailed;
        }
        for (const ExplainedRequest& request : *report.explained)
            if (!request.create.created) return kExitFailed;
        return kExitCreated;
    }

    int version(Report& report) {
        report.probeVersion = OVTRELON_PROBE_VERSION;
        if (!loadManager(report)) return kExitUsage;
        report.managerVersion = manager_->version();
        return kExitCreated;
    }

    const Arguments& arguments_;
    std::ostream& out_;
    std::ostream& err_;
    const ChildProgram childProgram_;
    // The folder listed, as the system names it.
    std::string listed_;
    System system_;
    std::unique_ptr<Manager> manager_;
    // True when the mode wrote its output as it went.
    bool streamed_ = false;
    // The registration path that the manager's default-directory request
    // showed; empty when a directory was given.
    SearchedPath searched_;
    // The shared directory as the default-directory request traced it; ""
    // when no request was made or it failed.
    std::string sharedDir_;
};

}  // namespace

int runProbe(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
             const std::string& childProgram) {
    Arguments parsed;
    std::string problem = parseArguments(arguments, parsed);
    // The child option belongs to the processes that the probe starts
    // itself, which find their token on the channel it names.
    if (problem.empty() && parsed.child && !openReportChannel(parsed.channel))
        problem = std::string(kChildOption) + " is for the processes the probe starts itself";
    if (!problem.empty()) {
        err << "ovtrelon-probe: " << shown(problem) << "\n" << kUsage;
        if (parsed.json) out << usageJson(problem) << "\n";
        return kExitUsage;
    }
    return Probe(parsed, out, err, childProgram).run();
}

int runProbe(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    return runProbe(arguments, out, err, programPath());
}

}  // namespace probe
