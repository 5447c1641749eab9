/*
 * Turns captured trace text into an explained entry for each createTrelon request. The steps are
 * grouped by process and request number, and each group is read again as a trace of its own, so
 * that a search for its last step of a kind cannot hit another request. The verdict comes from the
 * result step. When that step is missing, or a held failure was recorded, the explanation is
 * written here; for other failures explainTrace gives it.
 */
#include "cli/traceExplain.h"

#include "explain/explain.h"

#include <ovtrelonmgr_trace.h>

namespace probe {
namespace {

// The steps of one request, in the order they came.
struct RequestSteps {
    int process = 1;
    std::int64_t request = 0;
    std::vector<Json> steps;
};

// Steps of one request need not lie together: each joins the group with its process and request
// number or opens a new one, so no group is ever empty. Starts numbered 1, 2, 1 give the groups
// 1/1, 1/2 and 2/1.
std::vector<RequestSteps> requestsOf(const Trace& trace) {
    std::vector<RequestSteps> requests;
    int process = 1;
    std::int64_t highest = 0;
    for (const Json& step : trace.steps()) {
        const std::int64_t request = numberOf(step, OVTRELON_TRACE_KEY_REQUEST, 0);
        const bool starts = textOf(step, OVTRELON_TRACE_KEY_STEP) == kStepRequest;
        // highest falls back to 0 so that the new process counts its own requests afresh.
        if (starts && request <= highest) ++process, highest = 0;
        if (starts) highest = request;
        RequestSteps* current = nullptr;
        for (auto it = requests.rbegin(); it != requests.rend() && current == nullptr; ++it)
            if (it->process == process && it->request == request) current = &*it;
        if (current == nullptr) {
            requests.push_back({process, request, {}});
            current = &requests.back();
        }
        current->steps.push_back(step);
    }
    return requests;
}

// Writes each step as one line, since Trace::read takes text; dump escapes line breaks inside
// strings. The replace handler puts U+FFFD for bytes that are not UTF-8, where the default one
// would throw.
Trace traceOf(const std::vector<Json>& steps) {
    std::string lines;
    for (const Json& step : steps)
        lines += step.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    return Trace::read(lines);
}

ExplainedRequest explained(const System& system, const RequestSteps& request) {
    const Trace trace = traceOf(request.steps);
    ExplainedRequest out;
    out.process = request.process;
    out.request = request.request;
    CreateReport& create = out.create;
    const Json& first = request.steps.front();
    create.name = textOf(first, OVTRELON_TRACE_KEY_NAME);
    const std::string directory = textOf(first, OVTRELON_TRACE_KEY_DIRECTORY);
    // A trace without the flag is judged by the text: a directory other than the default one
    // counts as given.
    if (truthOf(first, OVTRELON_TRACE_KEY_DIRECTORY_GIVEN,
                directory != OVTRELON_TRACE_DIRECTORY_DEFAULT))
        create.directory = directory;
    if (const Json* file = trace.last(kStepRegistrationFile))
        create.registrationFile = system.osPath(textOf(*file, OVTRELON_TRACE_KEY_PATH));
    create.trace = trace.steps();
    const Json* result = trace.last(kStepResult);
    if (result == nullptr) {
        create.ending = CreateReport::Ending::endedWithoutReport;
        const std::string last = textOf(request.steps.back(), OVTRELON_TRACE_KEY_STEP);
        create.how = "the trace ends after its step \"" + last + "\"";
        Explanation explanation;
        explanation.cause = "no result in the trace: it ends after the step \"" + last + "\"";
        explanation.failedStep = last;
        explanation.paragraphs.push_back(
            "The trace of this request ends before the manager's result: the process ended "
            "there (a plug-in that crashed it, or one that never returned), or the trace was "
            "cut. Its last step is \"" +
            last + "\".");
        create.explanation = explanation;
        return out;
    }
    create.code = std::int32_t(numberOf(*result, OVTRELON_TRACE_KEY_CODE, 0));
    // A missing code reads as 0, so the translator member is needed too before the request counts
    // as created.
    create.created = create.code == 0 && has(*result, OVTRELON_TRACE_KEY_TRANSLATOR);
    if (const char* constant = ovtrelontrace_codeName(create.code)) create.errorConstant = constant;
    if (create.created) return out;
    // Must come before explainTrace, whose rules have no entry for this step.
    if (const Json* held = trace.last(kStepHeldFailure)) {
        Explanation explanation;
        explanation.cause = "the host's status already held a failure";
        explanation.failedStep = kStepHeldFailure;
        explanation.paragraphs.push_back(
            "The manager attempted nothing: " + textOf(*held, OVTRELON_TRACE_KEY_MESSAGE) +
            ". The host must clear its status after a failure before it makes the next request.");
        create.explanation = explanation;
        return out;
    }
    create.explanation = explainTrace(system, create.name, trace);
    return out;
}

}  // namespace

std::vector<ExplainedRequest> explainCapturedTrace(const System& system,
                                                   const std::string& captured) {
    std::vector<ExplainedRequest> out;
    // The groups hold copies of the steps, so they outlive the Trace read here.
    for (const RequestSteps& request : requestsOf(Trace::read(captured))) {
        const Json& first = request.steps.front();
        // Skips a group that lacks its request step, as when the capture begins in the middle of a
        // request.
        if (textOf(first, OVTRELON_TRACE_KEY_STEP) == kStepRequest &&
            textOf(first, OVTRELON_TRACE_KEY_CALL) == OVTRELON_TRACE_CALL_CREATE_TRELON)
            out.push_back(explained(system, request));
    }
    return out;
}

}  // namespace probe
