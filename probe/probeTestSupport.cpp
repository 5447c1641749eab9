/*
 * Gives the probe's tests paths beside the test program and reads, writes and creates files and
 * folders for them, taking bytes as vectors where the shared test helpers take strings.
 */
#include "probeTestSupport.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace probetest {

std::string builtFile(const std::string& name) {
    return testsupport::programDirectory() + testsupport::kPathSeparator + name;
}

std::string hiddenFolder() { return builtFile("probe-hidden"); }

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    testsupport::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    // Throws so that a missing fixture ends the test with its path instead of passing as an empty
    // file.
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

// Creates missing parents too; an existing folder is no error.
void makeFolder(const std::string& path) { fs::create_directories(fs::u8path(path)); }

std::string joined(const std::vector<std::string>& paragraphs) {
    std::string text;
    for (const std::string& paragraph : paragraphs) text += paragraph + "\n";
    return text;
}

}  // namespace probetest
