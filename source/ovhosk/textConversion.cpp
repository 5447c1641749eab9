/*
 * Passes each unit or byte straight from the loops of utf.h to the target's own append, without a
 * buffer in between.
 */
#include "ovhosk/textConversion.h"

void utf8ToUtf16(const char* begin, const char* end, WideString& target, Status* status) {
    utf::forEachUtf16Unit(begin, end, [&](char16_t unit) { target.append(unit, status); });
}

void utf16ToUtf8(const char16_t* begin, const char16_t* end, StatusString& target, Status* status) {
    utf::forEachUtf8Byte(begin, end, [&](char byte) { target.append(byte, status); });
}

void utf16ToUtf8(const char16_t* begin, const char16_t* end, ByteVector& target, Status* status) {
    // ByteVector appends ranges, so a single byte goes in as the range [&byte, &byte + 1).
    utf::forEachUtf8Byte(begin, end, [&](char byte) { target.append(&byte, &byte + 1, status); });
}

void utf16ToUtf8(const char16_t* begin, const char16_t* end, std::string& target) {
    utf::forEachUtf8Byte(begin, end, [&](char byte) { target.push_back(byte); });
}
