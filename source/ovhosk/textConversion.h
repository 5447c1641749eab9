// UTF-8 and UTF-16 into each other, by the lenient rules of utf/utf.h,
// appended to the library's buffers. The only failure is running out of
// memory, recorded in the status by the target; after it the target keeps
// the prefix converted so far and the rest of the input has no effect.
#pragma once

#include "ovctk/StatusString.h"
#include "ovctk/Vector.h"
#include "ovctk/WideString.h"
#include "utf/utf.h"
#include <ovtrelonmgr.h>

#include <string>

// Appends the UTF-16 form of the bytes [begin, end) to target, unit by unit.
void utf8ToUtf16(const char* begin, const char* end, WideString& target, Status* status);

// Append the UTF-8 form of the units [begin, end) to target, byte by byte.
void utf16ToUtf8(const char16_t* begin, const char16_t* end, StatusString& target, Status* status);
void utf16ToUtf8(const char16_t* begin, const char16_t* end, ByteVector& target, Status* status);
// As the others, growing as std::string does (it may throw std::bad_alloc).
void utf16ToUtf8(const char16_t* begin, const char16_t* end, std::string& target);
