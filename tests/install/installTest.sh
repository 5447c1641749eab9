#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds hosts against it as
# their writers would: a C and a C++ host written with the host helpers,
# from a CMake project with find_package and from a Makefile with
# pkg-config, and the host examples of README.md and docs/hosts.md.
#
#   installTest.sh SOURCE_DIR BUILD_DIR WORK_DIR CC CXX [TOOLCHAIN_FILE RUNNER]
#
# With a toolchain file the hosts are cross-built and run with RUNNER, the
# shared library copied beside them. The hosts create the installed demo
# translator. NM (default nm) is the nm of the library's system, which
# shows that the installed library holds none of the tests' machinery.
set -euo pipefail
source_dir=$1 build_dir=$2 work=$3 cc=$4 cxx=$5 toolchain=${6:-} runner=${7:-}
prefix="$work/prefix"
rm -rf "$work"
mkdir -p "$work"

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

# What an install holds, wherever GNUInstallDirs put the library.
exe=$([ -n "$runner" ] && echo .exe || true)
for file in include/ovtrelonmgr.h include/ovtrelonmgr_trace.h include/ovtrelonmgr_host.h \
    include/ovtrelonmgr.hpp "bin/ovtrelon-probe$exe" \
    "$([ -n "$runner" ] && echo ovtrelon-registration.schema.json ||
        echo share/ovtrelon/ovtrelon-registration.schema.json)"; do
    [ -e "$prefix/$file" ] || { echo "missing in the install: $file" >&2; exit 1; }
done
config=$(find "$prefix" -name ovtrelonmgrConfig.cmake -path '*/cmake/ovtrelonmgr/*')
pc=$(find "$prefix" -name ovtrelonmgr.pc -path '*/pkgconfig/*')
[ -n "$config" ] && [ -n "$pc" ] || { echo "no CMake package or pkg-config file" >&2; exit 1; }
libdir=$(dirname "$(dirname "$pc")")

echo "--- no test switch, counter or hook in the installed library"
if [ -n "$runner" ]; then
    installed="$prefix/bin/ovtrelonmgr.dll"
else
    installed="$libdir/libovtrelonmgr.so"
fi
symbols=$("${NM:-nm}" -C "$installed")
# The library keeps its symbol table, so the absence of the names means
# something: the seam's own functions are there.
if ! grep -q 'ovhosk::platform::regOpenKeyEx' <<<"$symbols"; then
    echo "$installed has no symbol table to look for test machinery in" >&2
    exit 1
fi
# Test machinery lives in the testing and hooks namespaces of its folder
# (err::testing, ovhosk::platform::testing): no name of the library is in
# one, nor anything of the test framework's testing namespace.
if machinery=$(grep -E '(^|[^[:alnum:]_])(testing|hooks)::' <<<"$symbols"); then
    echo "$installed holds test machinery:" >&2
    echo "$machinery" >&2
    exit 1
fi

if [ -z "$runner" ]; then
    echo "--- the installed library: four exports, no shared C++ library"
    exports=$("${NM:-nm}" -D --defined-only "$installed" | awk '$2 != "A" { print $3 }' | sort)
    expected=$(printf '%s\n' ovtrelonmgr_createSession ovtrelonmgr_createTrelon \
        ovtrelonmgr_destroySession ovtrelonmgr_destroyTrelon)
    if [ "$exports" != "$expected" ]; then
        echo "$installed exports:" $exports >&2
        exit 1
    fi
    dependencies=$(ldd "$installed")
    echo "$dependencies"
    if grep -q 'libstdc++' <<<"$dependencies"; then
        echo "$installed loads the shared C++ library" >&2
        exit 1
    fi
fi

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
# Whole, then its first line: head closing the pipe early would end the
# probe with SIGPIPE, which pipefail counts as a failure.
help=$(run "$prefix/bin/ovtrelon-probe$exe" --help)
echo "${help%%$'\n'*}"
if [ -z "$runner" ]; then
    # The program that makes the probe's creates on Linux, in the helper
    # folder beside the program's; started by hand, it refuses.
    helper="$prefix/libexec/ovtrelon-probe-child"
    status=0
    refusal=$("$helper" 2>&1) || status=$?
    if [ "$status" -ne 2 ] || [ "$refusal" != "ovtrelon-probe-child: only ovtrelon-probe starts this program" ]; then
        echo "$helper, started by hand: status $status, \"$refusal\"" >&2
        exit 1
    fi
fi

# The demo translator, registered by its library's absolute path.
cmake --install "$build_dir" --prefix "$prefix" --component demo >/dev/null
library=$(find "$prefix/share/ovtrelon" -maxdepth 1 -name 'ovtrelon_demo.*')
[ -n "$runner" ] && library=$("$runner" winepath -w "$library" | tr -d '\r')
registrations="$work/registrations"
mkdir -p "$registrations"
printf '{"ovtrelon_lib_win32": "%s"}\n' "${library//\\/\\\\}" > "$registrations/demo.json"

echo "--- find_package(ovtrelonmgr) from a CMake project"
cmake_args=(-S "$source_dir/tests/install/cmakeHost" -B "$work/cmake-host"
            -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx")
[ -n "$toolchain" ] && cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
cmake "${cmake_args[@]}" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
run "$work/cmake-host/cmake_host$exe" demo "$registrations"
run "$work/cmake-host/cmake_host_cpp$exe" demo "$registrations"

echo "--- pkg-config from a Makefile"
cp -r "$source_dir/tests/install/makeHost" "$work/make-host"
if [ -n "$runner" ]; then
    make_args=(STATIC_RUNTIME=1)  # the C++ runtimes inside the program, as in the build
else
    make_args=(HOST_LDFLAGS="-Wl,-rpath,$libdir")
fi
PKG_CONFIG_PATH="$libdir/pkgconfig" make -s -C "$work/make-host" CC="$cc" CXX="$cxx" \
    HOST_SOURCE="$source_dir/tests/install/host.c" \
    HOST_CXX_SOURCE="$source_dir/tests/install/host.cpp" "${make_args[@]}"
run "$work/make-host/make_host$exe" demo "$registrations"
run "$work/make-host/make_host_cpp$exe" demo "$registrations"

if [ -z "$runner" ]; then
    echo "--- the registry tree's root below the prefix, in the pkg-config file and the CMake package"
    expected="$prefix/etc/orvane/registry"
    from_pc=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --variable=registrydir ovtrelonmgr)
    from_cmake=$(cat "$work/cmake-host/registrydir.txt")
    echo "$from_pc"
    if [ "$(realpath -m "$from_pc")" != "$expected" ] || [ "$from_cmake" != "$expected" ]; then
        echo "registrydir \"$from_pc\", CMake \"$from_cmake\", expected \"$expected\"" >&2
        exit 1
    fi

    # A user without root: the install lies in a prefix of their own, in a
    # folder where they can write nothing else, and they set the shared
    # directory in the registry tree below it. As root the test is that user
    # through the account nobody.
    echo "--- a user's own prefix: the shared directory set there without root"
    mkdir -p "$work/user"
    user_prefix="$(realpath "$work/user")/prefix"
    cmake --install "$build_dir" --prefix "$user_prefix" >/dev/null
    cmake --install "$build_dir" --prefix "$user_prefix" --component demo >/dev/null
    as_user=()
    if [ "$(id -u)" -eq 0 ]; then
        chown -R nobody "$user_prefix"
        as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
    fi
    user_registry="$user_prefix/etc/orvane/registry"
    "${as_user[@]}" bash -c '
        set -eu
        mkdir -p "$1/SOFTWARE/Orvane/Common/Installer"
        echo "$2" > "$1/SOFTWARE/Orvane/Common/Installer/OVSHAREDDIR"' \
        user "$user_registry" "$user_prefix/share"
    output=$("${as_user[@]}" "$user_prefix/bin/ovtrelon-probe" demo)
    echo "$output"
    wanted="ovtrelon-probe: created translator \"demo\" from $user_prefix/share/ovtrelon/plugins/demo.json"
    [ "$output" = "$wanted" ] || { echo "the probe of the user's prefix did not create demo" >&2; exit 1; }
    # The library's trace names the tree it read: the prefix's.
    trace=$(OVTRELON_DEBUG=1 "${as_user[@]}" "$user_prefix/bin/ovtrelon-demo-host" demo 2>&1)
    if ! grep -qF "registry_root=\"$user_registry\"" <<<"$trace"; then
        echo "the installed library did not read $user_registry:" >&2
        echo "$trace" >&2
        exit 1
    fi
fi

# The documents' host examples, taken from their text: the fenced block
# after the marker <!-- KIND-host-example -->, in README.md or a file of docs/.
readme_example() {
    awk -v marker="<!-- $1-host-example -->" -v fence="\`\`\`$2" '
        $0 == marker { found = 1; next }
        found && $0 == fence { inside = 1; next }
        inside && /^```/ { exit }
        inside { print }' "$source_dir/README.md" "$source_dir"/docs/*.md
}
if [ -n "$runner" ]; then
    link_manager=(-static -Wl,-Bdynamic -L"$libdir" -lovtrelonmgr -Wl,-Bstatic)
else
    link_manager=(-L"$libdir" -lovtrelonmgr "-Wl,-rpath,$libdir")
fi
readme_example c c > "$work/readme_host.c"
readme_example cpp c++ > "$work/readme_host_cpp.cpp"
for source in readme_host.c readme_host_cpp.cpp; do
    [ -s "$work/$source" ] || { echo "no host example for $source in README.md or docs/" >&2; exit 1; }
done
"$cc" -std=c11 -Wall -Wextra -Werror -I"$prefix/include" -o "$work/readme_host" \
    "$work/readme_host.c" "${link_manager[@]}"
"$cxx" -std=c++17 -Wall -Wextra -Werror -I"$prefix/include" -o "$work/readme_host_cpp" \
    "$work/readme_host_cpp.cpp" "${link_manager[@]}"

for example in readme_host readme_host_cpp; do
    echo "--- the README's example $example"
    status=0
    output=$(run "$work/$example$exe" demo "$work/no-registrations") || status=$?
    echo "$output"
    # No registration there: the example reports the failure with its code
    # and description and exits with 1.
    if [ "$status" -ne 1 ] || ! grep -q '^failed: code -52006' <<<"$output" ||
        ! grep -q '"std_exception_what"' <<<"$output"; then
        echo "$example did not report the missing registration (status $status)" >&2
        exit 1
    fi
    echo "--- the README's example $example creates the installed demo translator"
    output=$(run "$work/$example$exe" demo "$registrations")
    echo "$output"
    [ "${output%$'\r'}" = created ] || { echo "$example did not create demo" >&2; exit 1; }
done
if [ -z "$runner" ]; then
    echo "--- the versioned library: libovtrelonmgr.so.0 beside the development link"
    soname=$(objdump -p "$libdir/libovtrelonmgr.so" | sed -n 's/^ *SONAME *//p')
    if [ "$soname" != libovtrelonmgr.so.0 ] || [ ! -L "$libdir/libovtrelonmgr.so" ] ||
        [ ! -e "$libdir/libovtrelonmgr.so.0" ]; then
        echo "soname \"$soname\"; $(ls -l "$libdir"/libovtrelonmgr.so*)" >&2
        exit 1
    fi
    echo "$soname"

    echo "--- the README's pkg-config line: the host starts only with the rpath"
    line=$(readme_example pkgconfig sh)
    [ -n "$line" ] || { echo "no pkg-config line in README.md or docs/" >&2; exit 1; }
    mkdir -p "$work/pkgconfig-host"
    cp "$work/readme_host.c" "$work/pkgconfig-host/host.c"
    without=${line% -Wl,-rpath,*}
    [ "$without" != "$line" ] || { echo "the README's line has no rpath" >&2; exit 1; }
    without=${without/ -o host / -o host-without-rpath }
    (cd "$work/pkgconfig-host" && PKG_CONFIG_PATH="$libdir/pkgconfig" CC="$cc" \
        bash -c "${without/#cc /\"\$CC\" }")
    if output=$("$work/pkgconfig-host/host-without-rpath" demo "$registrations" 2>&1) ||
        ! grep -q 'libovtrelonmgr.so.0' <<<"$output"; then
        echo "without the rpath the host started, or failed otherwise: $output" >&2
        exit 1
    fi
    (cd "$work/pkgconfig-host" && PKG_CONFIG_PATH="$libdir/pkgconfig" CC="$cc" \
        bash -c "${line/#cc /\"\$CC\" }")
    output=$("$work/pkgconfig-host/host" demo "$registrations")
    echo "$output"
    [ "$output" = created ] || { echo "the host of the README's line did not create demo" >&2; exit 1; }
fi
echo "install test passed"
