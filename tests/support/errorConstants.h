// The names that descriptions give the library's own failure codes.
#pragma once

#include "ovtrelonmgr.h"
#include "ovtrelonmgr_trace.h"

#include <cstdint>

namespace testsupport {

// The "error_constant" of a description with one of the four library codes,
// or null for any other code.
inline const char* errorConstantOf(int32_t code) { return ovtrelontrace_codeName(code); }

}  // namespace testsupport
