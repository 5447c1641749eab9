// Expanding a long library path whose first variable cannot be looked up:
// the references after the failure are dropped, and the time should grow in
// proportion to the path's length.
#include "err/Status.h"
#include "ovctk/StatusString.h"
#include "ovhosk/platform/platform_posix_testing.h"
#include "ovtrelonmgr/pathExpansion.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <stdlib.h>
#include <string>

namespace {

// An empty registry tree, so that every registry variable is missing.
struct EmptyRegistry {
    EmptyRegistry() {
        char pattern[] = "/tmp/ovtrelon-expansion-bench-XXXXXX";
        root = mkdtemp(pattern);
        ovhosk::platform::testing::setRegistryRoot(root.c_str());
    }
    ~EmptyRegistry() {
        ovhosk::platform::testing::setRegistryRoot(nullptr);
        std::filesystem::remove_all(root);
    }
    std::string root;
};

void BM_expandAfterAFailedLookup(benchmark::State& state) {
    static EmptyRegistry registry;
    std::string path;
    while (path.size() < static_cast<size_t>(state.range(0))) path += "$name\\";
    for (auto _ : state) {
        state.PauseTiming();
        Status status;
        initStatus(&status);
        StatusString text(path.data(), static_cast<uint32_t>(path.size()), &status);
        state.ResumeTiming();
        expandLibraryPath("bench", text, &status);
        if (status.code != -52006) state.SkipWithError("the lookup did not fail");
        state.PauseTiming();
        text.release();
        releaseStatus(&status);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_expandAfterAFailedLookup)
    ->RangeMultiplier(2)
    ->Range(256 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
