// The probe's report as one JSON document on one line (--json).
#pragma once

#include "cli/report.h"

#include <string>

namespace probe {

// The document of a run, without a line end.
std::string reportJson(const Report& report);
// The document of a run whose arguments are wrong.
std::string usageJson(const std::string& problem);

}  // namespace probe
