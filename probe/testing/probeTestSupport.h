// Helpers for the probe's tests: temporary folders, files, the built
// fixture libraries.
#pragma once

#include "system/probeSystem.h"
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

#if defined(_WIN32)
// A string value written in the registry's 64-bit view, which a 32-bit
// program does not read without asking for it; the keys it had to create
// are removed again when the object ends.
class Registry64Value {
public:
    Registry64Value(const std::string& key, const std::string& name, const std::string& text);
    ~Registry64Value();
    Registry64Value(const Registry64Value&) = delete;
    Registry64Value& operator=(const Registry64Value&) = delete;

private:
    std::string key_, name_;
    std::vector<std::string> created_;  // outermost first
};
#endif

}  // namespace probetest
