// Runs a piece of a test in a child process, so that a hang or a crash in it
// fails the test instead of the whole run. POSIX only.
#pragma once

#ifndef _WIN32

#include <functional>
#include <string>

namespace testsupport {

// Runs body in a forked child that is killed after seconds. body answers
// true when its checks hold. Returns "" when the child finished with true,
// otherwise what happened ("checks failed", "killed by signal 7", "timed out
// after 10 s"). The child shares nothing with the test afterwards: body must
// report through its answer, not through EXPECT macros.
std::string outcomeInChild(const std::function<bool()>& body, unsigned seconds = 10);

}  // namespace testsupport

#endif
