#!/usr/bin/env python3
"""Runs the session benchmark in pairs and prints its ratios in Markdown.

    sessionPairs.py SESSION_BENCH [--pairs N] [--min-time S]

Every comparison is a pair of cases of session_bench (bench/session_bench.cpp)
run together in one run of the program, one repetition of each in a random
order, so that a change in the machine's load falls on both; in each round
the pairs of all comparisons come in a random order. A comparison's ratio is
the median of its pairs' ratios of CPU time, with their quartiles beside it.
The comparisons, at each count of translators:

- destroying one by one newest first, in a random order and for unknown
  pointers, each against oldest first, the cheapest walk;
- one shared object and sixteen shared objects against distinct
  translators, one by one and with the session;

and, for every case, each count against the next: the ratio, and the same
ratio scaled to a step of 10x (about 10 when the time grows in proportion to
the count).
"""

import argparse
import math
import os
import random
import statistics
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pairedRuns import load, quartiles, run_pair  # noqa: E402

COUNTS = (1000, 3000, 10000, 30000, 100000)

ONE_BY_ONE = "BM_destroyEveryTranslator/"
WITH_SESSION = "BM_destroySession/"
NEWEST = ONE_BY_ONE + "newestFirst"
OLDEST = ONE_BY_ONE + "oldestFirst"
RANDOM = ONE_BY_ONE + "randomOrder"
UNKNOWN = ONE_BY_ONE + "unknownPointer"
ONE_OBJECT = ONE_BY_ONE + "oneSharedObject"
SIXTEEN_RANDOM = ONE_BY_ONE + "sixteenSharedRandomOrder"
SESSION_DISTINCT = WITH_SESSION + "distinct"
SESSION_ONE = WITH_SESSION + "oneSharedObject"
SESSION_SIXTEEN = WITH_SESSION + "sixteenSharedObjects"

CASES = (NEWEST, OLDEST, RANDOM, UNKNOWN, ONE_OBJECT, SIXTEEN_RANDOM, SESSION_DISTINCT,
         SESSION_ONE, SESSION_SIXTEEN)

# The tables: groups of an anchor and the cases compared with it at each
# count, each group as (label, anchor, ((label, case), ...)).
ORDERS = (
    ("oldest first", OLDEST,
     (("newest first", NEWEST), ("random order", RANDOM), ("unknown pointer", UNKNOWN))),
)
SHARED = (
    ("with the session: distinct", SESSION_DISTINCT,
     (("one object", SESSION_ONE), ("sixteen objects", SESSION_SIXTEEN))),
    ("one by one, oldest first: distinct", OLDEST, (("one object", ONE_OBJECT),)),
    ("one by one, random order: distinct", RANDOM, (("sixteen objects", SIXTEEN_RANDOM),)),
)


def name(case, count):
    return f"{case}/{count}"


def comparisons():
    """Every comparison: (key, benchmark A, benchmark B), A against B."""
    pairs = [(("against", case, anchor, count), name(case, count), name(anchor, count))
             for _, anchor, cases in ORDERS + SHARED for _, case in cases for count in COUNTS]
    pairs += [(("growth", case, count), name(case, larger), name(case, count))
              for case in CASES for count, larger in zip(COUNTS, COUNTS[1:])]
    return pairs


def run(program, rounds, min_time):
    """Each comparison's times of A and B and their ratios, one a pair."""
    pairs = comparisons()
    results = {key: ([], [], []) for key, _, _ in pairs}
    print(f"load average (1/5/15 min) before: {load()}")
    for _ in range(rounds):
        random.shuffle(pairs)
        for key, a, b in pairs:
            t_a, t_b = run_pair(program, a, b, min_time, clock="cpu_time")
            results[key][0].append(t_a)
            results[key][1].append(t_b)
            results[key][2].append(t_a / t_b)
    print(f"load average (1/5/15 min) after: {load()}")
    return results


def milliseconds(times):
    value = statistics.median(times) * 1e3
    return f"{value:.0f} ms" if value >= 100 else f"{value:.3g} ms"


def ratio(values):
    return f"{statistics.median(values):.2f} ({quartiles(values)})"


def table(groups, results):
    """One line a count: each group's anchor (the median of its runs in the
    group's pairs of that count), then each case, the median of its runs,
    and the median ratio of its pairs with their quartiles."""
    header = ["translators"]
    for label, _, cases in groups:
        header.append(label)
        for case_label, _ in cases:
            header += [case_label, "ratio (quartiles)"]
    print("\n| " + " | ".join(header) + " |")
    print("|" + "---:|" * len(header))
    for count in COUNTS:
        cells = [f"{count:,}"]
        for _, anchor, cases in groups:
            keys = [("against", case, anchor, count) for _, case in cases]
            cells.append(milliseconds([t for key in keys for t in results[key][1]]))
            for key in keys:
                cells += [milliseconds(results[key][0]), ratio(results[key][2])]
        print("| " + " | ".join(cells) + " |")


def growth(results):
    steps = list(zip(COUNTS, COUNTS[1:]))
    header = ["case"] + [f"{count:,} → {larger:,}" for count, larger in steps]
    print("\n| " + " | ".join(header) + " |")
    print("|---|" + "---:|" * len(steps))
    for case in CASES:
        cells = [f"`{case}`"]
        for count, larger in steps:
            step = statistics.median(results[("growth", case, count)][2])
            per_ten = step ** (1 / math.log10(larger / count))
            cells.append(f"{step:.2f} / {per_ten:.1f}")
        print("| " + " | ".join(cells) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", help="the session_bench program")
    parser.add_argument("--pairs", type=int, default=9, help="pairs per comparison")
    parser.add_argument("--min-time", type=float, default=0.02,
                        help="seconds of each case per run")
    options = parser.parse_args()
    results = run(options.program, options.pairs, options.min_time)
    print(f"\n{options.pairs} pairs per comparison, each the two cases in one run of "
          f"{os.path.basename(options.program)} in a random order, {options.min_time} s each; "
          "CPU time of the timed calls for one session, medians of the runs; "
          "ratio = median of the pairs' ratios (quartiles)")
    print("\nEach order against oldest first, distinct translators destroyed one by one:")
    table(ORDERS, results)
    print("\nShared objects against distinct translators:")
    table(SHARED, results)
    print("\nEach count against the one before: the median ratio of the pairs / the same "
          "scaled to 10x")
    growth(results)


if __name__ == "__main__":
    main()
