#!/usr/bin/env bash
# The demo: builds the library, ovtrelon-probe and the demo translator
# natively, installs them into a local prefix whose registry tree holds the
# shared directory, and creates the translator demo from its registration in
# the default directory. Then it shows a registration that fails.
#
#   tools/demo.sh [PREFIX [BUILD_DIR]]     (default: build/demo-prefix, build/demo)
#
# Installs the demo's missing Debian packages first when run as root (the
# build's tools only: see OVTRELON_DEMO_PACKAGES in tools/packages.sh). The
# build shows its progress and runs CMAKE_BUILD_PARALLEL_LEVEL jobs at once
# when that is set, else as many as there are cores, at most 8.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
ovtrelon_ensure_packages OVTRELON_DEMO_PACKAGES

prefix=$(realpath -m "${1:-build/demo-prefix}")
build=$(realpath -m "${2:-build/demo}")
registry="$prefix/etc/orvane/registry"
shared="$prefix/share"

step() { printf '\n=== %s\n' "$*"; }
show() { printf '$ %s\n' "$*"; "$@"; }

step "Build and install into $prefix (registry tree: $registry)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVTRELON_BUILD_TESTS=OFF \
      -DOVTRELON_BUILD_BENCHMARKS=OFF \
      -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
# Only what the demo installs and runs: the library, the probe, the demo
# translator and its host.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
cmake --build "$build" --target ovtrelonmgr ovtrelon-probe ovtrelon_demo ovtrelon-demo-host
cmake --install "$build" >/dev/null
cmake --install "$build" --component demo >/dev/null

step "The shared directory, in the registry tree"
installer="$registry/SOFTWARE/Orvane/Common/Installer"
mkdir -p "$installer"
echo "$shared" > "$installer/OVSHAREDDIR"
show cat "$installer/OVSHAREDDIR"

step "The demo's registration, in the default directory <shared>/ovtrelon/plugins"
show cat "$shared/ovtrelon/plugins/demo.json"

step "Create the translator demo, as a host would"
show "$prefix/bin/ovtrelon-probe" demo
show "$prefix/bin/ovtrelon-demo-host" demo

step "A registration that fails: a comma too many"
cat > "$shared/ovtrelon/plugins/broken.json" <<'JSON'
{
    "ovtrelon_lib_win32": "$_ovSharedDir/ovtrelon/ovtrelon_demo.so",
    "greeting": "Hello",
}
JSON
show cat "$shared/ovtrelon/plugins/broken.json"
status=0
show "$prefix/bin/ovtrelon-probe" broken || status=$?
if [ "$status" -ne 1 ]; then
    echo "ovtrelon-probe broken: exit status $status, expected 1" >&2
    exit 1
fi
step "Demo done"
