#include "cli/createRequest.h"

#include "cli/arguments.h"
#include "cli/probeRun.h"
#include "reading/registrationText.h"

#include <cstdio>
#include <ovtrelonmgr_trace.h>

namespace probe {
namespace {

std::string registrationFile(const System& system, const Trace& trace) {
    const Json* file = trace.last(kStepRegistrationFile);
    return file != nullptr ? system.osPath(textOf(*file, OVTRELON_TRACE_KEY_PATH)) : std::string();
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

// The report of a request whose manager answered, from the answer and the
// trace.
CreateReport answeredReport(const System& system, const Manager& manager, const std::string& name,
                            const std::optional<std::string>& directory,
                            const CreateOutcome& outcome) {
    CreateReport report;
    report.name = name;
    report.directory = directory;
    report.created = outcome.created;
    report.code = outcome.code;
    if (const char* constant = ovtrelontrace_codeName(outcome.code))
        report.errorConstant = constant;
    const std::optional<Json> description = parseDescription(outcome.description);
    report.description = description;
    if (!description && !outcome.description.empty())
        report.descriptionText = validUtf8(outcome.description);
    report.registrationFile = registrationFile(system, outcome.trace);
    if (!outcome.created) {
        std::optional<Trace> defaultRequest;
        if (wantsDefaultRequest(outcome.trace)) {
            CreateOutcome asked;
            manager.defaultDirectory(asked);
            defaultRequest = asked.trace;
        }
        report.explanation = explainFailure(system, name, outcome.trace, description,
                                            defaultRequest ? &*defaultRequest : nullptr);
    }
    report.trace = outcome.trace.steps();
    return report;
}

// The answer as a child sends it: "answer CREATED CODE SIZE", a line end,
// and the description's SIZE bytes.
std::string answerRecord(const CreateOutcome& outcome) {
    return "answer " + std::string(outcome.created ? "1" : "0") + " " +
           std::to_string(outcome.code) + " " + std::to_string(outcome.description.size()) + "\n" +
           outcome.description;
}

// The answer at offset at of text: its line, then at least the
// description's bytes, whatever follows them.
bool answerAt(const std::string& text, std::size_t at, CreateOutcome& out) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos || text.compare(at, 7, "answer ") != 0) return false;
    int created = -1;
    long code = 0;
    unsigned long long size = 0;
    char rest = 0;
    const std::string head = text.substr(at, end - at);
    if (std::sscanf(head.c_str(), "answer %d %ld %llu%c", &created, &code, &size, &rest) != 3 ||
        (created != 0 && created != 1) || text.size() - end - 1 < size)
        return false;
    out.created = created == 1;
    out.code = std::int32_t(code);
    out.description = text.substr(end + 1, static_cast<std::size_t>(size));
    return true;
}

bool readAnswer(const std::string& record, CreateOutcome& out) {
    // A careless plug-in may write to every descriptor it inherited, the
    // channel among them, before the answer (from its entry point) or after
    // it (from its release): the answer is the last line that reads as one
    // with its description whole behind it, and what follows that
    // description is not its.
    bool found = false;
    for (std::size_t at = 0; at < record.size();) {
        CreateOutcome candidate;
        if (answerAt(record, at, candidate)) {
            out = std::move(candidate);
            found = true;
        }
        const std::size_t next = record.find('\n', at);
        if (next == std::string::npos) break;
        at = next + 1;
    }
    return found;
}

// The report of a request whose process did not end as its answer says:
// it crashed, ran out of time, or ended without the manager's answer, which
// leaves only its exit status and the trace up to the plug-in's entry point
// to go by.
CreateReport endedReport(const System& system, const std::string& name,
                         const std::optional<std::string>& directory, const ChildOutcome& child,
                         bool answered, unsigned timeoutSeconds) {
    Trace trace;
    trace.appendCall(child.err.capture(), answered);
    const std::string how =
        child.timedOut         ? "did not return within " + std::to_string(timeoutSeconds) + " s"
        : !child.crash.empty() ? child.crash
                               : "exit status " + std::to_string(child.exitStatus);
    const std::string place = crashPlace(trace);
    CreateReport report;
    report.name = name;
    report.directory = directory;
    report.created = false;
    report.ending = child.timedOut                     ? CreateReport::Ending::timedOut
                    : !child.crash.empty() || answered ? CreateReport::Ending::crashed
                                                       : CreateReport::Ending::endedWithoutReport;
    report.how = how;
    report.registrationFile = registrationFile(system, trace);
    Explanation explanation;
    const char* ended = child.timedOut                     ? "timed out"
                        : !child.crash.empty() || answered ? "crashed"
                                                           : "ended without a report";
    explanation.cause = ended + (place.empty() ? "" : " " + place) + ": " + how;
    if (!trace.empty())
        explanation.failedStep = textOf(trace.steps().back(), OVTRELON_TRACE_KEY_STEP);
    const std::string where = place.empty() ? std::string() : ", " + place;
    const std::string lost =
        " The probe makes each request in a process of its own, so only this request was "
        "lost; its trace (--json) ends with the last step the manager took.";
    if (child.timedOut)
        explanation.paragraphs = {"The process that made the request did not return within " +
                                  std::to_string(timeoutSeconds) + " s" + where +
                                  "; the probe ended it and every process it started "
                                  "(--timeout SECONDS gives it longer)." +
                                  lost};
    else if (answered)
        explanation.paragraphs = {
            "The manager answered, but the process that made the request "
            "then ended with " +
            how + where + ", so the translator does not count as created." + lost};
    else
        explanation.paragraphs = {"The process that made the request ended with " + how + where +
                                  ", before the manager could report." + lost};
    report.explanation = explanation;
    // Without the answer, all the child wrote is the plug-in's.
    const std::string output = child.out.text() + child.err.leftOut(trace.otherOutput());
    if (!output.empty()) report.pluginOutput = validUtf8(output);
    report.trace = trace.steps();
    return report;
}

}  // namespace

CreateReport createHere(const System& system, const Manager& manager, const std::string& name,
                        const std::optional<std::string>& directory) {
    const CreateOutcome outcome = manager.create(name, directory);
    CreateReport report = answeredReport(system, manager, name, directory, outcome);
    if (!outcome.trace.otherOutput().empty())
        report.pluginOutput = validUtf8(outcome.trace.otherOutput());
    return report;
}

int createAsChild(const Manager& manager, const std::string& name,
                  const std::optional<std::string>& directory) {
    bool created = false;
    manager.create(name, directory, [&](const CreateOutcome& outcome) {
        created = outcome.created;
        sendReport(answerRecord(outcome));
    });
    return created ? kExitCreated : kExitFailed;
}

bool createInChild(const System& system, const Manager& manager, const ChildProgram& program,
                   const std::string& name, const std::optional<std::string>& directory,
                   unsigned timeoutSeconds, CreateReport& out) {
    std::vector<std::string> arguments = {"--library", manager.path(), "--", name};
    if (directory) arguments.push_back(*directory);
    const ChildOutcome child =
        runChild(program.probe, kChildOption, arguments, timeoutSeconds, program.helper);
    if (!child.ran) return false;
    CreateOutcome outcome;
    const bool answered = child.reported && readAnswer(child.report, outcome);
    // Created needs both signals: the answer and a normal exit that goes
    // with it.
    const int expected = outcome.created ? kExitCreated : kExitFailed;
    if (!answered || child.timedOut || !child.crash.empty() || child.exitStatus != expected) {
        out = endedReport(system, name, directory, child, answered, timeoutSeconds);
        return true;
    }
    outcome.trace.appendCall(child.err.capture());
    out = answeredReport(system, manager, name, directory, outcome);
    // What the plug-in wrote: its standard output, then what it wrote to
    // standard error.
    const std::string errors = child.err.leftOut(outcome.trace.otherOutput());
    const std::string output = child.out.text();
    out.pluginOutputAfterTrace = errors.empty() && !output.empty();
    if (!output.empty() || !errors.empty())
        out.pluginOutput = validUtf8(output) + validUtf8(errors);
    // A child's report carried the bytes of a manager path that is not
    // UTF-8 with each request.
    Json path = Json::object();
    putText(path, "library", manager.path());
    out.childLibraryBytes = textOf(path, "library_bytes");
    return true;
}

}  // namespace probe
