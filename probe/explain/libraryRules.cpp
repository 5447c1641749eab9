// The rules for the plug-in library: one that does not load, and one
// without the entry point.
#include "explain/explainer.h"
#include "explain/libraryCheck.h"

#include <algorithm>
#include <cctype>

namespace probe {

// Explains a failed load by one of three routes: a path the trace has cut short is just shown, a
// trace read away from its machine is judged by the system's words, and otherwise
// explainLibraryLoad examines the file. The hints follow on each route, and the cause is put
// together last.
void Explainer::load(const Json& step) {
    const std::string path = textOf(step, OVTRELON_TRACE_KEY_PATH);
    const std::string reason = systemText(step, OVTRELON_TRACE_KEY_SYSTEM_TEXT);
    out_.facts["library"] = system_.osPath(path);
    if (has(step, OVTRELON_TRACE_KEY_SYSTEM_CODE)) out_.facts["system_code"] = step["system_code"];
    if (!reason.empty()) out_.facts["system_text"] = reason;
    const std::string marker = "...[cut]";
    // The size test comes first because the subtraction would wrap around for a path shorter than
    // the marker. A cut path is not looked up, as the start of a path would name some other file
    // or none.
    if (path.size() >= marker.size() &&
        path.compare(path.size() - marker.size(), marker.size(), marker) == 0) {
        add("The library was tried as " + shown(system_.osPath(path)) +
            " (the trace shows only the start of a longer path)." +
            (reason.empty() ? std::string() : " The system says: " + reason));
    } else if (!machine_) {
        // The clause comes without a capital or a full stop, so that it can stand here as a
        // sentence and below as the end of the cause.
        const std::string finding = loadFailureFromTrace(path, reason);
        add("The library was tried as " + shown(system_.osPath(path)) + "." +
            (reason.empty() ? std::string() : " The system says: " + reason));
        if (!finding.empty()) add(capitalised(finding) + ".");
        needsTheMachine(
            "the library check (what kind of file the library is, which library "
            "it needs is missing and where it was searched), which needs the "
            "library itself");
    } else {
        for (const std::string& line : explainLibraryLoad(system_, path, reason)) add(line);
    }
    // Taken before the hints add their paragraphs, because loadFinding returns the first paragraph
    // that does not just say where the library was sought, and a hint could be mistaken for it.
    // For a cut path on the machine it finds nothing, so the system's words are used.
    const std::string finding = machine_ ? loadFinding() : loadFailureFromTrace(path, reason);
    escapedBackslashHint();
    invisibleCharacterHints();
    registryTypeHints();
    out_.cause = "library does not load";
    // The cause is one line, so just the first line of the system's text is kept. With no line
    // break, find_first_of gives npos and the text is kept whole.
    std::string shortReason = reason.substr(0, reason.find_first_of("\r\n"));
    // What was found goes before the system's words; with neither, the cause stays "library does
    // not load".
    if (!finding.empty())
        out_.cause += ": " + finding;
    else if (!shortReason.empty())
        out_.cause += ": " + shortReason;
}

void Explainer::escapedBackslashHint() {
    // "C:\bin\new\table.dll" written with single backslashes is valid JSON:
    // \b, \n and \t are characters, and the path the manager loads holds
    // them instead of folders.
    const Json* written = trace_.last(kStepLibraryPath);
    if (written == nullptr) return;
    const std::string path = textOf(*written, OVTRELON_TRACE_KEY_PATH);
    static const char kEscapes[] = {'\b', '\f', '\n', '\r', '\t'};
    static const char* const kNames[] = {"\\b", "\\f", "\\n", "\\r", "\\t"};
    std::string found;
    // sizeof gives the number of entries because each is one char. kNames must keep the same
    // order, since one index reads both.
    for (std::size_t i = 0; i < sizeof kEscapes; ++i) {
        if (path.find(kEscapes[i]) == std::string::npos) continue;
        // The names come in table order, once each, however often they occur: the path in the
        // comment above gives "\b, \n, \t".
        found += (found.empty() ? "" : ", ") + std::string(kNames[i]);
    }
    if (found.empty()) return;
    add("The library path holds characters that the registration wrote as escapes (" + found +
        "): in a JSON string a backslash begins an escape, so a Windows path written with "
        "single backslashes names other characters than its folders. Write each backslash as "
        "\\\\ or use /.");
}

// Draws the cause from the paragraphs already written instead of checking the library again. It
// depends on their wording, so a change to the sentences of explainLibraryLoad has to be matched
// here.
std::string Explainer::loadFinding() const {
    static const char* const kWhere[] = {"The library was tried as ", "The path is relative",
                                         "The search finds "};
    for (const std::string& paragraph : out_.paragraphs) {
        bool where = false;
        // rfind with position 0 can match at the start of the paragraph alone, which makes it a
        // test for a prefix.
        for (const char* prefix : kWhere) where |= paragraph.rfind(prefix, 0) == 0;
        if (where) continue;
        // Cuts at the earliest stop. A stop that does not occur gives npos, the largest value, so
        // std::min passes over it.
        std::size_t end = paragraph.size();
        for (const char* stop : {": ", "; ", ". ", ".\n", "\n"})
            end = std::min(end, paragraph.find(stop));
        std::string clause = paragraph.substr(0, end);
        // "It is <kind>, which this host can load, but it needs ...": the
        // need is the finding; "..., and every library it needs is found"
        // and a file the probe cannot read leave the system's words.
        const std::string loadable = ", which this host can load, ";
        const std::size_t but = clause.find(loadable + "but ");
        // Drops everything up to and including "but ", whose four characters are the 4. "It is a
        // ..., which this host can load, but it needs x.so, which the system cannot find." leaves
        // "it needs x.so, which the system cannot find".
        if (but != std::string::npos)
            clause.erase(0, but + loadable.size() + 4);
        else if (clause.find(loadable) != std::string::npos ||
                 clause.rfind("The file exists, but the probe cannot read it", 0) == 0)
            return std::string();
        // A full stop at the very end has no space or line break after it, so the stops above
        // leave it in the clause.
        if (!clause.empty() && clause.back() == '.') clause.pop_back();
        if (!clause.empty()) clause[0] = char(std::tolower(static_cast<unsigned char>(clause[0])));
        return clause;
    }
    return std::string();
}

// Handles a library that loads but lacks the entry point. The path comes from the last load step
// of the trace and is empty when there is none.
void Explainer::entryPoint() {
    const Json* loaded = trace_.last(kStepLoad);
    const std::string path =
        loaded != nullptr ? textOf(*loaded, OVTRELON_TRACE_KEY_PATH) : std::string();
    out_.cause = "no entry point \"ovtrelon_exported_create\"";
    out_.facts["library"] = system_.osPath(path);
    if (!machine_) {
        add("The library " + system_.osPath(path) +
            " loads, but it does not export \"ovtrelon_exported_create\".");
        needsTheMachine("which functions the library exports, which needs the library itself");
        return;
    }
    for (const std::string& line : explainMissingEntryPoint(system_, path)) add(line);
}

// Gets a finding from the system's words alone, for when the library cannot be examined.
// "libx.so.1: cannot open shared object file: No such file or directory" gives "it needs
// libx.so.1, which the system cannot find". Any other wording gives "", and load then quotes the
// system instead.
std::string Explainer::loadFailureFromTrace(const std::string& path,
                                            const std::string& reason) const {
    // The dynamic loader's words for a file it cannot open: the file named
    // before them is the library itself or a library it needs.
    const std::string notFound = ": cannot open shared object file: No such file or directory";
    const std::size_t at = reason.find(notFound);
    if (at != std::string::npos) {
        const std::string file = reason.substr(0, at);
        // Compared in both forms, since the trace holds the path as the manager writes it while
        // the loader names the file in the system's form. Without this test a missing plug-in
        // would be reported as needing itself.
        if (file == system_.osPath(path) || file == path) return "that file does not exist";
        return "it needs " + file + ", which the system cannot find";
    }
    return std::string();
}

}  // namespace probe
