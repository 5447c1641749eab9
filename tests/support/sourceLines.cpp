/*
 * Scans a source file below OVTRELON_SOURCE_DIR line by line and gives up at a second match.
 */
#include "sourceLines.h"

#include <fstream>

namespace testsupport {

int lineContaining(const std::string& sourceFile, const std::string& fragment,
                   const std::string& secondFragment) {
    std::ifstream in(std::string(OVTRELON_SOURCE_DIR) + "/" + sourceFile);
    std::string line;
    int number = 0;
    int found = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.find(fragment) == std::string::npos) continue;
        // An empty fragment is found in every line, so the default argument adds no condition.
        if (line.find(secondFragment) == std::string::npos) continue;
        if (found != 0) return 0;
        found = number;
    }
    return found;
}

}  // namespace testsupport
