/*
 * Turns the probe's argument words into an Arguments value and holds the usage and help texts as
 * constants. parseArguments makes one pass over the words, writing options into the caller's
 * struct and gathering the rest as positional words. Only after that pass does it check the number
 * of positional words against the mode, so options and names may come in any order. The first
 * problem found ends parsing with a message, leaving in the struct whatever was stored before it.
 */
#include "cli/arguments.h"

namespace probe {

const char* const kUsage =
    "Usage: ovtrelon-probe [--json] [--library PATH] [--timeout SECONDS] NAME [DIRECTORY]\n"
    "       ovtrelon-probe [--json] [--library PATH] --list [DIRECTORY]\n"
    "       ovtrelon-probe [--json] [--library PATH] [--timeout SECONDS] --all [DIRECTORY]\n"
    "       ovtrelon-probe [--json] [--library PATH] --version\n"
    "       ovtrelon-probe [--json] --explain FILE\n"
    "       ovtrelon-probe --help\n";

// The default of 60 seconds is written out in this text, not taken from kDefaultTimeoutSeconds, so
// changing the constant means changing the text too.
const char* const kHelp =
    "Creates the translator NAME as a host would, and says why when that fails.\n"
    "\n"
    "NAME is the translator's name: its registration file is NAME.json in\n"
    "DIRECTORY, or, without DIRECTORY, in the default registration directory.\n"
    "The probe loads the translator manager and switches its step trace on\n"
    "(OVTRELON_DEBUG=json) for its own calls, so what it explains is what the\n"
    "manager did: which file it read, which registry values it looked up and\n"
    "what it found, which library it loaded and what the system answered.\n"
    "\n"
    "On success it prints one line and exits with 0. On failure it prints the\n"
    "code and the error description that the manager reported, then what the\n"
    "probe sees in the files the trace names: where a JSON error lies in the\n"
    "registration file and which common mistake it is, what kind of file the\n"
    "library is, which library it needs is missing and where it was searched,\n"
    "which functions it exports, which registry key or value is missing and\n"
    "the command that sets it. It exits with 1.\n"
    "\n"
    "  --list [DIRECTORY]  list the registrations in DIRECTORY (default: the\n"
    "                      default registration directory, as the manager\n"
    "                      names it) with the library path each one gives;\n"
    "                      no plug-in is loaded. Without DIRECTORY the folders\n"
    "                      of OVTRELON_REGISTRATION_PATH come first, each name\n"
    "                      marked where an earlier folder hides it\n"
    "  --all [DIRECTORY]   create and destroy every registered translator in\n"
    "                      turn: one line each and a summary; exits with 0\n"
    "                      only when all were created\n"
    "  --explain FILE      read a trace that a host wrote with OVTRELON_DEBUG=json\n"
    "                      (its standard error, captured on any machine; FILE\n"
    "                      \"-\" reads standard input) and give, for each create\n"
    "                      request in it, the verdict and the explanation that\n"
    "                      the probe would give there, from the trace alone.\n"
    "                      Nothing is loaded and no file it names is read: the\n"
    "                      library check, the registration file's lines and\n"
    "                      the folders beside it need the machine itself, and\n"
    "                      the explanation says where it leaves them out. Exits\n"
    "                      with 0 only when every create request succeeded\n"
    "  --json              print one JSON document on standard output instead:\n"
    "                      the code, the description, the manager's trace\n"
    "                      (member \"trace\", one object per step) and the\n"
    "                      explanation, for every mode, success or failure;\n"
    "                      a text that is not UTF-8 comes with its bytes in\n"
    "                      hex, in a member of its name ending in _bytes\n"
    "  --timeout SECONDS   end a create that has not returned after SECONDS\n"
    "                      (default 60), with every process it started, and\n"
    "                      report it like a crash\n"
    "  --library PATH      use the translator manager at PATH instead of the\n"
    "                      one the probe was installed with\n"
    "  --version           print the probe's version, and the full path and the\n"
    "                      version of the manager library it loaded\n"
    "  --help              print this text\n"
    "\n"
    "Each create runs in a process of its own, the probe started again. The\n"
    "verdict rests on two signals: the manager's answer, which that process\n"
    "sends on a channel of its own, and its exit. \"created\" needs an answer\n"
    "that says so and a normal exit; a process that ends without the answer\n"
    "is judged from its exit status, and no step of the trace after the\n"
    "entry point is trusted then. What a plug-in writes to standard output\n"
    "or standard error is only its output, however it looks; the first and\n"
    "last 64 KiB of each are kept. Code in the plug-in's process can still\n"
    "lie on purpose (send a forged answer, then exit normally); an honest or\n"
    "careless plug-in is judged right.\n"
    "\n"
    "Exit status: 0 created, 1 not created, 2 wrong arguments or a manager\n"
    "library that cannot be loaded.\n";

// Accepted by parseArguments but listed in neither kUsage nor kHelp, since it is not meant for a
// user to type.
const char* const kChildOption = "--child-of-probe";

namespace {

// Accepts plain decimal digits for 1 to 86400 and leaves out untouched on failure. Leading zeros
// pass while the text fits in five characters: "00060" gives 60, but "000060" is refused for its
// length.
bool parseSeconds(const std::string& text, unsigned& out) {
    // These checks must come before std::stoul, which throws on text without digits or on
    // overflow, and would accept leading spaces, a sign or trailing letters. Five digits are
    // enough for 86400 and give at most 99999, which fits an unsigned long.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long seconds = std::stoul(text);
    if (seconds == 0 || seconds > 86400) return false;
    out = unsigned(seconds);
    return true;
}

}  // namespace

// Expects a freshly made Arguments: positional words are appended without clearing the vector, and
// the mode stays as it came in when no mode option is given, which by default means create.
std::string parseArguments(const std::vector<std::string>& arguments, Arguments& parsed) {
    bool options = true;
    bool modeGiven = false;
    // Records a mode option, refusing one that differs from an earlier one. Repeating the same
    // mode is fine, so "--list --list" passes while "--list --all" fails and keeps list in
    // parsed.mode.
    const auto setMode = [&](Mode mode) {
        if (modeGiven && parsed.mode != mode) return false;
        parsed.mode = mode;
        modeGiven = true;
        return true;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Ends option parsing, so that a name starting with a dash can be given: "-- --list"
        // yields the positional word "--list" in create mode. A second "--" is itself positional.
        if (options && argument == "--") {
            options = false;
        } else if (options && argument == "--json") {
            parsed.json = true;
        } else if (options && argument == kChildOption) {
            // The bounds check must precede the ++i that consumes the value. The channel is kept
            // as text here, without a check that it is a number.
            if (i + 1 == arguments.size()) return std::string(kChildOption) + " needs a CHANNEL";
            parsed.child = true;
            parsed.channel = arguments[++i];
        } else if (options && argument == "--timeout") {
            // The || stops at a missing value before ++i can step past the end. The limits in the
            // message repeat those in parseSeconds, so both have to change together.
            if (i + 1 == arguments.size() || !parseSeconds(arguments[++i], parsed.timeoutSeconds))
                return "--timeout needs a whole number of SECONDS from 1 to 86400";
        } else if (options && (argument == "--help" || argument == "-h")) {
            // Sets the mode directly, not through setMode, so help wins over a mode given earlier.
            // Returning at once skips the later words and the positional count check, but an error
            // in an earlier word has already been returned.
            parsed.mode = Mode::help;
            return std::string();
        } else if (options && argument == "--library") {
            if (i + 1 == arguments.size()) return "--library needs a PATH";
            // Takes the next word whatever it looks like, so "--library --json" makes "--json" the
            // path. When the option is repeated, the last one counts.
            parsed.library = arguments[++i];
        } else if (options && argument.compare(0, 10, "--library=") == 0) {
            // The prefix "--library=" is 10 characters long, hence both tens. With nothing after
            // the equals sign, library is set to an empty string, which differs from not being
            // set.
            parsed.library = argument.substr(10);
        } else if (options && (argument == "--list" || argument == "--all" ||
                               argument == "--version" || argument == "--explain")) {
            const Mode mode = argument == "--list"      ? Mode::list
                              : argument == "--all"     ? Mode::all
                              : argument == "--explain" ? Mode::explain
                                                        : Mode::version;
            // Lets the conflict message name --explain whichever of the two modes came first:
            // "--explain --list" is caught by this flag, "--list --explain" by the new mode.
            const bool explainBefore = modeGiven && parsed.mode == Mode::explain;
            if (!setMode(mode))
                return mode == Mode::explain || explainBefore
                           ? "--explain takes no other mode"
                           : "choose one of --list, --all and --version";
        } else if (options && argument.size() > 1 && argument[0] == '-') {
            // The size test above lets a lone "-" through as a positional word, which --explain
            // needs for standard input.
            return "unknown option " + argument;
        } else {
            parsed.positional.push_back(argument);
        }
    }
    // The count can be judged only now, because a mode option may follow the positional words, as
    // in "DIRECTORY --list".
    const std::size_t count = parsed.positional.size();
    switch (parsed.mode) {
        case Mode::create:
            if (count == 0 || count > 2) return "expected NAME and an optional DIRECTORY";
            break;
        case Mode::list:
        case Mode::all:
            if (count > 1) return "expected an optional DIRECTORY";
            break;
        case Mode::version:
            if (count != 0) return "--version takes no arguments";
            break;
        case Mode::explain:
            if (count != 1) return "--explain needs a FILE (\"-\" for standard input)";
            break;
        case Mode::help:
            break;
    }
    return std::string();
}

}  // namespace probe
