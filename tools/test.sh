#!/usr/bin/env bash
# Checks that the folders of source/ include each other only downwards, that
# every relative link of the documents resolves and that every tracked
# source is as .clang-format has it; then builds and tests three builds,
# native Linux with gcc and with clang and the 32-bit Windows DLL under Wine,
# with the compiler's warnings as errors; runs clang-tidy over the product
# files (tools/check-tidy.sh); then the native tests once more with the
# step trace on; then the native end-to-end tests under valgrind, and the
# native tests under the sanitizers (presets asan and tsan). Installs missing Debian packages first when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
ovtrelon_ensure_packages OVTRELON_TEST_PACKAGES

echo "=== the include order of source/, the documents' links and vocabulary, and the format of the tracked sources"
tools/check-layers.py
tools/check-links.py
tools/check-vocabulary.py
tools/check-format.sh

jobs=$(nproc)
for preset in linux clang windows; do
    echo "=== $preset: configure, build, test"
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done
echo "=== clang-tidy over the product files of source/ and probe/"
tools/check-tidy.sh -j "$jobs" build/clang
# The step trace must change nothing a host sees: every native test again,
# with every request traced.
echo "=== linux: every test again with OVTRELON_DEBUG=json"
OVTRELON_DEBUG=json ctest --preset linux -j "$jobs"
echo "=== end-to-end tests of the linux build under valgrind"
tools/memcheck.sh build/linux
# ThreadSanitizer needs a fixed memory layout, which the address
# randomisation of some kernels breaks; its tests run without randomisation
# where the system allows that.
tsan_runner=()
setarch "$(uname -m)" -R true 2>/dev/null && tsan_runner=(setarch "$(uname -m)" -R)
echo "=== asan: configure, build, test"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
echo "=== tsan: configure, build, test"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
"${tsan_runner[@]}" ctest --preset tsan -j "$jobs"
echo "=== fuzz targets (about three minutes)"
tools/fuzz.sh
echo "=== all tests passed"
