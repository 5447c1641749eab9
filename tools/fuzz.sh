#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each over its committed seed
# corpus for a bounded time: FUZZ_SECONDS for the library's targets (120
# unless set), a sixth for each form of the JSON reader's target and a third
# for each target of the whole library; then a quarter of it for each of the
# probe's image readers, with the memory a run and any one allocation may
# take limited. Fails on any finding; the input that caused it is left in
# build/fuzz/ as crash-*, leak-*, oom-* or timeout-*.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-120}

cmake -S fuzz -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build build/fuzz -j 8

# run <target> <seconds> <seed corpus> <dictionary> [libFuzzer option...]
run() {
    local target=$1 time=$2 seeds=$3 dictionary=$4
    shift 4
    echo "=== $target: $time s over $seeds"
    mkdir -p "build/fuzz/corpus-$target"
    "build/fuzz/$target" -max_total_time="$time" -timeout=10 -max_len=4096 -print_final_stats=1 \
        -dict="$dictionary" -artifact_prefix=build/fuzz/ "$@" "build/fuzz/corpus-$target" "$seeds"
}

run jpar_fuzz $((seconds / 6)) fuzz/corpus fuzz/json.dict
run jpar_fuzz_words $((seconds / 6)) fuzz/corpus fuzz/json.dict
run registration_fuzz $((seconds / 3)) fuzz/corpus-registration fuzz/registration.dict
run description_fuzz $((seconds / 3)) fuzz/corpus-description fuzz/description.dict
# The readers' own memory is bounded whatever the headers claim; the limit
# leaves room for the sanitizers' shadow and libFuzzer's corpus.
run elf_fuzz $((seconds / 4)) fuzz/corpus-elf fuzz/elf.dict -rss_limit_mb=512 -malloc_limit_mb=64
run pe_fuzz $((seconds / 4)) fuzz/corpus-pe fuzz/pe.dict -rss_limit_mb=512 -malloc_limit_mb=64
