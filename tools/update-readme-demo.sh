#!/usr/bin/env bash
# Keeps the README's demo output (the block after <!-- demo-output -->) equal
# to a real run of tools/demo.sh, with the prefix's path shown as <prefix>.
#
#   tools/update-readme-demo.sh [--check] [PREFIX [BUILD_DIR]]
#
# Runs tools/demo.sh PREFIX BUILD_DIR (its defaults when not given) and
# writes what it printed into README.md; with --check it changes nothing and
# fails, showing the difference, when the README's block is not what the run
# printed. The test command runs the check.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    shift
fi
prefix=$(realpath -m "${1:-build/demo-prefix}")
build=$(realpath -m "${2:-build/demo}")
readme=README.md
marker='<!-- demo-output -->'

run=$(mktemp)
trap 'rm -f "$run" "$run.block" "$run.readme"' EXIT
tools/demo.sh "$prefix" "$build" > "$run"
cat "$run"

# What the README shows of the run: the commands that create the demo, and
# the probe on the broken registration, each with its output; indented as a
# code block, the prefix replaced.
awk -v prefix="$prefix" '
    function emit(line) {
        while ((i = index(line, prefix)) > 0)
            line = substr(line, 1, i - 1) "<prefix>" substr(line, i + length(prefix))
        if (line == "") { blank++; return }
        for (; blank > 0; blank--) print ""
        print "    " line
    }
    /^=== / { section = $0; showing = section ~ /^=== Create the translator demo/
              if (shown) blank = 1
              next }
    section ~ /^=== A registration that fails/ && /^\$ .*ovtrelon-probe broken$/ { showing = 1 }
    showing { shown = 1; emit($0) }' "$run" > "$run.block"
[ -s "$run.block" ] || { echo "update-readme-demo: the demo printed nothing to show" >&2; exit 1; }

# The README's block: the indented and empty lines after the marker, up to
# the first other line, trailing empty lines left out.
readme_block() {
    awk -v marker="$marker" '
        $0 == marker { inside = 1; next }
        inside && $0 != "" && $0 !~ /^    / { exit }
        inside { if ($0 == "") { blank++; next }
                 for (; blank > 0; blank--) print ""
                 print }' "$readme"
}
grep -qxF "$marker" "$readme" || { echo "update-readme-demo: no $marker in $readme" >&2; exit 1; }

if [ "$check" -eq 1 ]; then
    if ! diff -u --label "README.md (the block after $marker)" --label "tools/demo.sh, run now" \
        <(readme_block) "$run.block"; then
        echo "The README's demo output differs from a real run of the demo (above)." >&2
        echo "Regenerate it with: tools/update-readme-demo.sh" >&2
        exit 1
    fi
    echo "The README's demo output matches the demo."
    exit 0
fi

# Replace the block: everything from the marker to the first line that is
# neither indented nor empty, keeping one empty line before that line.
awk -v marker="$marker" -v block="$run.block" '
    $0 == marker { print; while ((getline line < block) > 0) print line
                   print ""; skipping = 1; next }
    skipping && ($0 == "" || $0 ~ /^    /) { next }
    { skipping = 0; print }' "$readme" > "$run.readme"
cp "$run.readme" "$readme"
echo "README.md: the demo output is updated."
