// What creating and destroying a translator costs beside the floor: the same
// work done directly, without the manager (read the registration file, load
// the library, resolve and call the entry point, release, unload). Every
// case reports the heap blocks and bytes that one round asks for
// ("allocations", "allocatedBytes"), counted by the C heap functions of this
// program, which every allocation of the process, the loader's included,
// goes through.
#include "ovhosk/platform/platform_posix_testing.h"
#include "ovtrelonmgr.h"

#include <benchmark/benchmark.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <link.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// The C heap of this program: glibc's own, counted.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

namespace {

size_t allocationCount = 0;
size_t allocatedBytes = 0;

}  // namespace

extern "C" {
void* malloc(size_t size) {
    ++allocationCount;
    allocatedBytes += size;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    ++allocationCount;
    allocatedBytes += count * size;
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    ++allocationCount;
    allocatedBytes += size;
    return __libc_realloc(block, size);
}
void free(void* block) { __libc_free(block); }
}

namespace {

// Counts the heap's blocks over a benchmark's rounds and reports them per
// round.
class HeapCount {
public:
    explicit HeapCount(benchmark::State& state)
        : state_(state), count_(allocationCount), bytes_(allocatedBytes) {}
    ~HeapCount() {
        const auto perRound = benchmark::Counter::kAvgIterations;
        state_.counters["allocations"] =
            benchmark::Counter(static_cast<double>(allocationCount - count_), perRound);
        state_.counters["allocatedBytes"] =
            benchmark::Counter(static_cast<double>(allocatedBytes - bytes_), perRound);
    }
    HeapCount(const HeapCount&) = delete;
    HeapCount& operator=(const HeapCount&) = delete;

private:
    benchmark::State& state_;
    size_t count_;
    size_t bytes_;
};

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A registration whose library path uses one built-in and one registry
// variable, with the registry stand-in's tree beside it, and one that names
// the library by its absolute path.
struct Setup {
    Setup() {
        char pattern[] = "/tmp/ovtrelon-bench-XXXXXX";
        root = mkdtemp(pattern);
        const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
        library = root / "libs" / "plugin_ok.so";
        fs::create_directories(library.parent_path());
        fs::copy_file(bin / "plugin_ok.so", library);
        const fs::path registry = root / "registry";
        writeText(registry / "SOFTWARE/Orvane/Common/Installer/OVSHAREDDIR", root.string() + "\n");
        writeText(registry / "SOFTWARE/Orvane/OV-Trelon/plugins/bench/libDir", "libs\n");
        writeText(root / "bench.json",
                  "{\"name\":\"bench\",\"ovtrelon_lib_win32\":\"$_ovSharedDir\\\\$libDir\\\\"
                  "plugin_ok.so\",\"settings\":{\"a\":[1,2,3]}}");
        writeText(root / "absolute.json", "{\"name\":\"absolute\",\"ovtrelon_lib_win32\":\"" +
                                              library.string() +
                                              "\",\"settings\":{\"a\":[1,2,3]}}");
        ovhosk::platform::testing::setRegistryRoot(registry.c_str());
    }
    ~Setup() {
        ovhosk::platform::testing::setRegistryRoot(nullptr);
        fs::remove_all(root);
    }

    fs::path root;
    fs::path library;
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void createAndDestroy(benchmark::State& state, const char* name = "bench") {
    Setup& s = setup();
    const std::string directory = s.root.string();
    Status status{0, 0, nullptr, nullptr};
    Session* session = ovtrelonmgr_createSession(&status);
    const HeapCount heap(state);
    for (auto _ : state) {
        Trelon* translator = ovtrelonmgr_createTrelon(session, name, &status, directory.c_str());
        if (translator == nullptr) {
            state.SkipWithError("create failed");
            break;
        }
        ovtrelonmgr_destroyTrelon(session, translator);
    }
    ovtrelonmgr_destroySession(session);
}

// With the step trace off (OVTRELON_DEBUG unset), as hosts run it.
void BM_createAndDestroyTrelon(benchmark::State& state) {
    unsetenv("OVTRELON_DEBUG");
    createAndDestroy(state);
}
BENCHMARK(BM_createAndDestroyTrelon);

// The same for the registration that names its library by its absolute
// path: no registry read.
void BM_createAndDestroyTrelonAbsolutePath(benchmark::State& state) {
    unsetenv("OVTRELON_DEBUG");
    createAndDestroy(state, "absolute");
}
BENCHMARK(BM_createAndDestroyTrelonAbsolutePath);

// With the step trace on in the given mode, its lines written to /dev/null.
void BM_createAndDestroyTrelonTraced(benchmark::State& state, const char* mode) {
    setenv("OVTRELON_DEBUG", mode, 1);
    std::fflush(stderr);
    const int standardError = dup(2);
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(sink, 2);
    close(sink);
    createAndDestroy(state);
    dup2(standardError, 2);
    close(standardError);
    unsetenv("OVTRELON_DEBUG");
}
BENCHMARK_CAPTURE(BM_createAndDestroyTrelonTraced, text, "text");
BENCHMARK_CAPTURE(BM_createAndDestroyTrelonTraced, json, "json");

// A whole file read as cheaply as the system allows: open, fstat, one read
// of its size, close.
std::string readWhole(const std::string& file) {
    std::string text;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd >= 0 && fstat(fd, &status) == 0) {
        text.resize(static_cast<size_t>(status.st_size));
        if (read(fd, &text[0], text.size()) != static_cast<ssize_t>(text.size())) text.clear();
    }
    if (fd >= 0) close(fd);
    return text;
}

// The floor; with registryReads also the two registry values that the
// path's variables name, read straight from the stand-in's files. Each file
// is read with open, fstat, read and close.
void floor(benchmark::State& state, bool registryReads) {
    Setup& s = setup();
    const std::string file = (s.root / (registryReads ? "bench.json" : "absolute.json")).string();
    const std::string library = s.library.string();
    const std::string sharedDir =
        (s.root / "registry/SOFTWARE/Orvane/Common/Installer/OVSHAREDDIR").string();
    const std::string libDir =
        (s.root / "registry/SOFTWARE/Orvane/OV-Trelon/plugins/bench/libDir").string();
    const HeapCount heap(state);
    for (auto _ : state) {
        if (registryReads) {
            benchmark::DoNotOptimize(readWhole(sharedDir));
            benchmark::DoNotOptimize(readWhole(libDir));
        }
        const std::string text = readWhole(file);
        void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto create = reinterpret_cast<OvtrelonCreateFn>(dlsym(module, OVTRELON_ENTRY_POINT_NAME));
        Status status{0, 0, nullptr, nullptr};
        Trelon* translator = create("bench", text.c_str(), &status);
        translator->release(translator);
        dlclose(module);
        benchmark::DoNotOptimize(text.data());
    }
}

// The system calls that the manager makes beyond the floor, made directly:
// the look at the library file before its load (stat of the path, open,
// fstat and one pread of the headers, the descriptor kept open over the
// load) and the question for the file that the load mapped (open of
// /proc/self/maps, one PROCMAP_QUERY, close); with registry reads each value
// read as the registry stand-in reads it, through its key's directory
// (open of the directory, then openat, fstat, read and close of the value's
// file, and close of the directory). The manager measured against this is
// its own work alone.
struct MappingQuery {
    uint64_t size, flags, queryAddress, start, end, mappingFlags, pageSize, offset, inode;
    uint32_t deviceMajor, deviceMinor, nameSize, buildIdSize;
    uint64_t nameAddress, buildIdAddress;
};

std::string readThroughKey(const std::string& key, const char* value) {
    const int directory = open(key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string text;
    const int fd = openat(directory, value, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status;
    if (fd >= 0 && fstat(fd, &status) == 0) {
        text.resize(static_cast<size_t>(status.st_size) + 1);
        const ssize_t got = read(fd, &text[0], text.size());
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    if (fd >= 0) close(fd);
    if (directory >= 0) close(directory);
    return text;
}

void floorWithSystemCalls(benchmark::State& state, bool registryReads) {
    Setup& s = setup();
    const std::string file = (s.root / (registryReads ? "bench.json" : "absolute.json")).string();
    const std::string library = s.library.string();
    const std::string sharedKey = (s.root / "registry/SOFTWARE/Orvane/Common/Installer").string();
    const std::string pluginKey =
        (s.root / "registry/SOFTWARE/Orvane/OV-Trelon/plugins/bench").string();
    const HeapCount heap(state);
    for (auto _ : state) {
        if (registryReads) {
            benchmark::DoNotOptimize(readThroughKey(sharedKey, "OVSHAREDDIR"));
            benchmark::DoNotOptimize(readThroughKey(pluginKey, "libDir"));
        }
        const std::string text = readWhole(file);
        struct stat status;
        benchmark::DoNotOptimize(stat(library.c_str(), &status));
        const int fd = open(library.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        unsigned char head[1024];
        benchmark::DoNotOptimize(fstat(fd, &status));
        benchmark::DoNotOptimize(pread(fd, head, sizeof head, 0));
        void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        link_map* map = nullptr;
        dlinfo(module, RTLD_DI_LINKMAP, &map);
        const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        MappingQuery query{};
        query.size = sizeof query;
        query.queryAddress = reinterpret_cast<uintptr_t>(map->l_ld);
        benchmark::DoNotOptimize(ioctl(maps, _IOWR('f', 17, MappingQuery), &query));
        close(maps);
        close(fd);
        auto create = reinterpret_cast<OvtrelonCreateFn>(dlsym(module, OVTRELON_ENTRY_POINT_NAME));
        Status status2{0, 0, nullptr, nullptr};
        Trelon* translator = create("bench", text.c_str(), &status2);
        translator->release(translator);
        dlclose(module);
        benchmark::DoNotOptimize(text.data());
    }
}

void BM_floorWithTheManagersSystemCalls(benchmark::State& state) {
    floorWithSystemCalls(state, false);
}
BENCHMARK(BM_floorWithTheManagersSystemCalls);

void BM_floorWithRegistryAndTheManagersSystemCalls(benchmark::State& state) {
    floorWithSystemCalls(state, true);
}
BENCHMARK(BM_floorWithRegistryAndTheManagersSystemCalls);

void BM_floorReadLoadCallUnload(benchmark::State& state) { floor(state, false); }
BENCHMARK(BM_floorReadLoadCallUnload);

void BM_floorWithRegistryFiles(benchmark::State& state) { floor(state, true); }
BENCHMARK(BM_floorWithRegistryFiles);

}  // namespace

BENCHMARK_MAIN();
