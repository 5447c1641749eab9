// Tables of texts with the results the JSON reader must give, shared by the
// table tests and by the test that compares the scanner with the literal
// six-way dispatch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace json::testing {

struct ValidateCase {
    std::string text;
    int32_t code;  // 0: the text is valid
    long offset;
};

// Whole texts with the code and offset of their first error.
extern const std::vector<ValidateCase> kValidateCases;

struct FindCase {
    const char* text;
    const char* key;
    long offset;  // -1: not found
};

// Texts, keys and the offset of the value that jpar_findMember finds.
extern const std::vector<FindCase> kFindMemberCases;

struct OffsetCase {
    const char* text;
    long offset;  // -1: null
};

// Texts and the offset of the bracket that closes their first byte.
extern const std::vector<OffsetCase> kClosingBracketCases;

struct DecodeCase {
    std::string json;     // a string value as written
    std::string decoded;  // the bytes it decodes to (up to a failure)
    bool ok;
};

// String values and what they decode to.
extern const std::vector<DecodeCase> kDecodeCases;

}  // namespace json::testing
