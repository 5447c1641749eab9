// Reading error descriptions back with a real JSON parser.
#pragma once

#include "ovtrelonmgr.h"

#include <nlohmann/json.hpp>
#include <string>

namespace testsupport {

// A JSON value that keeps the order of object members, so that comparing
// two of them compares the order too.
using OrderedJson = nlohmann::ordered_json;

// Parses the status's description. Fails the running test, and returns
// null, when there is no description, when it is not a JSON object, or when
// its members do not begin with "error_constant", "file", "line" and
// "component" ("ovtrelon"), in this order.
OrderedJson parseFailureDescription(const Status& status);

// As parseFailureDescription, for a description text.
OrderedJson parseFailureText(const std::string& text);

// As parseFailureDescription, and expects "error_constant" to be
// errorConstant.
OrderedJson expectFailure(const Status& status, const char* errorConstant);

// Expects the status to hold memoryFull (-52000) with the allocator's
// description: the four leading members and nothing else.
void expectMemoryFull(const Status& status);

}  // namespace testsupport
