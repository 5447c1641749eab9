// The probe's explanations of hostile libraries stay within a fixed amount
// of memory: this program counts every block of its C++ heap, and can make
// requests fail once the blocks in use pass a budget.
#include "explain/libraryCheck.h"
#include "testing/probeTestSupport.h"
#include "testing/testImages.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <new>

#ifndef _WIN32
#include "childProcess.h"

#include <fstream>
#include <sys/resource.h>
#endif

namespace {

// Each block carries its size in a header of its own, so that a release
// knows what it gives back.
constexpr std::size_t kHeader = 16;
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};
// The bytes in use above which a request fails.
std::atomic<std::size_t> heapBudget{SIZE_MAX};

void* allocateCounted(std::size_t size) noexcept {
    const std::size_t live = liveBytes.fetch_add(size) + size;
    if (live > heapBudget.load()) {
        liveBytes -= size;
        return nullptr;
    }
    std::size_t peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) {
        liveBytes -= size;
        return nullptr;
    }
    *reinterpret_cast<std::size_t*>(block) = size;
    return block + kHeader;
}

void releaseCounted(void* pointer) noexcept {
    if (pointer == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(pointer) - kHeader;
    liveBytes -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

void* allocateOrThrow(std::size_t size) {
    void* block = allocateCounted(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateCounted(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateCounted(size);
}
void operator delete(void* block) noexcept { releaseCounted(block); }
void operator delete[](void* block) noexcept { releaseCounted(block); }
void operator delete(void* block, std::size_t) noexcept { releaseCounted(block); }
void operator delete[](void* block, std::size_t) noexcept { releaseCounted(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { releaseCounted(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { releaseCounted(block); }

namespace {

using probetest::TempFolder;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kMemoryBound = 64 * kMiB;

const probe::ImageKind kHost = probe::hostImageKind();
const bool kLinuxHost = kHost.format == probe::ImageFormat::elf;

// What the probe says of a library that fails to load, and of one that
// loads without the entry point: the two explanations that read a library.
std::string explainBoth(const std::string& path) {
    probe::System system;
    return probetest::joined(probe::explainLibraryLoad(system, path, "")) +
           probetest::joined(probe::explainMissingEntryPoint(system, path));
}

struct Measured {
    std::string text;
    std::size_t peakHeap;
};

// The explanations of path with the heap's growth limited to budget bytes,
// and the most that the heap grew meanwhile.
Measured explainWithin(const std::string& path, std::size_t budget) {
    const std::size_t before = liveBytes.load();
    peakBytes = before;
    heapBudget = before + budget;
    Measured measured;
    try {
        measured.text = explainBoth(path);
    } catch (const std::bad_alloc&) {
        measured.text = "std::bad_alloc escaped";
    }
    heapBudget = SIZE_MAX;
    measured.peakHeap = peakBytes.load() - before;
    return measured;
}

const std::string kLongName = std::string(3994, 'n') + ".so.1";  // 4,000 bytes

struct HostileCase {
    const char* what;
    // Writes the library to the path.
    std::function<void(const std::string&)> write;
    // What the explanation names on a Linux host and on a Windows host.
    std::string onLinux, onWindows;
};

const HostileCase kHostileCases[] = {
    {"an ELF file of 16 MB that names one 4,000-byte string a million times",
     [](const std::string& path) {
         probetest::ElfLayout layout;
         layout.needed = {kLongName};
         layout.neededRepeats = 1000000;
         probetest::writeFile(path, probetest::writeElf(layout));
     },
     "it needs " + kLongName + ", which the system cannot find",
     "Windows cannot load Linux libraries"},
    {"a PE file with a million import descriptors",
     [](const std::string& path) {
         probetest::PeLayout layout;
         layout.imports = {"probe-imported-a-million-times.dll"};
         layout.importRepeats = 1000000;
         probetest::writeFile(path, probetest::writePe(layout));
     },
     "Linux cannot load Windows libraries",
     "it needs probe-imported-a-million-times.dll, which the system cannot find"},
    {"a sparse library of 4 GB",
     [](const std::string& path) {
         const std::string missing = kLinuxHost ? "libprobe-sparse.so" : "probe-sparse.dll";
         probetest::writeFile(path, probetest::writeHostLibrary({missing}));
         std::filesystem::resize_file(std::filesystem::u8path(path), 4ull << 30);
     },
     kLinuxHost ? "it needs libprobe-sparse.so, which the system cannot find" : "",
     kLinuxHost ? "" : "it needs probe-sparse.dll, which the system cannot find"},
    {"an ELF file with 65,535 sections",
     [](const std::string& path) {
         probetest::ElfLayout layout;
         layout.extraSections = 65535 - 3;
         layout.exports = {"probe_sectioned"};
         probetest::writeFile(path, probetest::writeElf(layout));
     },
     "It exports 1 function: probe_sectioned.", "Windows cannot load Linux libraries"},
    {"a PE file with 65,535 sections and 100,000 imports",
     [](const std::string& path) {
         probetest::PeLayout layout;
         layout.extraSections = 65535 - 1;
         layout.imports = {"probe-sectioned.dll"};
         layout.importRepeats = 100000;
         layout.exports = {"probe_sectioned"};
         probetest::writeFile(path, probetest::writePe(layout));
     },
     "Linux cannot load Windows libraries", "It exports 1 function: probe_sectioned."},
};

TEST(ImageLimits, HostileLibrariesAreExplainedInBoundedMemory) {
    for (const HostileCase& c : kHostileCases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string path = folder / "hostile.lib";
        c.write(path);
        const Measured measured = explainWithin(path, kMemoryBound);
        const std::string& expected = kLinuxHost ? c.onLinux : c.onWindows;
        EXPECT_NE(measured.text.find(expected), std::string::npos) << measured.text.substr(0, 2000);
        EXPECT_EQ(measured.text.find("unreadable image"), std::string::npos)
            << measured.text.substr(0, 2000);
        EXPECT_LT(measured.peakHeap, kMemoryBound);
        // A name the tables repeat is named once.
        EXPECT_LT(measured.text.size(), 64 * 1024u);
    }
}

#ifndef _WIN32
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimitWorks = false;  // the sanitizers reserve terabytes
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif

std::size_t addressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 7, "VmSize:") == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// The same cases in a child whose address space may grow by no more than
// the bound: what the system maps for the probe, not only its heap.
TEST(ImageLimits, HostileLibrariesAreExplainedWithinAnAddressSpaceLimit) {
    if (!kAddressSpaceLimitWorks) GTEST_SKIP() << "sanitizers reserve more than any limit";
    for (const HostileCase& c : kHostileCases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string path = folder / "hostile.lib";
        c.write(path);
        const std::string outcome = testsupport::outcomeInChild(
            [&] {
                const rlimit limit{addressSpaceInUse() + kMemoryBound,
                                   addressSpaceInUse() + kMemoryBound};
                if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
                const std::string text = explainBoth(path);
                return text.find(c.onLinux) != std::string::npos &&
                       text.find("unreadable image") == std::string::npos;
            },
            60);
        EXPECT_EQ(outcome, "");
    }
}
#endif

// Reading that runs out of memory is reported, not thrown.
TEST(ImageLimits, RunningOutOfMemoryMakesTheImageUnreadable) {
    TempFolder folder;
    const std::string path = folder / "many.lib";
    std::vector<std::string> needed;
    for (int i = 0; i < 2000; ++i) needed.push_back("probe-needed-" + std::to_string(i) + ".lib");
    probetest::writeFile(path, probetest::writeHostLibrary(needed));
    // Below some budget the explanation's own lines find no room; from some
    // budget on the reader's tables do, and that is reported.
    bool reported = false;
    for (std::size_t budget = 16 * 1024; budget <= 4 * kMiB && !reported; budget *= 2)
        reported = explainWithin(path, budget).text.find("unreadable image: ") != std::string::npos;
    EXPECT_TRUE(reported);
}

}  // namespace
