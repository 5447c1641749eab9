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

// Writes each paragraph as "  - " and its first line, later lines indented.
void writeParagraphs(std::ostream& out, const std::vector<std::string>& paragraphs);

}  // namespace probe
