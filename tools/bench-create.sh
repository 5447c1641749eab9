#!/usr/bin/env bash
# Creating and destroying a translator beside the floors, run by
# `tools/bench.sh create`:
#
#   tools/bench-create.sh TRELON_BENCH [REPETITIONS]
#
# 1. The cases (absolute path, two registry variables, the floor of each,
#    and each floor with the system calls that the manager makes beyond it)
#    are run REPETITIONS times (default 15), interleaved in random order. Each repetition of a case is paired with the same repetition of
#    its floor, run close to it in time, and the table gives the median of
#    each case and the median of the pairs' ratios, with the heap blocks and
#    bytes of one round.
# 2. Each case is run once more under strace, and the system calls of one
#    round are counted: every call between the first and the last open of the
#    registration file, which each round makes once, divided by the rounds
#    between them.
set -euo pipefail
bench=$1
repetitions=${2:-15}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cases='^BM_createAndDestroyTrelonAbsolutePath$|^BM_createAndDestroyTrelon$|^BM_floor'

"$bench" --benchmark_filter="$cases" --benchmark_repetitions="$repetitions" \
    --benchmark_min_time=0.2 --benchmark_enable_random_interleaving=true \
    --benchmark_format=json >"$work/runs.json" 2>/dev/null

for name in BM_createAndDestroyTrelonAbsolutePath BM_createAndDestroyTrelon \
    BM_floorReadLoadCallUnload BM_floorWithRegistryFiles BM_floorWithTheManagersSystemCalls \
    BM_floorWithRegistryAndTheManagersSystemCalls; do
    strace -f -qq -o "$work/$name.strace" "$bench" --benchmark_filter="^$name\$" \
        --benchmark_min_time=0.02 >/dev/null 2>&1
done

python3 - "$work" <<'PYTHON'
import collections, json, re, statistics, sys

work = sys.argv[1]
runs = json.load(open(f"{work}/runs.json"))
print(f"load average {runs['context'].get('load_avg')}")
times = collections.defaultdict(list)
heap = {}
for run in runs["benchmarks"]:
    if run.get("run_type") != "iteration":
        continue
    times[run["run_name"]].append(run["cpu_time"])
    heap[run["run_name"]] = (run["allocations"], run["allocatedBytes"])

def syscalls(name):
    marker = re.compile(r'open(at)?\(.*(absolute|bench)\.json", O_RDONLY')
    calls, markers, counting = collections.Counter(), 0, []
    for line in open(f"{work}/{name}.strace"):
        call = re.sub(r"^\d+\s+", "", line).split("(", 1)[0]
        if marker.search(line):
            markers += 1
            calls.update(counting)
            counting = []
        if markers:
            counting.append(call)
    rounds = markers - 1
    return sum(calls.values()) / rounds, {k: v / rounds for k, v in sorted(calls.items())}

pairs = [("BM_createAndDestroyTrelonAbsolutePath", "BM_floorReadLoadCallUnload", "absolute path"),
         ("BM_createAndDestroyTrelon", "BM_floorWithRegistryFiles", "two registry variables"),
         ("BM_createAndDestroyTrelonAbsolutePath", "BM_floorWithTheManagersSystemCalls",
          "absolute path, against the floor with the manager's system calls"),
         ("BM_createAndDestroyTrelon", "BM_floorWithRegistryAndTheManagersSystemCalls",
          "two registry variables, against the floor with the manager's system calls")]
print("| case | manager µs (CPU) | floor µs (CPU) | ratio (median of pairs) | allocations / bytes | floor's | system calls | floor's |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
for case, floor, what in pairs:
    ratios = [a / b for a, b in zip(times[case], times[floor])]
    total, _ = syscalls(case)
    floorTotal, _ = syscalls(floor)
    print(f"| {what} | {statistics.median(times[case]) / 1000:.1f} | "
          f"{statistics.median(times[floor]) / 1000:.1f} | {statistics.median(ratios):.3f} | "
          f"{heap[case][0]:.0f} / {heap[case][1]:.0f} | {heap[floor][0]:.0f} / {heap[floor][1]:.0f} | "
          f"{total:.1f} | {floorTotal:.1f} |")
for case, floor, what in pairs[:2]:
    for name in (case, floor):
        _, calls = syscalls(name)
        print(f"{name}: " + ", ".join(f"{k} {v:.2f}" for k, v in calls.items()))
PYTHON
