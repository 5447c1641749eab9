/*
 * Finds where a traced request failed and writes the cause, paragraphs and facts for it.
 * explainFailure and explainTrace each build an Explainer and turn its JSON exceptions into an
 * explanation. explain() takes the first step in the trace that a rule counts as failed and runs
 * that rule's handler, which fills out_. A description from the plug-in goes ahead of the trace,
 * and without a failed step the description gives the cause if there is one. For a captured trace
 * machine_ is false, and registryFailure then does not look into this machine's registry.
 */
#include "explain/explain.h"

#include "explain/explainer.h"
#include "explain/libraryCheck.h"
#include "reading/registrationText.h"
#include "reading/registrations.h"

#include <ovtrelonmgr_trace.h>

namespace probe {
namespace {

// Placeholder for the folder in the registry command when no real value is known.
const char* const kExampleFolder = "FOLDER";

}  // namespace

// Lets calls be chained without checks: a missing member, or one that is no object, gives the
// shared empty object. The reference must not outlive object.
const Json& objectOf(const Json& object, const char* member) {
    static const Json kNone = Json::object();
    if (!object.is_object()) return kNone;
    const auto it = object.find(member);
    return it != object.end() && it->is_object() ? *it : kNone;
}

// A step with neither member has not failed: a missing code reads as 0 and a missing ok as true.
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

Explainer::Explainer(const System& system, const std::string& name, const Trace& trace,
                     const std::optional<Json>& description, const Trace* defaultRequest,
                     bool onThisMachine)
    : system_(system),
      name_(name),
      trace_(trace),
      description_(description),
      defaultRequest_(defaultRequest),
      machine_(onThisMachine) {
    // Without this step file_ stays empty, and fileText then names no file.
    if (const Json* file = trace.last(kStepRegistrationFile))
        file_ = system.osPath(textOf(*file, OVTRELON_TRACE_KEY_PATH));
}

// Just one of the four branches is taken, and registrationSearch runs after whichever it was.
Explanation Explainer::explain() {
    const Json* failedStep = firstFailure();
    // A description without a component counts as the plug-in's too. It is tested before the
    // trace, so a failed step does not change the answer.
    if (description_ && textOf(*description_, "component") != "ovtrelon") {
        pluginRefused();
    } else if (trace_.empty()) {
        out_.cause = description_ ? textOf(*description_, "error_constant") : "no description";
        add("The library wrote no step trace of this request (it may be older than this "
            "probe), so the probe has only the description to go by.");
    } else if (failedStep == nullptr) {
        out_.cause = description_ ? textOf(*description_, "error_constant") : "failed";
        if (out_.cause == "ovplexerr_memoryFull") out_.cause = "out of memory";
        // Without the description: a translator that the plug-in returned
        // without a failure and that the manager did not link is one it
        // refused, and it refuses only one without release.
        if (managerMessage() == OVTRELON_FAILURE_NO_RELEASE ||
            (!machine_ && !description_ && !trace_.all(kStepPluginResult).empty() &&
             trace_.last(kStepLink) == nullptr)) {
            noRelease();
        }
    } else {
        const std::string step = textOf(*failedStep, OVTRELON_TRACE_KEY_STEP);
        out_.failedStep = step;
        // firstFailure has tested the step already, so the name alone picks the rule. This holds
        // while the table has one rule for each step name; a second one would run as well.
        for (const StepRule& rule : rules())
            if (step == rule.step) rule.explain(*this, *failedStep);
    }
    registrationSearch();
    return out_;
}

// The table is built once, on the first call, and shared by every Explainer, so the handlers
// capture nothing and get the explainer as an argument. firstFailure goes by the order of the
// trace, so the order of the table does not choose the failure.
const std::vector<Explainer::StepRule>& Explainer::rules() {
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
             // A missing size reads as -1, so only a size given as 0 means an empty file.
             return has(step, OVTRELON_TRACE_KEY_ERROR) ||
                    numberOf(step, OVTRELON_TRACE_KEY_SIZE, -1) == 0;
         },
         [](Explainer& e, const Json& step) { e.registrationFile(step); }},
        {kStepJsonValidation, stepFailed,
         [](Explainer& e, const Json& step) { e.invalidJson(step); }},
        {kStepLibraryPath, stepFailed, [](Explainer& e, const Json&) { e.missingLibraryMember(); }},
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

// The outer loop runs over the steps, so the earliest failure wins: if a path variable failed and
// a later load failed too, the variable's step is returned. Null means that no rule matched.
const Json* Explainer::firstFailure() const {
    for (const Json& step : trace_.steps()) {
        const std::string name = textOf(step, OVTRELON_TRACE_KEY_STEP);
        for (const StepRule& rule : rules())
            if (name == rule.step && rule.failed(step)) return &step;
    }
    return nullptr;
}

const Json* Explainer::createRequest() const {
    for (const Json* request : trace_.all(kStepRequest))
        if (textOf(*request, OVTRELON_TRACE_KEY_CALL) == OVTRELON_TRACE_CALL_CREATE_TRELON)
            return request;
    return nullptr;
}

std::string Explainer::fileText() const {
    return file_.empty() ? std::string("The registration file") : "The registration file " + file_;
}

std::string Explainer::hostDesc() const {
    return description_ ? textOf(objectOf(*description_, "ovhosk_debug"), "desc") : std::string();
}

// purpose completes the sentence "The manager reads ... for"; a lead that is not empty takes the
// place of that sentence. The cause, the paragraphs and the facts are built from the same key and
// value, so they agree.
void Explainer::registryFailure(const Json& step, const std::string& purpose,
                                const std::string& lead) {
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
    // Another machine's registry cannot be looked at from here.
    const std::string view =
        machine_ ? system_.otherRegistryView(root, key, value, data) : std::string();
    // Must follow otherRegistryView, which fills data: a value found in the other view goes into
    // the command, otherwise the placeholder does.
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
    if (fix.empty())
        add("An administrator sets it with a registry editor: its name cannot be written "
            "safely on a command line.");
    else
        add("An administrator sets it with:\n" + fix);
    // Key A\B and value C give "registry value missing: A\B\C".
    out_.cause = (view.empty() ? "registry value missing: "
                               : "registry value only in the " + view + " view: ") +
                 key + "\\" + value;
    out_.facts["registry_key"] = key;
    out_.facts["registry_value"] = value;
    if (!root.empty()) out_.facts["registry_root"] = root;
    if (!fix.empty()) out_.facts["fix_command"] = fix;
}

// Empty without a description; callers pair it with a test of the trace for that case.
std::string Explainer::managerMessage() const {
    return description_ ? textOf(objectOf(*description_, OVTRELON_DESCRIPTION_KEY_DEBUG),
                                 OVTRELON_DESCRIPTION_KEY_MESSAGE)
                        : std::string();
}

void Explainer::noRelease() {
    out_.cause = "plug-in returned a translator without release";
    add("The plug-in's entry point returned a translator whose release function is null. "
        "The manager could never destroy it, so it refuses the translator. The plug-in must "
        "set release on every translator it returns.");
}

// Reached from the rule for the plug-in's result, and from explain() when the description is the
// plug-in's. On the second way the result step can be absent, so each use of it checks for null
// first.
void Explainer::pluginRefused() {
    const Json* result = trace_.last(kStepPluginResult);
    // Code 0 alone does not prove that the translator was missing; the manager's message does. A
    // captured trace has no description and comes here only through the rule, which with code 0
    // and no exception fails only on a missing translator.
    if (result != nullptr && !has(*result, OVTRELON_TRACE_KEY_EXCEPTION) &&
        numberOf(*result, OVTRELON_TRACE_KEY_CODE, 0) == 0 &&
        (managerMessage() == OVTRELON_FAILURE_NO_TRANSLATOR || (!description_ && !machine_))) {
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
    // 0 stands for no known code and is left out of the cause; a code of -3 gives "plug-in refused
    // (code -3)".
    const int code = result != nullptr ? int(numberOf(*result, OVTRELON_TRACE_KEY_CODE, 0)) : 0;
    out_.cause = "plug-in refused" + (code != 0 ? " (code " + std::to_string(code) + ")" : "");
    add("This failure was reported by the plug-in itself, not by the manager: the plug-in "
        "loaded and its entry point refused. Its maker can say what the description means.");
}

// A captured trace has no description and no second request to go with it, and the false marks it
// as possibly another machine's. A member of an unexpected type becomes an explanation here, so
// the caller gets a result for this request instead of a JSON exception.
Explanation explainTrace(const System& system, const std::string& name, const Trace& trace) {
    try {
        return Explainer(system, name, trace, std::nullopt, nullptr, false).explain();
    } catch (const nlohmann::json::exception& e) {
        Explanation explanation;
        explanation.cause = "unreadable trace";
        explanation.paragraphs.push_back("The probe cannot read this request's trace: " +
                                         std::string(e.what()));
        return explanation;
    }
}

// A failed read of the shared directory is already in this trace, so the answer is no at once.
// Otherwise one failed built-in variable is enough; a failed variable from another source does not
// count.
bool wantsDefaultRequest(const Trace& trace) {
    const Json* shared = trace.last(kStepSharedDir);
    if (shared != nullptr && failed(*shared)) return false;
    for (const Json* variable : trace.all(kStepPathVariable))
        if (textOf(*variable, OVTRELON_TRACE_KEY_SOURCE) == OVTRELON_TRACE_SOURCE_BUILTIN &&
            failed(*variable))
            return true;
    return false;
}

// Checks the member types of the steps before any rule runs, so one mistyped member gives up the
// whole trace instead of leaving an explanation built on part of it.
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
