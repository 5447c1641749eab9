#include "probeRun.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "explain.h"
#include "ovtrelonmgr.h"
#include "registration.h"

namespace probe {
namespace {

const char* const usage =
    "Usage: ovtrelon-probe [--json] NAME [DIRECTORY]\n"
    "       ovtrelon-probe --help\n";

const char* const help =
    "Creates the translator NAME as a host would, and says why when that fails.\n"
    "\n"
    "NAME is the translator's name: its registration file is NAME.json in\n"
    "DIRECTORY, or, without DIRECTORY, in the default registration directory\n"
    "(the shared directory followed by \\ovtrelon\\plugins).\n"
    "\n"
    "On success it prints one line and exits with 0. On failure it prints the\n"
    "code and the error description that the translator manager reported, then\n"
    "what the probe sees itself: where a JSON error lies in the registration\n"
    "file, whether the library exists and what kind of file it is, which library\n"
    "it needs is missing, which functions it exports, which registry key or\n"
    "value is missing. It exits with 1.\n"
    "\n"
    "  --json   print the description's raw text alone on standard output;\n"
    "           the code and the explanation go to standard error\n"
    "  --help   print this text\n"
    "\n"
    "Exit status: 0 created, 1 not created, 2 wrong arguments.\n";

// A host's status buffer on the C heap, grown through this callback.
bool OVTRELON_CALL growDescription(Status* status, uint32_t size) {
    if (size == 0) {
        std::free(status->json);
        status->json = nullptr;
        status->capacity = 0;
        return true;
    }
    if (size <= status->capacity) return true;
    char* buffer = static_cast<char*>(std::calloc(size, 1));
    if (buffer == nullptr) return false;
    const char* text = status->json != nullptr ? status->json : "{}";
    std::memcpy(buffer, text, std::min<std::size_t>(std::strlen(text), size - 2));
    buffer[size - 1] = 'J';
    std::free(status->json);
    status->json = buffer;
    status->capacity = size;
    return true;
}

struct HostStatus {
    Status status{0, 0, growDescription, nullptr};
    ~HostStatus() { std::free(status.json); }
};

const char* codeName(int32_t code) {
    switch (code) {
        case ovplexerr_memoryFull:
            return "ovplexerr_memoryFull";
        case ovplexerr_softwareFaultPLEXInternalUseOnly:
            return "ovplexerr_softwareFaultPLEXInternalUseOnly";
        case ovplexerr_invalidParameter:
            return "ovplexerr_invalidParameter";
        case ovplexerr_resourceNotFound:
            return "ovplexerr_resourceNotFound";
        default:
            return nullptr;
    }
}

// Writes each paragraph as "  - " and its first line, later lines indented.
void writeExplanation(std::ostream& out, const std::vector<std::string>& paragraphs) {
    if (paragraphs.empty()) return;
    out << "\nWhat the probe sees:\n";
    for (const std::string& paragraph : paragraphs) {
        std::size_t start = 0;
        for (bool first = true; start <= paragraph.size(); first = false) {
            const std::size_t end = std::min(paragraph.find('\n', start), paragraph.size());
            out << (first ? "  - " : "    ") << paragraph.substr(start, end - start) << "\n";
            start = end + 1;
        }
    }
}

struct Arguments {
    bool json = false;
    bool help = false;
    std::vector<std::string> positional;
};

bool parseArguments(const std::vector<std::string>& arguments, Arguments& parsed,
                    std::ostream& err) {
    bool options = true;
    for (const std::string& argument : arguments) {
        if (options && argument == "--") {
            options = false;
        } else if (options && argument == "--json") {
            parsed.json = true;
        } else if (options && (argument == "--help" || argument == "-h")) {
            parsed.help = true;
        } else if (options && argument.size() > 1 && argument[0] == '-') {
            err << "ovtrelon-probe: unknown option " << argument << "\n";
            return false;
        } else {
            parsed.positional.push_back(argument);
        }
    }
    if (parsed.help) return true;
    if (parsed.positional.empty() || parsed.positional.size() > 2) {
        err << "ovtrelon-probe: expected NAME and an optional DIRECTORY\n";
        return false;
    }
    return true;
}

}  // namespace

int runProbe(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
             const System& system) {
    Arguments parsed;
    if (!parseArguments(arguments, parsed, err)) {
        err << usage;
        return exitUsage;
    }
    if (parsed.help) {
        out << usage << "\n" << help;
        return exitCreated;
    }
    ProbeRequest request;
    request.name = parsed.positional[0];
    if (parsed.positional.size() == 2) request.directory = parsed.positional[1];

    HostStatus host;
    Session* session = ovtrelonmgr_createSession(&host.status);
    Trelon* translator =
        session == nullptr
            ? nullptr
            : ovtrelonmgr_createTrelon(session, request.name.c_str(), &host.status,
                                       request.directory ? request.directory->c_str() : nullptr);
    if (translator != nullptr) {
        const RegistrationLocation location =
            locateRegistration(system, request.name, request.directory);
        out << "ovtrelon-probe: created translator \"" << request.name << "\"";
        if (!location.path.empty()) out << " from " << system.osPath(location.path);
        out << "\n";
        ovtrelonmgr_destroyTrelon(session, translator);
        ovtrelonmgr_destroySession(session);
        return exitCreated;
    }
    ovtrelonmgr_destroySession(session);

    const std::string text = host.status.json != nullptr ? host.status.json : "";
    const char* name = codeName(host.status.code);
    std::ostream& report = parsed.json ? err : out;
    report << "ovtrelon-probe: translator \"" << request.name << "\" was not created: code "
           << host.status.code;
    if (name != nullptr) report << " (" << name << ")";
    report << "\n";
    const std::optional<Description> description = parseDescription(text);
    if (parsed.json) {
        out << text << "\n";
    } else if (text.empty()) {
        out << "(no error description)\n";
    } else if (!description) {
        out << text << "\n(the description above is not valid JSON)\n";
    } else {
        out << description->dump(4, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
    if (description) writeExplanation(report, explainFailure(system, request, *description));
    return exitFailed;
}

}  // namespace probe
