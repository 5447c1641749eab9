// The probe's report as one JSON document on one line (--json), and a
// child's create report read back from it.
#pragma once

#include "cli/report.h"

#include <string>

namespace probe {

// The version of the documents' format, their first member
// "format_version": raised when a member changes its meaning or goes away,
// not when one is added.
extern const int kFormatVersion;

// The document of a run, without a line end.
std::string reportJson(const Report& report);
// The document of a run whose arguments are wrong.
std::string usageJson(const std::string& problem);

// A create report as the child that made the request wrote it (the
// document of the create mode, whose "mode" and "library" are the child's
// own); false when the document is not one.
bool readCreateReport(const Json& document, CreateReport& out);

}  // namespace probe
