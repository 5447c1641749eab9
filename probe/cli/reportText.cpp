/*
 * Writes a Report as text for people. writeText chooses the writer for the report's mode, and
 * names, paths and causes pass through quoted, shown or shownLines on their way to the stream. The
 * output of --all is split into a start, one line per request and an end, which stand outside the
 * unnamed namespace so that they can also be called one by one; writeAll runs the same three over
 * a finished report. The create and --explain writers share writeParagraphs for the explanation.
 */
#include "cli/reportText.h"

#include "reading/registrationPath.h"

#include <algorithm>
#include <ovtrelonmgr_host.h>

namespace probe {
namespace {

// A request without an explanation gives an empty text, so callers can print the result without
// testing the optional first.
std::string causeOf(const CreateReport& create) {
    return create.explanation ? create.explanation->cause : std::string();
}

// The text output of a create: one line when the translator was created,
// else the code, the description and what the probe sees.
void writeCreate(std::ostream& out, const CreateReport& create) {
    const std::string name = quoted(create.name);
    if (create.created) {
        out << "ovtrelon-probe: created translator " << name;
        if (!create.registrationFile.empty()) out << " from " << shown(create.registrationFile);
        out << "\n";
        return;
    }
    out << "ovtrelon-probe: translator " << name << " was not created: ";
    // Without an answer from the manager, code and description hold nothing of use, so the cause
    // stands in their place.
    if (create.ending != CreateReport::Ending::reported) {
        out << shown(causeOf(create)) << "\n";
    } else {
        out << "code " << create.code;
        if (!create.errorConstant.empty()) out << " (" << create.errorConstant << ")";
        out << "\n";
        // A description that is present but holds JSON null counts as none and falls through to
        // the branches below. The indented dump spans several lines, hence shownLines.
        if (create.description && !create.description->is_null())
            out << shownLines(
                       create.description->dump(4, ' ', false, Json::error_handler_t::replace))
                << "\n";
        else if (create.descriptionText)
            out << shownLines(*create.descriptionText)
                << "\n(the description above is not valid JSON)\n";
        else
            out << "(no error description)\n";
    }
    if (create.explanation && !create.explanation->paragraphs.empty()) {
        out << "\nWhat the probe sees:\n";
        writeParagraphs(out, create.explanation->paragraphs);
    }
}

// The folders that the manager searches before the default directory, or
// that it ignores the variable that names them.
void writeSearchHeader(std::ostream& out, const SearchReport& search) {
    // An ignored variable has no part in the search, so neither its folders nor the default
    // directory are printed.
    if (search.ignored) {
        out << OVTRELON_REGISTRATION_PATH_VARIABLE << " is set but not used: " << kIgnoredReason
            << ".\n";
        return;
    }
    out << "Searched first (" << OVTRELON_REGISTRATION_PATH_VARIABLE << "):\n";
    for (const std::string& d : search.directories) out << "  " << shown(d) << "\n";
    out << "then the default directory"
        << (search.defaultDirectory.empty() ? ", which the manager cannot name"
                                            : " " + shown(search.defaultDirectory))
        << ".\n";
}

// Whether a listed library is there: "(present)", "(missing)" or why it
// was not checked.
std::string stateMark(const LibraryState& state) {
    // notChecked leaves the switch for the return below it, the one mark that needs the reason.
    switch (state.kind) {
        case LibraryState::Kind::present:
            return "(present)";
        case LibraryState::Kind::missing:
            return "(missing)";
        case LibraryState::Kind::notChecked:
            break;
    }
    return "(not checked: " + shown(state.reason) + ")";
}

// The registrations of one folder, a line each, names aligned.
void writeRegistrations(std::ostream& out, const std::string& directory,
                        const std::vector<ListedRegistration>& entries) {
    // Works in two passes, because the padding depends on the widest name. The names are measured
    // as shown, since that form is what gets printed and may differ in length from the stored one.
    out << "Registrations in " << shown(directory) << ":\n";
    std::vector<std::string> names;
    std::size_t width = 0;
    for (const ListedRegistration& entry : entries) {
        names.push_back(shown(entry.registration.name));
        width = std::max(width, names.back().size());
    }
    std::size_t i = 0;
    for (const ListedRegistration& entry : entries) {
        const Registration& r = entry.registration;
        const std::string& name = names[i++];
        // width is the largest size, so the subtraction cannot go below zero. With names of 3 and
        // 6 characters the width is 6: the first gets 5 spaces, the second 2, and both second
        // columns start 8 characters after the names do.
        out << "  " << name << std::string(width - name.size() + 2, ' ')
            << (!r.problem.empty() ? "(" + shown(r.problem) + ")" : shown(r.library));
        if (r.problem.empty()) out << " " << stateMark(entry.libraryState);
        if (!entry.usedInstead.empty())
            out << "  [not used: " << shown(entry.usedInstead) << " comes first]";
        out << "\n";
    }
    out << entries.size() << (entries.size() == 1 ? " registration.\n" : " registrations.\n");
}

// Has two forms: one folder, taken from directory and registrations, or every folder of the
// search, when the search carries listings.
void writeList(std::ostream& out, const Report& report) {
    const SearchReport* search = report.registrationPath ? &*report.registrationPath : nullptr;
    if (search != nullptr) writeSearchHeader(out, *search);
    if (search == nullptr || !search->listings) {
        // writeText lets a failed report through when it has a registration path. The header above
        // is then still printed, but an empty list for a folder that was not read is not.
        if (!report.failed())
            writeRegistrations(out, report.directory.value_or(std::string()),
                               report.registrations.value_or(std::vector<ListedRegistration>()));
        return;
    }
    for (const Listing& listing : *search->listings) {
        // A folder that cannot be listed gets a line of its own and does not stop the ones after
        // it.
        if (listing.listed)
            writeRegistrations(out, listing.directory, listing.registrations);
        else
            out << "Registrations in " << shown(listing.directory)
                << ": the folder cannot be listed"
                << (listing.reason.empty() ? std::string() : ": " + shown(listing.reason)) << ".\n";
    }
}

// Without translators total stays 0, which makes writeAllEnd say that nothing is registered.
void writeAll(std::ostream& out, const Report& report) {
    writeAllStart(out, report);
    std::size_t created = 0, total = 0;
    if (report.translators) {
        for (const CreateReport& entry : *report.translators) {
            writeAllLine(out, report, entry);
            created += entry.created;
        }
        total = report.translators->size();
    }
    writeAllEnd(out, report, total, created);
}

// --explain: each create request of the trace, as the create mode gives
// it, numbered as the trace numbers it.
void writeExplained(std::ostream& out, const Report& report) {
    // Dereferenced without a test: writeText calls this only when explained is set.
    const std::vector<ExplainedRequest>& requests = *report.explained;
    // Looks only at the last request, so it relies on the requests being in process order. If the
    // last belongs to process 2, each line names its process, those of process 1 included; if it
    // belongs to process 1, none does.
    const bool processes = !requests.empty() && requests.back().process > 1;
    std::size_t created = 0;
    for (const ExplainedRequest& r : requests) {
        const CreateReport& create = r.create;
        out << "ovtrelon-probe: "
            << (processes ? "process " + std::to_string(r.process) + ", " : std::string())
            << "request " << r.request << ": ";
        created += create.created;
        if (create.created) {
            out << "created translator " << quoted(create.name);
            if (!create.registrationFile.empty()) out << " from " << shown(create.registrationFile);
            out << "\n";
            continue;
        }
        out << "translator " << quoted(create.name) << " was not created: ";
        // The code is printed only when the manager answered; otherwise the cause follows the
        // colon directly.
        if (create.ending == CreateReport::Ending::reported) {
            out << "code " << create.code;
            if (!create.errorConstant.empty()) out << " (" << create.errorConstant << ")";
            out << ": ";
        }
        out << shown(causeOf(create)) << "\n";
        if (create.explanation && !create.explanation->paragraphs.empty()) {
            out << "What the probe sees in the trace:\n";
            writeParagraphs(out, create.explanation->paragraphs);
        }
    }
    out << requests.size() << (requests.size() == 1 ? " create request: " : " create requests: ")
        << created << " created, " << requests.size() - created << " not created.\n";
}

void writeVersion(std::ostream& out, const Report& report) {
    // A version that is absent and one that is empty both end up as "unknown".
    const std::string managerVersion = report.managerVersion.value_or(std::string());
    out << "ovtrelon-probe " << report.probeVersion
        << "\nlibrary: " << shown(report.library.value_or(std::string()))
        << "\nmanager version: " << (managerVersion.empty() ? "unknown" : shown(managerVersion))
        << "\n";
}

}  // namespace

void writeAllStart(std::ostream& out, const Report& report) {
    if (report.registrationPath) writeSearchHeader(out, *report.registrationPath);
}

// Writes one request as soon as its result is known, needing nothing from the other requests. A
// failure shows only its cause here; the explanation's paragraphs are left to the create and
// --explain outputs.
void writeAllLine(std::ostream& out, const Report& report, const CreateReport& entry) {
    out << "  " << shown(entry.name) << ": "
        << (entry.created ? std::string("created") : "not created: " + shown(causeOf(entry)));
    // With a registration path, the file that the manager read.
    if (report.registrationPath && !entry.registrationFile.empty())
        out << " (" << shown(entry.registrationFile) << ")";
    out << "\n";
    // The library that did not load or lacks the entry point, by its path.
    const std::string library = !entry.created && entry.explanation
                                    ? textOf(entry.explanation->facts, "library")
                                    : std::string();
    if (!library.empty()) out << "    library: " << shown(library) << "\n";
}

// Needs the counts of all lines written, with created no more than total because the subtraction
// is unsigned. A total of 1 with 0 created reads "1 translator: 0 created, 1 not created."
void writeAllEnd(std::ostream& out, const Report& report, std::size_t total, std::size_t created) {
    if (total == 0)
        out << "Nothing is registered in " << shown(report.directory.value_or(std::string()))
            << ".\n";
    else
        out << total << (total == 1 ? " translator: " : " translators: ") << created << " created, "
            << total - created << " not created.\n";
}

// Each paragraph becomes a bullet, and its further lines are indented by the bullet's width so
// that the text lines up.
void writeParagraphs(std::ostream& out, const std::vector<std::string>& paragraphs) {
    for (const std::string& item : paragraphs) {
        const std::string paragraph = shownLines(item);
        std::size_t start = 0;
        // For "ab\ncd" (size 5) the first pass ends at 2 and sets start to 3; the second finds no
        // line break, so min gives 5, and start becomes 6, which ends the loop. Because the test
        // is <=, an empty paragraph still gets its bullet line.
        for (bool first = true; start <= paragraph.size(); first = false) {
            const std::size_t end = std::min(paragraph.find('\n', start), paragraph.size());
            out << (first ? "  - " : "    ") << paragraph.substr(start, end - start) << "\n";
            start = end + 1;
        }
    }
}

void writeText(std::ostream& out, const Report& report) {
    // A failed run has no result to print here, unless it got as far as a registration path, which
    // is still worth showing.
    if (report.failed() && !report.registrationPath) return;
    switch (report.mode) {
        case Mode::create:
            // The writers for create and --explain dereference their optional, so the test belongs
            // here; the other writers cope with absent members themselves.
            if (report.create) writeCreate(out, *report.create);
            break;
        case Mode::list:
            writeList(out, report);
            break;
        case Mode::all:
            writeAll(out, report);
            break;
        case Mode::version:
            writeVersion(out, report);
            break;
        case Mode::explain:
            if (report.explained) writeExplained(out, report);
            break;
        case Mode::help:
            break;
    }
}

}  // namespace probe
