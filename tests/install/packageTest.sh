#!/usr/bin/env bash
# The Windows ZIP package as a user gets it: made with CPack, unpacked alone
# into a fresh Wine prefix, the registry set from its own .reg file as its
# install note says, and the packaged probe run on the packaged demo from
# the unpacked folder. Hosts are linked against ovtrelonmgr.lib, by mingw and
# as Microsoft's toolchain does (MSVC mode, no C runtime, lld-link with its
# defaults, so /safeseh), and run beside the packaged DLL.
#
# The package's example hosts are built from the unpacked folder with the
# mingw lines of its INSTALL.txt and with their CMake project, and run on
# the packaged demo.
#
#   packageTest.sh SOURCE_DIR BUILD_DIR WORK_DIR CC OBJDUMP WINDRES CLANG LLD_LINK LLVM_DLLTOOL CXX
set -euo pipefail
source_dir=$1 build_dir=$2 work=$3 cc=$4 objdump=$5 windres=$6
clang=$7 lld_link=$8 llvm_dlltool=$9 cxx=${10}
rm -rf "$work"
mkdir -p "$work"

echo "--- the package"
(cd "$build_dir" && cpack -G ZIP -B "$work/cpack" >/dev/null)
zip=$(find "$work/cpack" -maxdepth 1 -name 'ovtrelonmgr-*-win32.zip')
[ -n "$zip" ] || { echo "cpack made no ZIP" >&2; exit 1; }
package=$(basename "$zip" .zip)
echo "$package.zip"

export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1
wineserver -w
# Where the install note says: under the program files, which only
# administrators can change.
folder="$WINEPREFIX/drive_c/Program Files (x86)/Orvane"
mkdir -p "$folder"
(cd "$folder" && cmake -E tar xf "$zip")
root="$folder/$package"
windows_root="C:\\Program Files (x86)\\Orvane\\$package"

for file in bin/ovtrelonmgr.dll bin/ovtrelon-probe.exe lib/ovtrelonmgr.lib \
    lib/libovtrelonmgr.dll.a lib/ovtrelonmgr.def include/ovtrelonmgr.h \
    include/ovtrelonmgr_trace.h include/ovtrelonmgr_host.h include/ovtrelonmgr.hpp lib/cmake/ovtrelonmgr/ovtrelonmgrConfig.cmake \
    share/ovtrelon/ovtrelon_demo.dll share/ovtrelon/plugins/demo.json INSTALL.txt ovtrelonmgr.reg \
    docs/writing-a-translator.md docs/trace.md examples/mytranslator/mytranslator.cpp \
    examples/mytranslator/mytranslator.json ovtrelon-registration.schema.json README.txt \
    examples/host/host.c examples/host/host.cpp examples/host/CMakeLists.txt; do
    [ -f "$root/$file" ] || { echo "missing in the package: $file" >&2; exit 1; }
done
# The template's "$schema" names the packaged schema from its own folder.
schema=$(sed -n 's/^ *"\$schema": "\(.*\)",$/\1/p' "$root/examples/mytranslator/mytranslator.json")
[ -n "$schema" ] && [ "$root/examples/mytranslator/$schema" -ef "$root/ovtrelon-registration.schema.json" ] ||
    { echo "the template's \"\$schema\" (\"$schema\") does not name the packaged schema" >&2; exit 1; }
(cd "$root" && find . -type f | sort)

echo "--- the packaged DLL's exports and the version resources"
cmake -DLIBRARY="$root/bin/ovtrelonmgr.dll" -DWINDOWS=1 -DOBJDUMP="$objdump" \
    -P "$source_dir/tests/checkExports.cmake"
version=$(sed -n 's/^project(ovtrelonmgr VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
for binary in bin/ovtrelonmgr.dll bin/ovtrelon-probe.exe; do
    resource=$("$windres" -i "$root/$binary" -O rc)
    for value in "FILEVERSION ${version//./, }, 0" "\"FileVersion\", \"$version\"" \
        '"ProductName", "ovtrelonmgr, the translator manager"' '"FileDescription", "'; do
        grep -qF "$value" <<<"$resource" ||
            { echo "$binary: no $value in its version resource" >&2; exit 1; }
    done
    echo "$binary: $(grep -F '"FileDescription"' <<<"$resource" | sed 's/^ *//')"
done

echo "--- the registry from the package's .reg file, as the install note says"
grep -qF "reg import \"%ProgramFiles(x86)%\\Orvane\\$package\\ovtrelonmgr.reg\" /reg:32" \
    "$root/INSTALL.txt" || { echo "INSTALL.txt does not give the reg import line" >&2; exit 1; }
# The install note's other sections: where to unpack, and what to do when
# something fails.
for text in "Where to unpack it" "icacls C:\\Orvane /inheritance:r" "When something fails" \
    "ovtrelon-probe.exe NAME [DIRECTORY]" "OVTRELON_DEBUG=1" "OutputDebugString"; do
    grep -qF "$text" "$root/INSTALL.txt" || { echo "INSTALL.txt lacks: $text" >&2; exit 1; }
done
wine reg import "$windows_root\\ovtrelonmgr.reg" /reg:32 >/dev/null 2>&1
wine reg query 'HKLM\SOFTWARE\Orvane\Common\Installer' /v OVSHAREDDIR /reg:32 | tr -d '\r' |
    grep -F "$windows_root\\share"

echo "--- the packaged probe on the packaged demo, from the unpacked folder"
output=$(cd "$root/bin" && wine "$windows_root\\bin\\ovtrelon-probe.exe" demo 2>&1) ||
    { echo "$output"; echo "the packaged probe failed" >&2; exit 1; }
echo "$output"
grep -q 'created translator "demo"' <<<"$output"

# Runs a program of the package's example hosts beside nothing but the
# packaged DLL (on WINEPATH) and the system's DLLs; the output goes to
# standard output, the status is the program's.
run_example() {
    local program=$1 needs
    shift
    needs=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
    if grep -qivE '^(ovtrelonmgr|kernel32|msvcrt|user32|advapi32|api-ms-win-.*)\.dll$' <<<"$needs"; then
        echo "$program needs more than ovtrelonmgr.dll and the system's DLLs:" $needs >&2
        return 3
    fi
    WINEPATH="$windows_root\\bin" wine "$program" "$@" 2>&1 | tr -d '\r'
    return "${PIPESTATUS[0]}"
}
# Each host creates the demo from the default directory, and reports a
# translator without a registration with the manager's code.
check_example() {
    local program=$1 label=$2 output status=0
    output=$(run_example "$program" demo) || status=$?
    echo "$output"
    [ "$status" -eq 0 ] && [ "$output" = "$label: created translator \"demo\"" ] ||
        { echo "$program did not create demo (status $status)" >&2; exit 1; }
    status=0
    output=$(run_example "$program" absent) || status=$?
    if [ "$status" -ne 1 ] || ! grep -q -- '-52006' <<<"$output"; then
        echo "$output"
        echo "$program did not report the missing registration (status $status)" >&2
        exit 1
    fi
}

echo "--- the example hosts, built with the mingw lines of INSTALL.txt"
for kind in C C++; do
    line=$(tr -d '\r' <"$root/INSTALL.txt" | sed -n "s/^ *mingw-w64 (i686), $kind: *//p")
    [ -n "$line" ] || { echo "INSTALL.txt has no mingw line for $kind" >&2; exit 1; }
    compiler=$([ "$kind" = C ] && echo "$cc" || echo "$cxx")
    echo "$line"
    # The line's compiler is this build's, its backslashes slashes.
    arguments=${line#* }
    (cd "$root" && eval "\"\$compiler\" ${arguments//\\//}")
done
check_example "$root/host.exe" host
check_example "$root/host_cpp.exe" host_cpp

echo "--- the example hosts, built with their CMake project against the unpacked package"
# A toolchain of mingw alone, without the build's runtime options: the
# project's own lines must make the programs need nothing but the DLLs.
cat > "$work/mingw.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER "$cc")
set(CMAKE_CXX_COMPILER "$cxx")
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
EOF
cmake -S "$root/examples/host" -B "$work/example-hosts" -DCMAKE_TOOLCHAIN_FILE="$work/mingw.cmake" \
    -DCMAKE_PREFIX_PATH="$root" >/dev/null
cmake --build "$work/example-hosts" >/dev/null
check_example "$work/example-hosts/host.exe" host
check_example "$work/example-hosts/host_cpp.exe" host_cpp

echo "--- a host linked against ovtrelonmgr.lib"
"$cc" -std=c11 -Wall -Wextra -Werror -I"$root/include" -c -o "$work/package_host.o" \
    "$source_dir/tests/install/packageHost.c"
"$cc" -o "$work/package_host.exe" "$work/package_host.o" "$root/lib/ovtrelonmgr.lib"
grep -qi 'DLL Name: ovtrelonmgr.dll' <<<"$("$objdump" -p "$work/package_host.exe")"
WINEPATH="$windows_root\\bin" wine "$work/package_host.exe"

echo "--- a host in MSVC mode without a C runtime, linked by lld-link against ovtrelonmgr.lib"
msvc="$work/msvc-host"
mkdir -p "$msvc"
# kernel32's import library, made the same way as the package's.
cat > "$msvc/kernel32.def" <<'EOF'
LIBRARY kernel32.dll
EXPORTS
    ExitProcess@4
    GetProcessHeap@0
    GetStdHandle@4
    HeapAlloc@12
    HeapFree@12
    WriteFile@20
EOF
"$llvm_dlltool" -m i386 -k -d "$msvc/kernel32.def" -l "$msvc/kernel32.lib"
"$clang" --target=i686-pc-windows-msvc -ffreestanding -fno-builtin -O1 -Wall -Wextra -Werror \
    -I"$root/include" -c "$source_dir/tests/install/msvcHost.c" -o "$msvc/msvc_host.obj"
# lld-link's defaults for a 32-bit program include /safeseh.
(cd "$msvc" && "$lld_link" /entry:hostMain /subsystem:console /nodefaultlib /out:msvc_host.exe \
    msvc_host.obj "$root/lib/ovtrelonmgr.lib" kernel32.lib)
grep -qi 'DLL Name: ovtrelonmgr.dll' <<<"$("$objdump" -p "$msvc/msvc_host.exe")"
# Both hosts call through the import table, as the header's dllimport asks.
for object in "$work/package_host.o" "$msvc/msvc_host.obj"; do
    symbols=$("$objdump" -t "$object")
    if ! grep -q ' __imp__ovtrelonmgr_createSession$' <<<"$symbols" ||
        grep -q ' _ovtrelonmgr_createSession$' <<<"$symbols"; then
        echo "$object does not import ovtrelonmgr_createSession:" >&2
        grep ovtrelonmgr <<<"$symbols" >&2
        exit 1
    fi
done
output=$(WINEPATH="$windows_root\\bin" wine "$msvc/msvc_host.exe" 2>&1) ||
    { echo "$output"; echo "the MSVC-mode host failed" >&2; exit 1; }
echo "$output"
grep -q 'msvc host: created demo' <<<"$output"
wineserver -w
echo "package test passed"
