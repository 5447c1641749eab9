#!/bin/sh
# The cost of ovtrelon-probe --all as the number of registrations grows:
# COUNT registrations of the demo plug-in in a temporary folder, checked
# with --all under /usr/bin/time -v; prints the time per translator and the
# peak resident size (the probe's and its largest child's).
#   bench/probe-all.sh BIN_DIR [COUNT...]     (default counts: 1000 10000)
# BIN_DIR is the build's bin folder (build/linux/bin).
set -eu
bin=$(cd "$1" && pwd)
shift
[ $# -gt 0 ] || set -- 1000 10000
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
for count in "$@"; do
  rm -f "$folder"/*.json
  i=0
  while [ "$i" -lt "$count" ]; do
    printf '{"ovtrelon_lib_win32": "%s/ovtrelon_demo.so"}' "$bin" >"$folder/t$i.json"
    i=$((i + 1))
  done
  /usr/bin/time -v "$bin/ovtrelon-probe" --all "$folder" >"$folder/out.txt" 2>"$folder/time.txt" || true
  tail -n 1 "$folder/out.txt"
  seconds=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$folder/time.txt" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$folder/time.txt")
  awk -v n="$count" -v s="$seconds" -v kb="$peak" \
    'BEGIN { printf "%d registrations: %.2f s, %.3f ms per translator, peak %d KiB\n", n, s, s * 1000 / n, kb }'
done
