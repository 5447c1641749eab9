#include "cli/createRequest.h"

#include "cli/arguments.h"
#include "cli/reportJson.h"
#include "reading/registrationText.h"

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

// The report of a create whose process ended without its report.
CreateReport crashed(const System& system, const std::string& name,
                     const std::optional<std::string>& directory, const ChildOutcome& child) {
    Trace trace;
    trace.appendCall(child.err);
    const std::string how =
        !child.crash.empty() ? child.crash : "exit status " + std::to_string(child.exitStatus);
    const std::string place = crashPlace(trace);
    CreateReport report;
    report.name = name;
    report.directory = directory;
    report.created = false;
    report.ending = child.crash.empty() ? CreateReport::Ending::endedWithoutReport
                                        : CreateReport::Ending::crashed;
    report.how = how;
    report.registrationFile = registrationFile(system, trace);
    Explanation explanation;
    explanation.cause = (child.crash.empty() ? "ended without a report" : "crashed") +
                        (place.empty() ? "" : " " + place) + ": " + how;
    if (!trace.empty())
        explanation.failedStep = textOf(trace.steps().back(), OVTRELON_TRACE_KEY_STEP);
    explanation.paragraphs = {
        "The process that made the request ended with " + how +
        (place.empty() ? std::string() : ", " + place) +
        ", before the manager could report. The probe makes each request in a process of "
        "its own, so only this request was lost; its trace (--json) ends with the last step "
        "the "
        "manager took."};
    report.explanation = explanation;
    // Without a report, all the child wrote to standard output is the
    // plug-in's.
    const std::string output = child.out + trace.otherOutput();
    if (!output.empty()) report.pluginOutput = validUtf8(output);
    report.trace = trace.steps();
    return report;
}

}  // namespace

CreateReport createHere(const System& system, const Manager& manager, const std::string& name,
                        const std::optional<std::string>& directory) {
    CreateOutcome outcome = manager.create(name, directory);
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
    if (!outcome.trace.otherOutput().empty())
        report.pluginOutput = validUtf8(outcome.trace.otherOutput());
    report.trace = outcome.trace.steps();
    return report;
}

bool createInChild(const System& system, const std::string& program, const std::string& managerPath,
                   const std::string& name, const std::optional<std::string>& directory,
                   CreateReport& out) {
    std::vector<std::string> arguments = {kChildOption, "--library", managerPath, "--", name};
    if (directory) arguments.push_back(*directory);
    const ChildOutcome child = runChild(program, arguments);
    if (!child.ran) return false;
    // The child's report is its last line; what came before it is what the
    // plug-in wrote to standard output.
    std::string output = child.out;
    if (!output.empty() && output.back() == '\n') output.pop_back();
    const std::size_t lineStart = output.rfind('\n') + 1;  // npos + 1 == 0
    const Json document = Json::parse(output.substr(lineStart), nullptr, false);
    if (!child.crash.empty() || !readCreateReport(document, out)) {
        out = crashed(system, name, directory, child);
        return true;
    }
    if (lineStart != 0) {
        out.pluginOutputAfterTrace = out.pluginOutput.empty();
        out.pluginOutput = validUtf8(output.substr(0, lineStart)) + out.pluginOutput;
    }
    return true;
}

}  // namespace probe
