#!/usr/bin/env bash
# Runs the end-to-end tests of a native build (the tests with the label e2e,
# apart from the install and soak ones and those that replace the global
# allocation functions, which valgrind must own) under valgrind's memcheck. Any
# invalid access, use of an uninitialised value or leak (definite or
# indirect) fails its test and the run; each test's valgrind log is left in
# BUILD_DIR/Testing/Temporary/MemoryChecker.<test number>.log. The dynamic
# loader's own false reports are suppressed in tests/memcheck.supp.
#
#   tools/memcheck.sh [BUILD_DIR]     (default: build/linux, built already)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
jobs=${MEMCHECK_JOBS:-$(nproc)}

options=(
    --error-exitcode=97 --leak-check=full --errors-for-leak-kinds=definite,indirect
    --show-leak-kinds=definite,indirect --track-origins=yes --num-callers=30
    --suppressions="$PWD/tests/memcheck.supp"
)
# exported_symbols runs cmake and objdump over the library, nothing of ours.
ctest --test-dir "$build" -T memcheck -j "$jobs" --output-on-failure --no-tests=error \
    -L e2e -LE 'install|soak|own_allocator' -E '^exported_symbols$' \
    --overwrite MemoryCheckCommand="$(command -v valgrind)" \
    --overwrite MemoryCheckCommandOptions="${options[*]}"
