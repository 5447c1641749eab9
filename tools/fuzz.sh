#!/usr/bin/env bash
# Builds the JSON reader's fuzz target with clang and runs it over the
# committed seed corpus for a bounded time (60 s unless FUZZ_SECONDS says
# otherwise). Fails on any finding; the input that caused it is left in
# build/fuzz/ as crash-*, leak-* or timeout-*.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}

cmake -S fuzz -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j 8
mkdir -p build/fuzz/corpus
build/fuzz/jpar_fuzz -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -dict=fuzz/json.dict -artifact_prefix=build/fuzz/ build/fuzz/corpus fuzz/corpus
