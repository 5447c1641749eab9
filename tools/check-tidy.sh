#!/usr/bin/env bash
# Runs clang-tidy, with the checks of .clang-tidy, over the product files of
# source/ and probe/ (the library, the probe and their headers; not the tests,
# the test support or the probe's test fixtures), in parallel, and fails on
# any finding. It reads the compile commands of a native clang build:
#
#   cmake --preset clang && tools/check-tidy.sh [-j N] [build/clang]
#
# Only the files that build compiles are checked, so the Windows twins
# (platform_win32.cpp, probeSystem_win32.cpp) are not. Every NOLINT in those
# files must name its check and give its reason: NOLINT(check-name): reason.
set -euo pipefail
cd "$(dirname "$0")/.."

# Files whose findings are not counted, one a line, each with its reason.
excluded=()

jobs=$(nproc)
if [ "${1:-}" = "-j" ]; then
    jobs=$2
    shift 2
fi
build=${1:-build/clang}
tidy=${CLANG_TIDY:-clang-tidy}
root=$(pwd)
if [ ! -f "$build/compile_commands.json" ]; then
    echo "check-tidy: no $build/compile_commands.json; configure with: cmake --preset clang" >&2
    exit 2
fi

# The product translation units of the build, each once (a file that two
# targets compile is checked once).
mapfile -t files < <(python3 - "$build/compile_commands.json" "$root" <<'EOF'
import json, os, re, sys
root = sys.argv[2]
seen = []
for entry in json.load(open(sys.argv[1])):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if not re.match(r"(source|probe)/", path):
        continue
    if re.search(r"_test\b|_test_|/testing/|^probe/fixtures/", path):
        continue
    if path not in seen:
        seen.append(path)
print("\n".join(seen))
EOF
)
# An empty list reads back as one empty name.
[ "${#files[@]}" -eq 1 ] && [ -z "${files[0]}" ] && files=()
if [ "${#files[@]}" -eq 0 ]; then
    echo "check-tidy: no product files in $build/compile_commands.json" >&2
    exit 2
fi

status=0
# A NOLINT without its check and a reason hides a finding nobody explained.
if grep -nE 'NOLINT' "${files[@]}" $(git ls-files 'source/*.h' 'probe/*.h' 'include/*.h') |
    grep -vE 'NOLINT(NEXTLINE|BEGIN|END)?\([a-z0-9.,-]+\): [^ ]'; then
    echo "check-tidy: the NOLINTs above lack (check-name): reason" >&2
    status=1
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
echo "clang-tidy: ${#files[@]} files, $jobs at a time"
# Each file's diagnostics go to a log of its own, with clang-tidy's exit
# status beside it, so that parallel runs do not mix their lines.
printf '%s\n' "${files[@]}" |
    xargs -P "$jobs" -I{} sh -c '
        log="$3/$(echo "$4" | tr / _)"
        "$1" -p "$2" --config-file="$5" --quiet "$4" >"$log.out" 2>"$log.err"
        echo $? >"$log.rc"' sh "$tidy" "$build" "$logs" {} "$root/.clang-tidy"

# file:line:column: warning|error: text [check], paths made relative.
findings=$(cat "$logs"/*.out | sed -n "s|^$root/||p" |
    grep -E '^[^ :]+:[0-9]+:[0-9]+: (warning|error): .*\[[^]]+\]$' | sort -u || true)
# Splits the findings by whether their file is in the excluded list.
inExcluded() {
    awk -F: -v want="$1" -v list="${excluded[*]}" '
        BEGIN { n = split(list, names, " "); for (i = 1; i <= n; ++i) skip[names[i]] = 1 }
        NF && (($1 in skip) == want)'
}
kept=$(printf '%s\n' "$findings" | inExcluded 0)
if [ -n "$kept" ]; then
    echo "$kept"
    echo "check-tidy: $(printf '%s\n' "$kept" | wc -l) findings" >&2
    status=1
fi
# A run that failed without a finding (a crash, a missing tool) fails too,
# and so does one that could not read its settings, which clang-tidy says
# only on its standard error before going on with checks of its own.
for rc in "$logs"/*.rc; do
    log=${rc%.rc}
    if grep -q 'Error parsing\|error reading' "$log.err"; then
        echo "check-tidy: clang-tidy could not read .clang-tidy for $(basename "$log"):" >&2
        cat "$log.err" >&2
        status=1
    fi
    if [ "$(cat "$rc")" -ne 0 ] && ! grep -qE '(warning|error): .*\[[^]]+\]$' "$log.out"; then
        echo "check-tidy: clang-tidy failed on $(basename "$log"):" >&2
        cat "$log.out" "$log.err" >&2
        status=1
    fi
done
excludedFindings=$(printf '%s\n' "$findings" | inExcluded 1 | wc -l)
[ "$excludedFindings" -eq 0 ] ||
    echo "check-tidy: $excludedFindings findings in the ${#excluded[@]} excluded files not counted"
[ "$status" -eq 0 ] && echo "check-tidy: no findings"
exit "$status"
