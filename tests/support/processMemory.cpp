#include "processMemory.h"

#ifdef _WIN32
#include <malloc.h>
#include <windows.h>
// windows.h first: psapi.h needs its types.
#include <psapi.h>
#else
#include <fstream>
#include <malloc.h>
#include <unistd.h>
#endif

namespace testsupport {

#ifdef _WIN32

std::size_t heapBytesInUse() {
    _HEAPINFO block{};
    std::size_t total = 0;
    while (_heapwalk(&block) == _HEAPOK) {
        if (block._useflag == _USEDENTRY) total += block._size;
    }
    return total;
}

std::size_t residentBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.WorkingSetSize;
}

#else

std::size_t heapBytesInUse() {
    // Large blocks are mapped one by one and counted apart.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::size_t residentBytes() {
    // statm: total program size, then the resident pages.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

#endif

}  // namespace testsupport
