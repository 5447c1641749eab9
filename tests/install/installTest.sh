#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds hosts against it as
# their writers would: a CMake project with find_package, a Makefile with
# pkg-config, and the README's C host example.
#
#   installTest.sh SOURCE_DIR BUILD_DIR WORK_DIR CC [TOOLCHAIN_FILE RUNNER]
#
# With a toolchain file the hosts are cross-built and run with RUNNER, the
# shared library copied beside them. The example finally creates the
# installed demo translator.
set -euo pipefail
source_dir=$1 build_dir=$2 work=$3 cc=$4 toolchain=${5:-} runner=${6:-}
prefix="$work/prefix"
rm -rf "$work"
mkdir -p "$work"

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

# What an install holds, wherever GNUInstallDirs put the library.
exe=$([ -n "$runner" ] && echo .exe || true)
for file in include/ovtrelonmgr.h "bin/ovtrelon-probe$exe"; do
    [ -e "$prefix/$file" ] || { echo "missing in the install: $file" >&2; exit 1; }
done
config=$(find "$prefix" -name ovtrelonmgrConfig.cmake -path '*/cmake/ovtrelonmgr/*')
pc=$(find "$prefix" -name ovtrelonmgr.pc -path '*/pkgconfig/*')
[ -n "$config" ] && [ -n "$pc" ] || { echo "no CMake package or pkg-config file" >&2; exit 1; }
libdir=$(dirname "$(dirname "$pc")")

run() {
    local program=$1
    shift
    if [ -n "$runner" ]; then
        # Windows finds the DLL beside the program.
        [ "$(dirname "$program")" = "$prefix/bin" ] || cp "$prefix"/bin/*.dll "$(dirname "$program")/"
        "$runner" "$program" "$@"
    else
        "$program" "$@"
    fi
}

echo "--- the installed probe"
run "$prefix/bin/ovtrelon-probe$exe" --help | head -1

echo "--- find_package(ovtrelonmgr) from a CMake project"
cmake_args=(-S "$source_dir/tests/install/cmakeHost" -B "$work/cmake-host"
            -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc")
[ -n "$toolchain" ] && cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
cmake "${cmake_args[@]}" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
run "$work/cmake-host/cmake_host$exe"

echo "--- pkg-config from a Makefile"
cp -r "$source_dir/tests/install/makeHost" "$work/make-host"
PKG_CONFIG_PATH="$libdir/pkgconfig" make -s -C "$work/make-host" CC="$cc" \
    HOST_SOURCE="$source_dir/tests/install/host.c" \
    RPATH_FLAGS="$([ -z "$runner" ] && echo "-Wl,-rpath,$libdir")"
run "$work/make-host/make_host$exe"

echo "--- the README's C host example"
awk '/<!-- c-host-example -->/ { found = 1; next }
     found && /^```c/ { inside = 1; next }
     inside && /^```/ { exit }
     inside { print }' "$source_dir/README.md" > "$work/readme_host.c"
[ -s "$work/readme_host.c" ] || { echo "no C host example in README.md" >&2; exit 1; }
"$cc" -std=c11 -Wall -Wextra -Werror -I"$prefix/include" -o "$work/readme_host" \
    "$work/readme_host.c" -L"$libdir" -lovtrelonmgr \
    $([ -z "$runner" ] && echo "-Wl,-rpath,$libdir")
status=0
output=$(run "$work/readme_host$exe" demo "$work/no-registrations") \
    || status=$?
echo "$output"
# No registration there: the example reports the failure with its code and
# description and exits with 1.
if [ "$status" -ne 1 ] || ! grep -q '^failed: code -52006' <<<"$output" ||
    ! grep -q '"std_exception_what"' <<<"$output"; then
    echo "the README example did not report the missing registration (status $status)" >&2
    exit 1
fi

echo "--- the README's C host example creates the installed demo translator"
cmake --install "$build_dir" --prefix "$prefix" --component demo >/dev/null
library=$(find "$prefix/share/ovtrelon" -maxdepth 1 -name 'ovtrelon_demo.*')
[ -n "$runner" ] && library=$("$runner" winepath -w "$library" | tr -d '\r')
mkdir -p "$work/registrations"
printf '{"ovtrelon_lib_win32": "%s"}\n' "${library//\\/\\\\}" \
    > "$work/registrations/demo.json"
output=$(run "$work/readme_host$exe" demo "$work/registrations")
echo "$output"
[ "${output%$'\r'}" = created ] || { echo "the README example did not create demo" >&2; exit 1; }
echo "install test passed"
