"""Pairs of Google Benchmark runs, for the scripts that print ratios.

A pair is one run of a benchmark program with only its two cases, one
repetition of each in a random order (Google Benchmark's random
interleaving), so that whatever else the machine does at the time falls on
both. A comparison's ratio is the median of the ratios of its pairs, with the
quartiles of those ratios beside it.
"""

import json
import os
import statistics
import subprocess
import sys

UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load():
    """The load average over 1, 5 and 15 minutes, as the tables print it."""
    return "%.1f / %.1f / %.1f" % os.getloadavg()


def quartiles(values):
    if len(values) < 2:
        return "–"
    q = statistics.quantiles(values, n=4)
    return f"{q[0]:.2f}–{q[2]:.2f}"


def run_pair(program, a, b, min_time, env=None, clock="real_time"):
    """Seconds per iteration of the cases named a and b of program, taken
    from one run of both in a random order; clock is "real_time" or
    "cpu_time". Exits when a case is missing or reports an error."""
    result = subprocess.run(
        [program, f"--benchmark_filter=^({a}|{b})$", "--benchmark_repetitions=1",
         "--benchmark_enable_random_interleaving=true", f"--benchmark_min_time={min_time}",
         "--benchmark_format=json"],
        env=env, check=True, capture_output=True, text=True)
    runs = {run["name"]: run for run in json.loads(result.stdout)["benchmarks"]
            if run.get("run_type", "iteration") == "iteration"}
    script = os.path.basename(sys.argv[0])
    for case in (a, b):
        if case not in runs:
            sys.exit(f"{script}: {os.path.basename(program)} has no case {case}")
        if "error_message" in runs[case]:
            sys.exit(f"{script}: {case}: {runs[case]['error_message']}")
    return tuple(runs[case][clock] * UNITS[runs[case]["time_unit"]] for case in (a, b))
