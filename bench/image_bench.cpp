// The probe's image reader on libraries whose headers claim a lot: one name
// listed a million times, a million import descriptors, 65,535 sections.
// Each should take well under a second.
#include "image/imageReader.h"
#include "testing/testImages.h"

#include <benchmark/benchmark.h>
#include <functional>
#include <string>
#include <vector>

namespace {

// Each builder below writes its image on its first call and keeps the bytes in a local static, so
// the library's repeated calls of one benchmark reuse them. inspect takes a builder as a function
// pointer and calls it ahead of its loop, which leaves only probe::inspectImage in the measured
// time. The registrations at the end pair each builder with inspect.
const std::vector<std::uint8_t>& elfNamingOneStringAMillionTimes() {
    static const std::vector<std::uint8_t> kBytes = [] {
        probetest::ElfLayout layout;
        // The name has 3,994 + 5 = 3,999 characters, so a reader that copied it for each of the
        // million entries would copy about 4 GB.
        layout.needed = {std::string(3994, 'n') + ".so.1"};
        layout.neededRepeats = 1000000;
        return probetest::writeElf(layout);
    }();
    return kBytes;
}

const std::vector<std::uint8_t>& peWithAMillionImports() {
    static const std::vector<std::uint8_t> kBytes = [] {
        probetest::PeLayout layout;
        layout.imports = {"imported-a-million-times.dll"};
        layout.importRepeats = 1000000;
        return probetest::writePe(layout);
    }();
    return kBytes;
}

const std::vector<std::uint8_t>& elfWithAllSections() {
    static const std::vector<std::uint8_t> kBytes = [] {
        probetest::ElfLayout layout;
        layout.extraSections = 65535 - 3;
        layout.exports = {"f"};
        return probetest::writeElf(layout);
    }();
    return kBytes;
}

// Every import descriptor's name is looked up past the other sections.
const std::vector<std::uint8_t>& peWithAllSections() {
    static const std::vector<std::uint8_t> kBytes = [] {
        probetest::PeLayout layout;
        layout.extraSections = 65535 - 1;
        layout.imports = {"sectioned.dll"};
        // A linear search of 65,535 sections for each of 100,000 descriptors would take about 6.5
        // billion steps.
        layout.importRepeats = 100000;
        layout.exports = {"f"};
        return probetest::writePe(layout);
    }();
    return kBytes;
}

void inspect(benchmark::State& state, const std::vector<std::uint8_t>& (*image)()) {
    const std::vector<std::uint8_t>& bytes = image();
    for (auto _ : state) {
        const probe::ImageInfo info = probe::inspectImage(bytes);
        // Using the result keeps the compiler from dropping the call.
        benchmark::DoNotOptimize(info.needed.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes.size()));
}

BENCHMARK_CAPTURE(inspect, elf_one_name_a_million_times, elfNamingOneStringAMillionTimes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(inspect, pe_a_million_imports, peWithAMillionImports)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(inspect, elf_65535_sections, elfWithAllSections)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(inspect, pe_65535_sections_100000_imports, peWithAllSections)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
