// The probe run as a program in the end-to-end tests: its exit status and
// what it wrote. The probe makes each create in a child process, its own
// program started again: the built program beside the tests, which their
// target names in OVTRELON_PROBE_TEST_PROGRAM.
#pragma once

#include "cli/probeRun.h"
#include "testing/probeTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace probetest {

struct ProbeOutput {
    int status;
    std::string out, err;
};

inline ProbeOutput probeRun(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    const int status = probe::runProbe(arguments, out, err, builtFile(OVTRELON_PROBE_TEST_PROGRAM));
    return {status, out.str(), err.str()};
}

// The one JSON document, on one line, that a --json run printed.
inline nlohmann::json parsedOut(const ProbeOutput& run) {
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out.substr(0, 2000);
    return nlohmann::json::parse(run.out);
}

}  // namespace probetest
