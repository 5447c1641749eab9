#!/usr/bin/env bash
# Builds the JSON reader's fuzz targets with clang and runs them over the
# committed seed corpus for a bounded time (60 s in all unless FUZZ_SECONDS
# says otherwise). Fails on any finding; the input that caused it is left in
# build/fuzz/ as crash-*, leak-* or timeout-*.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}

cmake -S fuzz -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j 8
# Half of the time for each form of the block scanning.
for target in jpar_fuzz jpar_fuzz_words; do
    mkdir -p "build/fuzz/corpus-$target"
    "build/fuzz/$target" -max_total_time=$((seconds / 2)) -timeout=10 -print_final_stats=1 \
        -dict=fuzz/json.dict -artifact_prefix=build/fuzz/ "build/fuzz/corpus-$target" fuzz/corpus
done
