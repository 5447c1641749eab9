// Finds reporting statements in the library's sources, so that tests can
// check the "line" members of descriptions against the real lines.
#pragma once

#include <string>

namespace testsupport {

// The 1-based number of the one line of the source file (a path below
// source/, such as "ovctk/err/Allocator.cpp") that contains every one of the
// given fragments. Returns 0 when the file cannot be read or no line or more
// than one line matches.
int lineContaining(const std::string& sourceFile, const std::string& fragment,
                   const std::string& secondFragment = std::string());

}  // namespace testsupport
