// The probe's report as one JSON document on one line (--json).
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
// The document of --all in three parts, so that each request can be
// written as soon as it is made: all that comes before the requests (the
// report holds none), one request (after the first, each follows a comma),
// and what follows them. Together they are the bytes of reportJson.
std::string allJsonStart(const Report& report);
std::string translatorJson(const CreateReport& create);
std::string allJsonEnd(std::size_t total, std::size_t created);
// The document of a run whose arguments are wrong.
std::string usageJson(const std::string& problem);

}  // namespace probe
