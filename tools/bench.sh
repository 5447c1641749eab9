#!/usr/bin/env bash
# Builds the native build and runs a benchmark:
#   tools/bench.sh [json]     the JSON benchmark (below)
#   tools/bench.sh trelon     creating a translator beside the same work done directly
#   tools/bench.sh expansion  the expansion of long library paths
#   tools/bench.sh session    destroying the translators of a session in any order,
#                             as ratios of pairs run in random order (options go
#                             to bench/sessionPairs.py, e.g. --pairs 15)
#   tools/bench.sh image      the probe's image reader on libraries whose headers claim a lot
#   tools/bench.sh peers [process|inprocess|syscalls]
#                             the manager beside the Vulkan loader, the OpenCL ICD
#                             loader and the floor (all three parts when none is
#                             named; options after it go to bench/peers/pairs.py,
#                             e.g. --pairs 100). It writes registry values into the
#                             build's registry tree: don't run the build's tests
#                             at the same time.
#   tools/bench.sh create     creating and destroying a translator beside its floors
#                             as paired ratios, with the system calls of one round
#   tools/bench.sh link [LIBRARY_DIR ...]
#                             the start of a C host that links the manager (this
#                             build's and each further folder's) beside an empty one
#   tools/bench.sh trace      the step trace beside the same requests untraced
#
# The JSON benchmark: jpar_validate beside
# RapidJSON, simdjson and a byte-reading floor on every corpus, five
# repetitions each, interleaved in random order so that a change in the
# machine's load falls on all of them alike, then prints the table of
# medians and ratios. The corpora are taken from ../shared/bench-data beside
# the repository unless OVTRELON_BENCH_DATA names another folder. Extra
# arguments go to the benchmark program (e.g. --benchmark_filter=canada).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
ovtrelon_ensure_packages OVTRELON_TEST_PACKAGES

benchmark=json_bench
order=(--benchmark_enable_random_interleaving=true)
case "${1:-}" in
    json) shift ;;
    # Interleaving would load the plug-in between unrelated runs: each
    # benchmark runs its repetitions in a row instead.
    trelon) shift; benchmark=trelon_bench; order=() ;;
    expansion) shift; benchmark=expansion_bench; order=() ;;
    session) shift; benchmark=session_bench; order=(session) ;;
    image) shift; benchmark=image_bench; order=() ;;
    trace) shift; benchmark=trace_bench ;;
    create) shift; benchmark=trelon_bench; order=(create) ;;
    link) shift; benchmark=ovtrelonmgr; order=(link) ;;
    peers)
        shift
        cmake --preset linux >/dev/null
        cmake --build --preset linux -j 8 --target peer_benchmarks
        exec python3 bench/peers/pairs.py build/linux "$@"
        ;;
esac

cmake --preset linux >/dev/null
cmake --build --preset linux -j 8 --target "$benchmark"
if [ "${order[*]}" = create ]; then
    exec tools/bench-create.sh "build/linux/bin/$benchmark" "$@"
fi
if [ "${order[*]}" = session ]; then
    exec python3 bench/sessionPairs.py "build/linux/bin/$benchmark" "$@"
fi
if [ "${order[*]}" = link ]; then
    exec tools/bench-link.sh build/linux/bin "$@"
fi
exec "build/linux/bin/$benchmark" --benchmark_repetitions=5 "${order[@]}" \
    --benchmark_report_aggregates_only=true "$@"
