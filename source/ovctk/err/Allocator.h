// The allocation step that the status-reporting containers share: a failed
// allocation becomes memoryFull in the caller's status instead of an
// exception. The blocks come from the library's heap (err/Heap.h).
#pragma once

#include <ovtrelonmgr.h>

#include <cstddef>

// Returns a block of at least max(byteCount, 1) bytes from allocateBlock, to
// be released with releaseBlock. Returns null, recording nothing, when
// status already holds a failure, and null with memoryFull recorded
// (recordMemoryFull) when the allocation fails.
void* allocateOrReport(size_t byteCount, Status* status);

// Records memoryFull (-52000) unless status already holds one, with the
// description {"error_constant":"ovplexerr_memoryFull",
// "file":"ovctk/err/Allocator","line":<line>,"component":"ovtrelon"}.
// Also used when a length or capacity would exceed what can be allocated.
void recordMemoryFull(Status* status);
