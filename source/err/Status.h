// The status record's shared rules: its default buffer callback, the
// description buffer's layout, and how failures are recorded and carried
// from one status to another. None of these throws.
#pragma once

#include <ovtrelonmgr.h>

#include <cstdint>

// The default resize-or-release callback of every status the library makes.
// Sizes up to 512 give 512 bytes, larger ones the next power of two; sizes
// above 0x7FFFFFFF are refused. It never shrinks a buffer.
bool OVTRELON_CALL defaultReallocJson(Status* status, uint32_t size);

// Places text, its terminator, zero fill and the end marker 'J' in the last
// byte into buffer. Returns false, leaving the buffer untouched, when the
// text does not fit (capacity <= length + 1).
bool layOutDescription(char* buffer, uint32_t capacity, const char* text);

// Empties status: code 0, no buffer, the default callback.
void initStatus(Status* status);

// Hands the buffer back through the status's callback. The code stays.
void releaseStatus(Status* status);

// Makes the description "{}" when the status has a buffer; a status without
// one keeps none.
void resetDescription(Status* status);

// Records the failure code unless status already holds one, and resets the
// description. Returns true when the caller is to append its members.
bool recordFailure(Status* status, int32_t code);

// Carries source into destination when destination holds 0 and source
// anything else, or destination a warning and source a failure. With the
// same callback on both sides the buffer moves (source keeps its code but
// loses its buffer); otherwise the text is copied. Returns true if the
// destination took the source's code.
bool takeStatus(Status* destination, Status* source);

// As takeStatus, but always copies and never changes source.
bool mergeStatus(Status* destination, const Status* source);

namespace err {

// Calls status's reallocJson; a null callback refuses every request.
inline bool callReallocJson(Status* status, uint32_t size) {
    return status->reallocJson != nullptr && status->reallocJson(status, size);
}

inline bool holdsFailure(const Status* status) { return status->code < 0; }

}  // namespace err
