#!/usr/bin/env bash
# Builds the C++ template plug-in with the build lines of the plug-in guide,
# taken from the guide's own text, and creates it through the installed
# manager with the installed probe: once as written, once refusing its
# registration, and once with its entry point written without the macro,
# which must fail as the guide says.
#
#   guideTest.sh SOURCE_DIR BUILD_DIR WORK_DIR [RUNNER OBJDUMP]
#
# With RUNNER (the cross build) the plug-in is built with the guide's mingw
# line and loaded by the Windows DLL under RUNNER; else with the Linux line.
set -euo pipefail
source_dir=$1 build_dir=$2 work=$3 runner=${4:-} objdump=${5:-}
guide="$source_dir/docs/writing-a-translator.md"
rm -rf "$work"
mkdir -p "$work"
export PREFIX="$work/prefix"
cmake --install "$build_dir" --prefix "$PREFIX" >/dev/null

# The command of the fenced block after the marker <!-- build-KIND -->.
guide_line() {
    awk -v marker="<!-- build-$1 -->" '
        $0 == marker { found = 1; next }
        found && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' "$guide"
}
if [ -n "$runner" ]; then
    kind=mingw library=mytranslator.dll probe="$PREFIX/bin/ovtrelon-probe.exe"
else
    kind=linux library=mytranslator.so probe="$PREFIX/bin/ovtrelon-probe"
fi
line=$(guide_line "$kind")
[ -n "$line" ] || { echo "no build-$kind block in $guide" >&2; exit 1; }
echo "the guide's line: $line"

# Builds the source given into folder with the guide's line, as written or
# with the compiler named first replaced.
build() {
    local folder=$1 source=$2 compiler=${3:-}
    mkdir -p "$folder"
    cp "$source" "$folder/mytranslator.cpp"
    local command=$line
    [ -n "$compiler" ] && command="$compiler ${line#* }"
    (cd "$folder" && bash -euc "$command")
}

# A registration of the library in folder, with or without "language".
register() {
    local folder=$1 name=$2 settings=$3 path="$1/$library"
    [ -n "$runner" ] && path=$("$runner" winepath -w "$path" | tr -d '\r')
    printf '{"ovtrelon_lib_win32": "%s"%s}\n' "${path//\\/\\\\}" "$settings" \
        > "$folder/$name.json"
}

# Runs the installed probe; prints its output and sets probe_status.
run_probe() {
    probe_status=0
    if [ -n "$runner" ]; then
        probe_output=$("$runner" "$probe" "$@" 2>&1) || probe_status=$?
    else
        probe_output=$("$probe" "$@" 2>&1) || probe_status=$?
    fi
    echo "$probe_output"
}

expect() {
    local what=$1 status=$2 pattern=$3
    if [ "$probe_status" -ne "$status" ] || ! grep -q -- "$pattern" <<<"$probe_output"; then
        echo "$what: exit status $probe_status, expected $status and \"$pattern\"" >&2
        exit 1
    fi
}

template="$source_dir/examples/mytranslator/mytranslator.cpp"
echo "--- the template, built as the guide says"
build "$work/plugin" "$template"
register "$work/plugin" mytranslator ', "language": "en"'
run_probe mytranslator "$work/plugin"
expect "the template" 0 'created translator "mytranslator"'

if [ -n "$runner" ]; then
    # The guide's flags leave the DLL needing the system's DLLs alone, with
    # the runtimes of either thread model of mingw.
    check_imports() {
        local dump imports
        dump=$("$objdump" -p "$1")
        imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z')
        echo "imports of $1: $(echo $imports)"
        if grep -Eq 'libgcc|libstdc|libwinpthread' <<<"$imports"; then
            echo "$1 needs a mingw runtime DLL" >&2
            exit 1
        fi
        grep -Eq '\][[:space:]]+ovtrelon_exported_create$' <<<"$dump" ||
            { echo "$1 does not export ovtrelon_exported_create" >&2; exit 1; }
    }
    check_imports "$work/plugin/$library"
    echo "--- the same line with the posix thread model's compiler"
    build "$work/plugin-posix" "$template" i686-w64-mingw32-g++-posix
    check_imports "$work/plugin-posix/$library"
    register "$work/plugin-posix" mytranslator ', "language": "en"'
    run_probe mytranslator "$work/plugin-posix"
    expect "the template (posix threads)" 0 'created translator "mytranslator"'

    echo "--- the same line without the static runtimes: the DLL does not load"
    line=${line//-static-libgcc -static-libstdc++ /}
    line=${line//-static /}
    build "$work/plugin-shared" "$template"
    grep -q 'libstdc++-6.dll' <<<"$("$objdump" -p "$work/plugin-shared/$library")" ||
        { echo "without the flags the DLL does not need libstdc++-6.dll" >&2; exit 1; }
    register "$work/plugin-shared" mytranslator ', "language": "en"'
    run_probe mytranslator "$work/plugin-shared"
    expect "without the static runtimes" 1 '"failed to ovdynlib_load library"'
    line=$(guide_line "$kind")
fi

echo "--- a registration the template refuses, with its own description"
register "$work/plugin" refused ''
run_probe refused "$work/plugin"
expect "the refusal" 1 'code -52005'
expect "the refusal" 1 'the registration has no member'

echo "--- the template without the macro: a plain definition takes the header's prototype"
macro='OVTRELON_DEFINE_CREATE(name, registrationInfo, status) {'
plain='Trelon* ovtrelon_exported_create(const char* name, const char* registrationInfo, Status* status) {'
grep -qF "$macro" "$template" || { echo "the template does not use the macro" >&2; exit 1; }
mkdir -p "$work/plain"
sed "s/^${macro//\*/\\*}\$/$plain/" "$template" > "$work/plain.cpp"
grep -qF "$plain" "$work/plain.cpp" || { echo "the macro was not replaced" >&2; exit 1; }
build "$work/plain" "$work/plain.cpp"
register "$work/plain" plain ', "language": "en"'
run_probe plain "$work/plain"
expect "a plain definition" 0 'created translator "plain"'

echo "--- the entry point in a namespace: a C++ function of its own"
# The entry point is the template's last definition, so the namespace
# closes at the end of the file.
mkdir -p "$work/nomacro"
{ sed "s/^${macro//\*/\\*}\$/namespace mine { $plain/" "$template"; echo '}'; } > "$work/nomacro.cpp"
grep -qF "namespace mine { $plain" "$work/nomacro.cpp" || { echo "the macro was not replaced" >&2; exit 1; }
build "$work/nomacro" "$work/nomacro.cpp"
register "$work/nomacro" nomacro ', "language": "en"'
run_probe nomacro "$work/nomacro"
expect "in a namespace" 1 'code -52005'
expect "in a namespace" 1 '"debug": "failed to get symbol"'
expect "in a namespace" 1 '"ovdynlib_symbol": "ovtrelon_exported_create"'
expect "in a namespace" 1 'Define the entry point with OVTRELON_DEFINE_CREATE'
if [ -z "$runner" ]; then
    # (Under Wine every process counts as elevated and ignores the variable.)
    echo "--- without administrator rights: the guide's registration, variable and probe line"
    # The fenced block after the marker <!-- user-KIND -->.
    user_block() {
        awk -v marker="<!-- user-$1 -->" '
            $0 == marker { found = 1; next }
            found && /^```/ { if (inside) exit; inside = 1; next }
            inside { print }' "$guide"
    }
    for kind in registration variable probe; do
        [ -n "$(user_block "$kind")" ] || { echo "no user-$kind block in $guide" >&2; exit 1; }
    done
    home="$work/home"
    mkdir -p "$home/dev/mytranslator"
    cp "$work/plugin/$library" "$home/dev/mytranslator/"
    # Run from elsewhere: only the variable can lead the probe to the
    # registration, and only its absolute path to the library.
    probe_status=0
    probe_output=$(cd "$work" && HOME="$home" PATH="$PREFIX/bin:$PATH" bash -euc \
        "$(user_block registration)
$(user_block variable)
$(user_block probe)" 2>&1) || probe_status=$?
    echo "$probe_output"
    expect "the guide's example" 0 \
        "created translator \"mytranslator\" from $home/dev/registrations/mytranslator.json"
fi
echo "guide test passed"
