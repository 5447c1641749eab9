// Helpers for the probe's tests: temporary folders, files, the built
// fixture libraries.
#pragma once

#include "probeSystem.h"
#include "testFiles.h"

#include <cstdint>
#include <string>
#include <vector>

namespace probetest {

// A file that the build put beside the test program.
std::string builtFile(const std::string& name);
// The folder where the fixtures' hidden dependency lies.
std::string hiddenFolder();

using TempFolder = testsupport::TemporaryDirectory;

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
using testsupport::writeFile;
std::vector<std::uint8_t> readFile(const std::string& path);
void makeFolder(const std::string& path);

// The paragraphs joined with line breaks, for matching.
std::string joined(const std::vector<std::string>& paragraphs);

}  // namespace probetest
