// The failure codes that the library sets, each with the error constant that
// its descriptions carry as "error_constant".
#pragma once

#include <ovtrelonmgr.h>

#include <cstdint>

namespace overr {

// A failure code and its error constant.
struct ErrorCode {
    int32_t code;
    const char* constant;
};

// The code of the public list named name, with that name as its constant.
#define OVERR_ERROR_CODE(name) \
    ::overr::ErrorCode { name, #name }

// Every code of the public list (OVTRELONMGR_ERROR_CODES), in its order.
#define OVERR_LISTED_ERROR_CODE_(name, value) OVERR_ERROR_CODE(name),
inline constexpr ErrorCode kErrorCodes[] = {
    OVTRELONMGR_ERROR_CODES(OVERR_LISTED_ERROR_CODE_, OVERR_LISTED_ERROR_CODE_)};
#undef OVERR_LISTED_ERROR_CODE_

// The codes that the library's code names (the public header describes each).
inline constexpr ErrorCode kMemoryFull = OVERR_ERROR_CODE(ovplexerr_memoryFull);
inline constexpr ErrorCode kSoftwareFault =
    OVERR_ERROR_CODE(ovplexerr_softwareFaultPLEXInternalUseOnly);
inline constexpr ErrorCode kInvalidParameter = OVERR_ERROR_CODE(ovplexerr_invalidParameter);
inline constexpr ErrorCode kResourceNotFound = OVERR_ERROR_CODE(ovplexerr_resourceNotFound);

}  // namespace overr
