// The names that descriptions give the library's own failure codes.
#pragma once

#include "ovtrelonmgr.h"

#include <cstdint>

namespace testsupport {

// The "error_constant" of a description with one of the four library codes,
// or null for any other code.
inline const char* errorConstantOf(int32_t code) {
    switch (code) {
        case ovplexerr_memoryFull:
            return "ovplexerr_memoryFull";
        case ovplexerr_softwareFaultPLEXInternalUseOnly:
            return "ovplexerr_softwareFaultPLEXInternalUseOnly";
        case ovplexerr_invalidParameter:
            return "ovplexerr_invalidParameter";
        case ovplexerr_resourceNotFound:
            return "ovplexerr_resourceNotFound";
        default:
            return nullptr;
    }
}

}  // namespace testsupport
