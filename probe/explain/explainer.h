// The explainer of one failed create request, whose rules lie in the files
// of this folder by subject: explain.cpp finds the failed step and holds
// the rules for registry values and plug-ins, registrationRules.cpp those
// for the registration file, pathVariableRules.cpp those for the library
// path and its variables, libraryRules.cpp those for the library's load,
// searchRules.cpp those for the folders of the registration path.
// Only the files of explain/ include this header.
#pragma once

#include "explain/explain.h"

#include <optional>
#include <string>
#include <vector>

namespace probe {

inline std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// The member when it is an object, else an empty object.
const Json& objectOf(const Json& object, const char* member);

// A step fails with a code below 0 or "ok": false.
bool failed(const Json& step);

// A system's message as a step gives it, without the line end that Windows
// messages carry.
std::string systemText(const Json& step, const char* member);

// What the steps of one explanation share: the trace, the request's
// registration file, and the explanation being written.
class Explainer {
public:
    // onThisMachine: the trace was written here, so the files, libraries
    // and registry values it names can be looked at; false for a trace read
    // from a file, which may come from another machine.
    Explainer(const System& system, const std::string& name, const Trace& trace,
              const std::optional<Json>& description, const Trace* defaultRequest,
              bool onThisMachine = true);

    Explanation explain();

private:
    // How each step of a create request fails, and what explains it.
    struct StepRule {
        const char* step;
        bool (*failed)(const Json& step);
        void (*explain)(Explainer& explainer, const Json& step);
    };

    static const std::vector<StepRule>& rules();

    // The first step of the create request that failed.
    const Json* firstFailure() const;

    void add(const std::string& paragraph) { out_.paragraphs.push_back(paragraph); }

    // The "request" step of the create call (the trace holds the session's
    // calls around it as well).
    const Json* createRequest() const;

    std::string fileText() const;

    std::string hostDesc() const;

    // purpose: what the manager reads the value for; lead, when given,
    // replaces the sentence that says so.
    void registryFailure(const Json& step, const std::string& purpose,
                         const std::string& lead = std::string());

    void registrationFile(const Json& step);

    // The name without a ".json" it ends in (any case), or "".
    std::string withoutSuffix() const;

    // A name given with the file's ".json": the manager adds its own.
    void nameWithSuffix();

    void registeredHere(const std::string& directory);

    void invalidJson(const Json& step);

    void missingLibraryMember();

    std::string writtenPath() const;

    void pathVariable(const Json& step);

    // A variable that failed as a registry value while its name looks like
    // a built-in's: says so, and what to write, instead of proposing a
    // registry value of that name.
    bool misspeltBuiltin(const Json& step, const std::string& variable);

    static std::string capitalised(std::string text);

    void badPath();

    // Values that came from registry values of another type than a plain
    // string are read as they are stored, which a path rarely means.
    void registryTypeHints();

    // Values that hold control characters or end in spaces make a path that
    // looks right when printed and names no file.
    // A library path holding the characters that single backslashes of a
    // Windows path make in JSON (\b, \n, \t, ...).
    void escapedBackslashHint();
    void invisibleCharacterHints();

    static std::string hex(unsigned char c);

    void load(const Json& step);

    // What the probe found of a library that does not load, in the words
    // of its explanation: the first clause of the first paragraph past the
    // ones that say where the library was looked for; "" when there is none.
    std::string loadFinding() const;

    void entryPoint();

    // The manager's own message in the description ("ovtrelondll").
    std::string managerMessage() const;

    void noRelease();

    void pluginRefused();

    // The folders of OVTRELON_REGISTRATION_PATH that a request without a
    // directory searched, each with why it did not hold the registration,
    // or that the manager ignored the variable (searchRules.cpp).
    void registrationSearch();

    // Why the folder of the search did not hold the registration, in words.
    std::string searchMiss(const std::string& directory);

    // A file NAME.json.json or NAME.JSON beside the registration file that
    // was looked for: named as the cause.
    void nearRegistration(const std::string& directory);

    // The sentence that says which checks the explanation of a trace read
    // from a file leaves out, because they need the machine itself.
    void needsTheMachine(const std::string& checks);

    // The library's load failure as the system's words alone tell it.
    std::string loadFailureFromTrace(const std::string& path, const std::string& reason) const;

    const System& system_;
    const std::string& name_;
    const Trace& trace_;
    const std::optional<Json>& description_;
    const Trace* defaultRequest_;
    std::string file_;
    bool machine_;
    Explanation out_;
};

}  // namespace probe
