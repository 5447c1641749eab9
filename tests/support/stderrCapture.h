// Catching what the process writes to its standard error, such as the
// library's step trace, in a file of the test's own.
#pragma once

#include "testFiles.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testsupport {

// Sends the process's standard error to a temporary file while the object
// lives, or until finish: under POSIX descriptor 2 is made to refer to the
// file, under Windows the standard error handle is the file's. The C
// runtime's own stderr stream is flushed first; writes made meanwhile
// through it are not caught under Windows.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Gives standard error back and returns everything written to the file.
    std::string finish();

private:
    void restore();

    TemporaryDirectory directory_;
    std::string path_;
    bool capturing_ = false;
#ifdef _WIN32
    void* saved_ = nullptr;
    void* file_ = nullptr;
#else
    int saved_ = -1;
#endif
};

// The lines of text, each without its line feed; a last line without one is
// kept as it is.
std::vector<std::string> linesOf(const std::string& text);

// Parses each line as one JSON object; a line that is not one fails the
// running test and comes back as null.
std::vector<nlohmann::ordered_json> jsonLinesOf(const std::string& text);

}  // namespace testsupport
