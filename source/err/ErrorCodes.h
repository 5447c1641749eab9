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

// An allocation failed.
inline constexpr ErrorCode kMemoryFull{ovplexerr_memoryFull, "ovplexerr_memoryFull"};
// An unexpected exception reached the exported boundary.
inline constexpr ErrorCode kSoftwareFault{ovplexerr_softwareFaultPLEXInternalUseOnly,
                                          "ovplexerr_softwareFaultPLEXInternalUseOnly"};
// A value given to the library cannot be used.
inline constexpr ErrorCode kInvalidParameter{ovplexerr_invalidParameter,
                                             "ovplexerr_invalidParameter"};
// Something to be read is missing, empty or unreadable.
inline constexpr ErrorCode kResourceNotFound{ovplexerr_resourceNotFound,
                                             "ovplexerr_resourceNotFound"};

}  // namespace overr
