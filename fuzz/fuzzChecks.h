// What the fuzz targets check: a failed check prints itself and aborts, so
// that libFuzzer keeps the input as a crash. The status checks are those of
// the library's promises to a host.
#pragma once

#include "ovtrelonmgr.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define OVTRELON_FUZZ_CHECK(condition)                                                         \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace fuzz {

// text with each maximal ill-formed UTF-8 subsequence replaced by U+FFFD
// (EF BF BD) and well-formed UTF-8 kept as it is: what the library's writer
// must make of every string it appends. Computed its own way, from the range
// of values a sequence's bytes can still reach, not as the writer does it.
std::string withIllFormedUtf8Replaced(const std::string& text);

// True for the failure codes that the library itself sets.
bool isLibraryCode(int32_t code);

// Aborts unless the status's buffer is absent with capacity 0, or holds a
// text, its terminator, zero fill and the end marker 'J' in the last byte.
void checkLayout(const Status& status);

// Aborts unless the status holds one of the library's failure codes and
// either no description, or one that parses, as the strict JSON (and UTF-8)
// it must be, as a JSON object beginning with
// "error_constant" (the code's constant), "file", "line" and "component"
// ("ovtrelon"), in this order.
void checkLibraryFailure(const Status& status);

}  // namespace fuzz
