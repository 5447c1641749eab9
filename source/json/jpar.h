// The JSON reader: a scanner that checks a NUL-terminated text in place and
// the queries built on it.
//
// Conventions of every operation here:
//  1. A text is the bytes up to its first zero byte. Nothing after that byte
//     is read, nothing is ever written to the text, and nothing allocates.
//  2. A position is a pointer to one byte of the text. Scanning operations
//     take the position of their first byte and return the position of the
//     first byte after what they scanned, or null on failure. None of them
//     skips whitespace before its first byte.
//  3. Whitespace is exactly space, tab, carriage return and line feed.
//  4. A scan reports into a jpar_ValueInfo that the caller passes, or into
//     nothing when the caller passes null. A scan writes only the fields that
//     the kind it reports names; the others keep their values.
//  5. Nesting is limited to jpar_maxDepth open objects and arrays within one
//     scan. An object or array that would open one level more is reported as
//     a failure of the construct that encloses it: code 3 for an object,
//     code 4 for an array, at the bracket that would have opened the level.
//  6. No operation throws or keeps state between calls; any number of
//     threads may scan at the same time.
#pragma once

#include <cstdint>

// The codes of JSON syntax errors.
enum jpar_Error : int32_t {
    jpar_errorNone = 0,
    jpar_errorValueExpected = 1,
    jpar_errorDoubleQuoteExpected = 2,
    jpar_errorCurlyBracketExpected = 3,
    jpar_errorSquareBracketExpected = 4,
    jpar_errorColonExpected = 5,
    jpar_errorCommaExpected = 6,
    jpar_errorInvalidStringSequence = 7,
    jpar_errorTrailingComma = 8,
    jpar_errorTrailingChar = 9,
};

// The kinds of values a scan reports; jpar_kindFailure means the record
// holds an error.
enum jpar_Kind : int32_t {
    jpar_kindFailure = 0,
    jpar_kindNull = 1,
    jpar_kindBoolean = 2,
    jpar_kindNumber = 3,
    jpar_kindString = 4,
    jpar_kindArray = 5,
    jpar_kindObject = 6,
};

// What one scan found.
//  - string: kind, start (first byte after the opening quote) and length
//    (raw bytes between the quotes, escapes counted as written);
//  - number: kind, start (its first byte), length and isReal (1 when it has
//    a fraction or an exponent);
//  - object, array: kind and start (the opening bracket);
//  - boolean: kind and boolValue (1 for true, 0 for false);
//  - null: kind;
//  - failure: kind, errorPos and errorCode.
struct jpar_ValueInfo {
    jpar_Kind kind;
    union {
        const char* start;
        const char* errorPos;
        unsigned char boolValue;
    };
    union {
        uint32_t length;
        jpar_Error errorCode;
    };
    unsigned char isReal;
};

// The first syntax error of a whole text.
struct jpar_ErrorInfo {
    const char* errorPos;
    jpar_Error errorCode;
};

// The most objects and arrays that may be open at once within one scan.
constexpr uint32_t jpar_maxDepth = 4096;

// Scans one value of any kind. On failure reports the error of the kind that
// the value's first byte begins, and code 2 at the first byte when it begins
// no kind or the number or literal it begins is malformed.
const char* jpar_parseValue(const char* p, jpar_ValueInfo* info);

// Scans a string from its opening quote; returns the byte after the closing
// quote. Sets kind first. Errors: 2 at p when p holds no double quote, 2 at
// the zero byte or at a control byte (0x01 to 0x1F) inside the string, 7 at
// the byte after a backslash that begins no escape or at the first byte of
// a "\u" escape that is not one of its four hexadecimal digits.
const char* jpar_parseString(const char* p, jpar_ValueInfo* info);

// Scans a number: "-" or a digit, digits, optionally "." and digits,
// optionally "e" or "E" followed by "+", "-" or a digit and then digits.
// Sets kind, start and isReal (0) first. Fails without reporting an error,
// so that a failed record still says kind 3. Does not look at what follows.
const char* jpar_parseNumber(const char* p, jpar_ValueInfo* info);

// Scans an object with all its members; returns the byte after its "}".
// Errors: 3 at p when p holds no "{", 3 at the end of the text inside the
// object, and the first error of its members and their values.
const char* jpar_parseObject(const char* p, jpar_ValueInfo* info);

// Scans an array with all its elements; returns the byte after its "]".
// Errors: 4 at p when p holds no "[", 4 at the end of the text inside the
// array, and the first error of its elements.
const char* jpar_parseArray(const char* p, jpar_ValueInfo* info);

// Scans "true" or "false". Sets kind first and fails without reporting an
// error. Needs no delimiter after the literal.
const char* jpar_parseBoolean(const char* p, jpar_ValueInfo* info);

// Scans "null". Sets kind first and fails without reporting an error. Needs
// no delimiter after the literal.
const char* jpar_parseNull(const char* p, jpar_ValueInfo* info);

// Scans a member name, whitespace, a colon and whitespace; returns the first
// byte of the member's value, and info describes the name as a string.
// Errors: those of the string, and 5 at the byte found in place of the colon.
const char* jpar_parseMemberName(const char* p, jpar_ValueInfo* info);

// Scans a member's value, whitespace, and then either a comma with the
// whitespace behind it or nothing. Returns the first byte of the next
// member's name or the position of the "}" that closes the object; info
// describes the value. Errors: the value's, 8 at a "}" that follows the
// comma, 3 at the end of the text, 6 at any other byte after the value.
const char* jpar_parseMemberValue(const char* p, jpar_ValueInfo* info);

// As jpar_parseMemberValue for an array element, with "]" and code 4. Given
// a position that holds "]", returns null and reports nothing.
const char* jpar_parseElement(const char* p, jpar_ValueInfo* info);

// Returns true when the whole text is one value with nothing but whitespace
// around it. Otherwise returns false and, when error is not null, stores the
// position and code of the first error in it (9 at the first byte that
// follows the value and its whitespace). error is not written on success.
bool jpar_validate(const char* text, jpar_ErrorInfo* error);

// Returns the name of the error code ("jpar_errorTrailingComma" for 8), or
// "unknown" for any code outside 1 to 9. The texts live as long as the
// program.
const char* jpar_errorName(int32_t code);

// Returns the position of the first byte of the value of the first member of
// the top-level object of text whose name, decoded, equals key; null when
// text holds no object, no such member comes before the first malformed
// member, or the object ends first. The value itself is not scanned, and
// nothing after it is examined.
const char* jpar_findMember(const char* text, const char* key);

// When value (after whitespace) is a well-formed string, stores its raw
// count in rawCount and returns its first raw byte. Otherwise, and when
// value is null, stores 0 and returns a constant empty text.
const char* jpar_getString(const char* value, uint32_t* rawCount);

// Decodes the rawCount raw bytes of a string into buffer, which must hold at
// least rawCount + 1 bytes, and terminates it. Returns the position of the
// terminating zero byte. When an escape is malformed or decodes to a zero
// byte, terminates the buffer after the bytes decoded before it and returns
// null. Never writes more than rawCount + 1 bytes.
char* jpar_decodeString(const char* raw, uint32_t rawCount, char* buffer);

// Returns true when the raw name of rawCount bytes, decoded up to its end,
// its first malformed escape or its first decoded zero byte, is exactly the
// NUL-terminated key.
bool jpar_keyEquals(const char* key, const char* raw, uint32_t rawCount);

// When the first byte of text opens an object or array and its members or
// elements are well-formed up to the bracket that closes it, returns the
// position of that bracket; otherwise null. Leading whitespace is not
// skipped, and nothing after the closing bracket is examined.
const char* jpar_findClosingBracket(const char* text);

// The state of one pass that decodes a raw string: the bytes of the current
// UTF-8 sequence not yet delivered, and the raw bytes not yet consumed.
struct jpar_DecodeCursor {
    const char* next;
    uint32_t remaining;
    unsigned char pending[4];
    uint8_t pendingIndex;
    uint8_t pendingCount;
};

// What one decoding step yields besides a byte.
enum jpar_DecodeStep : int32_t {
    jpar_decodedByte = 0,
    jpar_decodeEnd = 1,
    jpar_decodeFailure = 2,
};

// Starts a decoding pass over rawCount raw bytes from raw.
void jpar_startDecode(jpar_DecodeCursor* cursor, const char* raw, uint32_t rawCount);

// Takes the next decoded byte into *byte and returns jpar_decodedByte, or
// returns jpar_decodeEnd when no raw bytes remain, or jpar_decodeFailure at
// a malformed escape: a backslash that ends the raw bytes or begins no
// escape, a "\u" without four hexadecimal digits, a unit from D800 to DFFF
// without a second "\u" escape, or a pair whose code point is 0x200000 or
// more. The halves of a pair are combined without checking which is which.
jpar_DecodeStep jpar_decodeNext(jpar_DecodeCursor* cursor, unsigned char* byte);
