// The probe's report as text for a terminal.
#pragma once

#include "cli/report.h"

#include <ostream>
#include <string>
#include <vector>

namespace probe {

// The text output of every mode; nothing when the run ended in an error,
// which went to standard error (the folders of a registration path are
// still shown).
void writeText(std::ostream& out, const Report& report);

// The text of --all in its three parts, so that each line can be written
// as soon as its request is made: what comes before the lines (the folders
// of a registration path), one request's line, and the summary.
void writeAllStart(std::ostream& out, const Report& report);
void writeAllLine(std::ostream& out, const Report& report, const CreateReport& entry);
void writeAllEnd(std::ostream& out, const Report& report, std::size_t total, std::size_t created);

// Writes each paragraph as "  - " and its first line, later lines indented.
void writeParagraphs(std::ostream& out, const std::vector<std::string>& paragraphs);

}  // namespace probe
