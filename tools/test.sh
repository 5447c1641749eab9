#!/usr/bin/env bash
# Builds and tests both builds: native Linux and the 32-bit Windows DLL under
# Wine. Installs missing Debian packages first when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
ovtrelon_ensure_packages

jobs=$(nproc)
for preset in linux windows; do
    echo "=== $preset: configure, build, test"
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done
echo "=== JSON reader fuzz target (about a minute)"
tools/fuzz.sh
echo "=== all tests passed"
