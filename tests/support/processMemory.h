// What the process holds in memory, for tests that show memory returning to
// where it started.
#pragma once

#include <cstddef>

namespace testsupport {

// The bytes of the C heap in blocks that are allocated now: mallinfo2's
// uordblks and hblkhd on glibc (the main arena, so single-threaded use), the
// sum of the used blocks that _heapwalk finds on Windows. The C++ heap, the
// library's default status callback and the test plug-ins all allocate
// there. Exact to the block, unlike the resident size.
std::size_t heapBytesInUse();

// The process's resident size (the working set on Windows), in bytes.
std::size_t residentBytes();

}  // namespace testsupport
