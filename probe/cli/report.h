// What one run of the probe found, as plain records: the modes fill them,
// and the text and JSON renderers both write from them. Texts are kept as
// they came (a name may hold bytes that are not UTF-8); each renderer makes
// them safe for its output.
#pragma once

#include "cli/arguments.h"
#include "explain/explain.h"
#include "explain/libraryState.h"
#include "reading/registrations.h"
#include "reading/trace.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace probe {

// One create request and what came of it.
struct CreateReport {
    // How the request ended: with the manager's answer, or in a process
    // that crashed, ran out of time or ended before it could report.
    enum class Ending { reported, crashed, timedOut, endedWithoutReport };

    std::string name;
    // The directory asked; nullopt for the default registration directory.
    std::optional<std::string> directory;
    bool created = false;
    Ending ending = Ending::reported;
    // How the process ended ("signal 11", "exit status 3", "did not return
    // within 60 s"), unless it reported.
    std::string how;
    // The manager's answer, when it reported: the code, its constant's name
    // ("" for a code without one), the description (nullopt when there is
    // none or it is not JSON) and, when it is not JSON, its text.
    std::int32_t code = 0;
    std::string errorConstant;
    std::optional<Json> description;
    std::optional<std::string> descriptionText;
    // The registration file that the trace names ("" when it names none).
    std::string registrationFile;
    // Why the translator was not created.
    std::optional<Explanation> explanation;
    // What the plug-in wrote meanwhile (in a child, its standard output,
    // then its standard error), each kept to its first and last bytes. When
    // only standard output holds any, it comes after the trace.
    std::string pluginOutput;
    bool pluginOutputAfterTrace = false;
    // The steps of every call the request made.
    std::vector<Json> trace;
    // The hex bytes of the manager's path that a request made in a child
    // carries ("library_bytes") when the path is not UTF-8; "" otherwise.
    std::string childLibraryBytes;
};

// A registration as a listing shows it, with the file that a create of its
// name reads instead when a directory earlier in the search holds the name,
// and whether its library is there (unless the registration has a problem).
struct ListedRegistration {
    Registration registration;
    std::string usedInstead;
    LibraryState libraryState;
};

// One directory of the registration path, listed.
struct Listing {
    std::string directory;
    bool listed = false;
    // The system's reason when it cannot be listed.
    std::string reason;
    std::vector<ListedRegistration> registrations;
};

// The registration path that the manager searches before the default
// directory, or that it ignores.
struct SearchReport {
    bool ignored = false;
    // The variable's value, when the manager ignored it.
    std::string value;
    // The directories, in the system's form, in the order of the search.
    std::vector<std::string> directories;
    // "" when the manager cannot name it.
    std::string defaultDirectory;
    // Each directory with its registrations (--list only).
    std::optional<std::vector<Listing>> listings;
};

// The default registration directory that the manager cannot name.
struct NoDefaultDirectory {
    std::string message;
    Explanation why;
};

// A create request of a trace read with --explain, explained from the
// trace alone.
struct ExplainedRequest {
    // The process of the trace it belongs to (1 for the first), and its
    // number there.
    int process = 1;
    std::int64_t request = 0;
    CreateReport create;
};

// What a run found, mode by mode. A member that a mode does not fill is
// left out of its output.
struct Report {
    Mode mode = Mode::create;
    // The probe's own version (--version).
    std::string probeVersion;
    // Why the manager library did not load.
    std::optional<std::string> loadError;
    // The manager's full path, or the path tried when it did not load.
    std::optional<std::string> library;
    std::optional<std::string> managerVersion;
    // The request that asked the manager for its default directory.
    std::optional<std::vector<Json>> trace;
    std::optional<NoDefaultDirectory> noDefaultDirectory;
    // The directory listed, as the system names it.
    std::optional<std::string> directory;
    // Why it cannot be listed.
    std::optional<std::string> listingError;
    // The create mode's request.
    std::optional<CreateReport> create;
    // --list: the registrations of the directory listed.
    std::optional<std::vector<ListedRegistration>> registrations;
    std::optional<SearchReport> registrationPath;
    // --all: every request, in order.
    std::optional<std::vector<CreateReport>> translators;
    // --explain: the file read ("-" for standard input), why it could not
    // be read, and each create request of its trace.
    std::string traceFile;
    std::optional<std::string> traceError;
    std::optional<std::vector<ExplainedRequest>> explained;

    bool failed() const { return loadError || noDefaultDirectory || listingError || traceError; }
};

}  // namespace probe
