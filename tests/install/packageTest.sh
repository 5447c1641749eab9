#!/usr/bin/env bash
# The Windows ZIP package as a user gets it: made with CPack, unpacked alone
# into a fresh Wine prefix, the registry set from its own .reg file as its
# install note says, and the packaged probe run on the packaged demo from
# the unpacked folder. A host is linked against ovtrelonmgr.lib and run.
#
#   packageTest.sh SOURCE_DIR BUILD_DIR WORK_DIR CC OBJDUMP WINDRES
set -euo pipefail
source_dir=$1 build_dir=$2 work=$3 cc=$4 objdump=$5 windres=$6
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
folder="$WINEPREFIX/drive_c/Orvane"
mkdir -p "$folder"
(cd "$folder" && cmake -E tar xf "$zip")
root="$folder/$package"
windows_root="C:\\Orvane\\$package"

for file in bin/ovtrelonmgr.dll bin/ovtrelon-probe.exe lib/ovtrelonmgr.lib \
    lib/libovtrelonmgr.dll.a lib/ovtrelonmgr.def include/ovtrelonmgr.h \
    include/ovtrelonmgr_host.h include/ovtrelonmgr.hpp lib/cmake/ovtrelonmgr/ovtrelonmgrConfig.cmake \
    share/ovtrelon/ovtrelon_demo.dll share/ovtrelon/plugins/demo.json INSTALL.txt ovtrelonmgr.reg; do
    [ -f "$root/$file" ] || { echo "missing in the package: $file" >&2; exit 1; }
done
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
grep -qF "reg import $windows_root\\ovtrelonmgr.reg /reg:32" "$root/INSTALL.txt" ||
    { echo "INSTALL.txt does not give the reg import line" >&2; exit 1; }
wine reg import "$windows_root\\ovtrelonmgr.reg" /reg:32 >/dev/null 2>&1
wine reg query 'HKLM\SOFTWARE\Orvane\Common\Installer' /v OVSHAREDDIR /reg:32 | tr -d '\r' |
    grep -F "$windows_root\\share"

echo "--- the packaged probe on the packaged demo, from the unpacked folder"
output=$(cd "$root/bin" && wine "$windows_root\\bin\\ovtrelon-probe.exe" demo 2>&1) ||
    { echo "$output"; echo "the packaged probe failed" >&2; exit 1; }
echo "$output"
grep -q 'created translator "demo"' <<<"$output"

echo "--- a host linked against ovtrelonmgr.lib"
"$cc" -std=c11 -Wall -Wextra -Werror -I"$root/include" -o "$work/package_host.exe" \
    "$source_dir/tests/install/packageHost.c" "$root/lib/ovtrelonmgr.lib"
grep -qi 'DLL Name: ovtrelonmgr.dll' <<<"$("$objdump" -p "$work/package_host.exe")"
WINEPATH="$windows_root\\bin" wine "$work/package_host.exe"
wineserver -w
echo "package test passed"
