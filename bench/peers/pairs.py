#!/usr/bin/env python3
"""Runs the peer benchmark and prints its tables in Markdown.

    pairs.py BUILD_DIR [process|inprocess|syscalls|all] [--pairs N] [--rounds N]

Lays out a fixture (a temporary folder with the test plug-in, its
registrations for the manager's four ways of finding one, a Vulkan driver
manifest and an OpenCL vendor folder naming the fake drivers, and the
registry values that the registrations use, written into the registry tree
of the build as its OVTRELON_REGISTRY_DIR says), then:

- process: the whole-process contenders (bench/peers/peerProcess.c) started
  with posix_spawn in pairs, A then B or B then A at random, the pairs of
  all comparisons shuffled in each round; a comparison's ratio is the
  median of the ratios of its pairs, the quartiles of those ratios beside.
- inprocess: peer_bench run once per pair and round with only the pair's two
  cases, in a random order (Google Benchmark's random interleaving); the
  ratio of each run, their median and quartiles.
- syscalls: strace -f -c of the manager's and the floor's program for one
  and for 1 + N rounds; the difference over N is one create and destroy.

The registry values are removed afterwards and an OVSHAREDDIR that was there
before is put back, so the build's tests must not run at the same time.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from pairedRuns import load, quartiles, run_pair  # noqa: E402

SHARED_KEY = "SOFTWARE/Orvane/Common/Installer"
PLUGIN_KEYS = "SOFTWARE/Orvane/OV-Trelon/plugins"
CLEARED = ("OVTRELON_DEBUG", "OVTRELON_REGISTRATION_PATH", "VK_DRIVER_FILES",
           "VK_ICD_FILENAMES", "VK_ADD_DRIVER_FILES", "VK_LOADER_DEBUG", "OCL_ICD_VENDORS",
           "OCL_ICD_FILENAMES")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    sys.exit(f"pairs.py: {name} is not in {build}/CMakeCache.txt")


class Fixture:
    """The files of the benchmark; removed, and the registry restored, on close."""

    def __init__(self, build):
        self.bin = os.path.join(build, "bin")
        self.registry = cache_value(build, "OVTRELON_REGISTRY_DIR")
        self.root = tempfile.mkdtemp(prefix="ovtrelon-peers-")
        self.name = f"peerbench{os.getpid()}"
        libs = os.path.join(self.root, "libs")
        os.makedirs(libs)
        for library in ("plugin_ok.so", "fake_vulkan_driver.so", "fake_opencl_driver.so"):
            shutil.copy(os.path.join(self.bin, library), libs)
        self.library = os.path.join(libs, "plugin_ok.so")
        settings = ',"settings":{"a":[1,2,3]}}'
        absolute = '{"name":"%s","ovtrelon_lib_win32":"%s"%s' % (self.name, self.library, settings)
        variables = ('{"name":"%s","ovtrelon_lib_win32":"$_ovSharedDir\\\\$libDir\\\\plugin_ok.so"%s'
                     % (self.name, settings))
        for folder, text in (("absolute", absolute), ("variables", variables),
                             ("ovtrelon/plugins", absolute), ("search", absolute)):
            write(os.path.join(self.root, folder, self.name + ".json"), text)
        write(os.path.join(self.root, "vulkan", "driver.json"),
              '{"file_format_version":"1.0.0","ICD":{"library_path":"%s","api_version":"1.0.0"}}'
              % os.path.join(libs, "fake_vulkan_driver.so"))
        write(os.path.join(self.root, "opencl", "fake.icd"),
              os.path.join(libs, "fake_opencl_driver.so") + "\n")

        self.shared_value = os.path.join(self.registry, SHARED_KEY, "OVSHAREDDIR")
        self.plugin_key = os.path.join(self.registry, PLUGIN_KEYS, self.name)
        self.lib_dir_value = os.path.join(self.plugin_key, "libDir")
        self.shared_before = None
        if os.path.exists(self.shared_value):
            with open(self.shared_value, "rb") as before:
                self.shared_before = before.read()
        write(self.shared_value, self.root + "\n")
        write(self.lib_dir_value, "libs\n")

    def close(self):
        shutil.rmtree(self.plugin_key, ignore_errors=True)
        if self.shared_before is None:
            os.remove(self.shared_value)
        else:
            with open(self.shared_value, "wb") as value:
                value.write(self.shared_before)
        shutil.rmtree(self.root, ignore_errors=True)

    def environment(self, **extra):
        env = {k: v for k, v in os.environ.items() if k not in CLEARED}
        env.update(extra)
        return env

    def contenders(self, rounds=1):
        """Every whole-process contender: name -> (arguments, environment)."""
        program = lambda name: os.path.join(self.bin, "ovtrelon_peer_" + name)
        n = str(rounds)
        search = self.environment(OVTRELON_REGISTRATION_PATH=os.path.join(self.root, "search"))
        plain = self.environment()
        folder = lambda name: os.path.join(self.root, name)
        registration = lambda name: os.path.join(folder(name), self.name + ".json")
        return {
            "empty": ([program("empty")], plain),
            "linked": ([program("linked")], plain),
            "manager absolute": ([program("manager"), n, self.name, folder("absolute")], plain),
            "manager variables": ([program("manager"), n, self.name, folder("variables")], plain),
            "manager default": ([program("manager"), n, self.name], plain),
            "manager path": ([program("manager"), n, self.name], search),
            "floor absolute": ([program("floor"), n, "absolute", self.name,
                                registration("absolute"), self.library], plain),
            "floor variables": ([program("floor"), n, "registry", self.name,
                                 registration("variables"), self.shared_value,
                                 self.lib_dir_value], plain),
            "floor default": ([program("floor"), n, "default", self.name, self.shared_value,
                               self.library], plain),
            "floor path": ([program("floor"), n, "path", self.name, self.library], search),
            "vulkan": ([program("vulkan"), n],
                       self.environment(VK_DRIVER_FILES=os.path.join(self.root, "vulkan",
                                                                     "driver.json"))),
            "opencl": ([program("opencl")],
                       self.environment(OCL_ICD_VENDORS=os.path.join(self.root, "opencl"))),
        }


def spawn(arguments, env):
    """Wall time of one run in seconds; exits when the run fails."""
    start = time.perf_counter()
    pid = os.posix_spawn(arguments[0], arguments, env)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"pairs.py: {' '.join(arguments)} failed")
    return elapsed


# (row, contender A, contender B): A is the manager's side, B the anchor.
PROCESS_PAIRS = (
    ("absolute path, against the floor", "manager absolute", "floor absolute"),
    ("two registry variables, against the floor", "manager variables", "floor variables"),
    ("default directory, against the floor", "manager default", "floor default"),
    ("OVTRELON_REGISTRATION_PATH, against the floor", "manager path", "floor path"),
    ("absolute path, against the Vulkan loader", "manager absolute", "vulkan"),
    ("absolute path, against the OpenCL ICD loader", "manager absolute", "opencl"),
    ("links the manager and returns, against an empty process", "linked", "empty"),
)


def run_process(fixture, pairs):
    contenders = fixture.contenders()
    for arguments, env in contenders.values():  # each works, and is in the page cache
        for _ in range(20):
            spawn(arguments, env)
    times = {row: ([], [], []) for row, _, _ in PROCESS_PAIRS}
    print(f"load average (1/5/15 min) before: {load()}")
    for _ in range(pairs):
        order = list(PROCESS_PAIRS)
        random.shuffle(order)
        for row, a, b in order:
            first_a = random.random() < 0.5
            first, second = (a, b) if first_a else (b, a)
            t_first = spawn(*contenders[first])
            t_second = spawn(*contenders[second])
            t_a, t_b = (t_first, t_second) if first_a else (t_second, t_first)
            times[row][0].append(t_a)
            times[row][1].append(t_b)
            times[row][2].append(t_a / t_b)
    print(f"load average (1/5/15 min) after: {load()}")
    print(f"\n{pairs} pairs per row, each in a random order\n")
    print("| the manager's process | manager | anchor | ratio (median of pairs) "
          "| quartiles of the ratios | difference (median of pairs) |")
    print("|---|---:|---:|---:|---:|---:|")
    for row, _, _ in PROCESS_PAIRS:
        a, b, ratios = times[row]
        difference = statistics.median(x - y for x, y in zip(a, b))
        print(f"| {row} | {statistics.median(a) * 1e3:.2f} ms | {statistics.median(b) * 1e3:.2f} ms "
              f"| {statistics.median(ratios):.2f} | {quartiles(ratios)} "
              f"| {difference * 1e3:+.2f} ms |")


INPROCESS_PAIRS = (
    ("absolute path, against the floor", "BM_manager/absolutePath", "BM_floor/absolutePath"),
    ("two registry variables, against the floor", "BM_manager/registryVariables",
     "BM_floor/registryVariables"),
    ("default directory, against the floor", "BM_manager/defaultDirectory",
     "BM_floor/defaultDirectory"),
    ("OVTRELON_REGISTRATION_PATH, against the floor", "BM_manager/registrationPath",
     "BM_floor/registrationPath"),
    ("absolute path, against the Vulkan loader", "BM_manager/absolutePath", "BM_vulkanLoader"),
    ("absolute path, against the OpenCL ICD loader", "BM_manager/absolutePath",
     "BM_openclLoader"),
)


def run_inprocess(fixture, rounds, min_time):
    env = fixture.environment(OVTRELON_PEER_FIXTURE=fixture.root, OVTRELON_PEER_NAME=fixture.name,
                              OVTRELON_PEER_REGISTRY=fixture.registry)
    program = os.path.join(fixture.bin, "peer_bench")
    times = {row: ([], [], []) for row, _, _ in INPROCESS_PAIRS}
    print(f"load average (1/5/15 min) before: {load()}")
    for _ in range(rounds):
        order = list(INPROCESS_PAIRS)
        random.shuffle(order)
        for row, a, b in order:
            t_a, t_b = run_pair(program, a, b, min_time, env)
            times[row][0].append(t_a)
            times[row][1].append(t_b)
            times[row][2].append(t_a / t_b)
    print(f"load average (1/5/15 min) after: {load()}")
    print(f"\n{rounds} runs per row, each the two cases in a random order, "
          f"{min_time} s each\n")
    print("| create + destroy | manager | anchor | ratio (median of runs) "
          "| quartiles of the ratios |")
    print("|---|---:|---:|---:|---:|")
    for row, _, _ in INPROCESS_PAIRS:
        a, b, ratios = times[row]
        print(f"| {row} | {statistics.median(a) * 1e6:.1f} µs | {statistics.median(b) * 1e6:.1f} µs "
              f"| {statistics.median(ratios):.2f} | {quartiles(ratios)} |")


def strace_counts(fixture, contender, rounds):
    """System calls by name of one run of contender with rounds rounds."""
    arguments, env = fixture.contenders(rounds)[contender]
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as summary:
        subprocess.run(["strace", "-f", "-c", "-o", summary.name] + arguments, env=env, check=True)
        counts = {}
        for line in summary.read().splitlines():
            fields = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
        return counts


SYSCALL_CASES = (
    ("absolute path", "manager absolute", "floor absolute"),
    ("two registry variables", "manager variables", "floor variables"),
    ("default directory", "manager default", "floor default"),
    ("OVTRELON_REGISTRATION_PATH", "manager path", "floor path"),
)


def per_round(fixture, contender, extra):
    one = strace_counts(fixture, contender, 1)
    many = strace_counts(fixture, contender, 1 + extra)
    calls = {}
    for name in set(one) | set(many):
        count = (many.get(name, 0) - one.get(name, 0)) / extra
        if count:
            calls[name] = count
    return calls


def describe(calls):
    return ", ".join(f"{name} {count:g}" for name, count in
                     sorted(calls.items(), key=lambda item: (-item[1], item[0])))


def run_syscalls(fixture, extra):
    if shutil.which("strace") is None:
        sys.exit("pairs.py: strace is not installed")
    print(f"\nstrace -f -c of one round and of {1 + extra}; the difference over {extra}\n")
    print("| create + destroy | manager | floor | the manager's calls | the floor's calls |")
    print("|---|---:|---:|---|---|")
    for row, manager, floor in SYSCALL_CASES:
        mine = per_round(fixture, manager, extra)
        theirs = per_round(fixture, floor, extra)
        print(f"| {row} | {sum(mine.values()):g} | {sum(theirs.values()):g} "
              f"| {describe(mine)} | {describe(theirs)} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("part", nargs="?", default="all",
                        choices=("process", "inprocess", "syscalls", "all"))
    parser.add_argument("--pairs", type=int, default=400, help="pairs per whole-process row")
    parser.add_argument("--rounds", type=int, default=15, help="runs per in-process row")
    parser.add_argument("--min-time", type=float, default=0.2,
                        help="seconds of each in-process case per run")
    parser.add_argument("--extra", type=int, default=100,
                        help="rounds whose system calls are counted")
    options = parser.parse_args()
    fixture = Fixture(options.build)
    try:
        print(f"{os.cpu_count()} processors; fixture in {fixture.root}", file=sys.stderr)
        if options.part in ("process", "all"):
            run_process(fixture, options.pairs)
        if options.part in ("inprocess", "all"):
            run_inprocess(fixture, options.rounds, options.min_time)
        if options.part in ("syscalls", "all"):
            run_syscalls(fixture, options.extra)
    finally:
        fixture.close()


if __name__ == "__main__":
    main()
