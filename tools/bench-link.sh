#!/usr/bin/env bash
# What linking the manager costs a C host, run by `tools/bench.sh link`:
#
#   tools/bench-link.sh [LIBRARY_DIR ...]     (default: build/linux/bin)
#
# Builds an empty C program and, for each folder, a C program that links the
# libovtrelonmgr.so.0 found there (by its rpath) and returns at once; then
# starts each program 40 times in a row with posix_spawn and waits for it, in
# 25 rounds in random order, and prints for each the median time of a start
# and the median of each round's difference to the empty program.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- build/linux/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return 0; }\n' >"$work/empty.c"
printf '#include <ovtrelonmgr.h>\nint main(int argc, char** argv) {\n    (void)argv;\n    if (argc > 5) ovtrelonmgr_destroySession(0);\n    return 0;\n}\n' >"$work/linked.c"
cc -O2 -o "$work/empty" "$work/empty.c"
programs=("$work/empty")
for folder in "$@"; do
    folder=$(cd "$folder" && pwd)
    program="$work/linked-$(( ${#programs[@]} ))"
    cc -O2 -Iinclude -o "$program" "$work/linked.c" "$folder/libovtrelonmgr.so.0" \
        -Wl,-rpath,"$folder"
    echo "$program: $folder, $(ldd "$program" | grep -c '=>') libraries"
    programs+=("$program")
done
python3 - "${programs[@]}" <<'PYTHON'
import os, random, statistics, sys, time

programs = sys.argv[1:]
def start(program, count=40):
    begin = time.perf_counter()
    for _ in range(count):
        os.waitpid(os.posix_spawn(program, [program], {}), 0)
    return (time.perf_counter() - begin) / count * 1e3

times = {program: [] for program in programs}
for _ in range(25):
    order = programs[:]
    random.shuffle(order)
    for program in order:
        times[program].append(start(program))
empty = times[programs[0]]
for program in programs:
    difference = statistics.median(a - b for a, b in zip(times[program], empty))
    print(f"{program}: {statistics.median(times[program]):.3f} ms a start, "
          f"{difference:+.3f} ms beside the empty program")
PYTHON
