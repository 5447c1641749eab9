// A literal, recursive form of the JSON scanner for the tests: its value
// dispatch tries all six alternatives in a fixed order (string, number,
// object, array, boolean, null) and keeps the failure that got farthest,
// the earlier alternative winning among equals. The library's scanner picks
// the alternative from the first byte and must give the same results; the
// tests compare the two. The nesting depth here is bounded only by the stack.
#pragma once

#include "json/jpar.h"

namespace json::testing {

const char* parseValue(const char* p, jpar_ValueInfo* info);
const char* parseString(const char* p, jpar_ValueInfo* info);
const char* parseNumber(const char* p, jpar_ValueInfo* info);
const char* parseObject(const char* p, jpar_ValueInfo* info);
const char* parseArray(const char* p, jpar_ValueInfo* info);
const char* parseBoolean(const char* p, jpar_ValueInfo* info);
const char* parseNull(const char* p, jpar_ValueInfo* info);
const char* parseMemberName(const char* p, jpar_ValueInfo* info);
const char* parseMemberValue(const char* p, jpar_ValueInfo* info);
const char* parseElement(const char* p, jpar_ValueInfo* info);
bool validate(const char* text, jpar_ErrorInfo* error);
const char* findMember(const char* text, const char* key);
const char* getString(const char* value, uint32_t* rawCount);
const char* findClosingBracket(const char* text);

}  // namespace json::testing
