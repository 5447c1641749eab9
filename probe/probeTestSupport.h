// Helpers for the probe's tests: temporary folders, files, the built
// fixture libraries, and a system view whose registry is a table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "probeSystem.h"
#include "testFiles.h"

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

// The real system, with the registry replaced by a table of key and value
// names (compared as written) to texts. A key present with no values is
// listed with a value name of "\x01".
class TableRegistrySystem : public probe::System {
public:
    std::map<std::pair<std::string, std::string>, std::string> values;

    void addKey(const std::string& key) { values[{key, "\x01"}] = ""; }
    probe::RegistryRead readRegistry(const std::string& key,
                                     const std::string& value) const override;
};

}  // namespace probetest
