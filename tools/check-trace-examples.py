#!/usr/bin/env python3
"""Checks the example trace runs of the documentation against real runs.

    tools/check-trace-examples.py --run WINE_RUN --host HOST_EXE --plugin PLUGIN_DLL [FILE...]

Every block of a markdown FILE (default: README.md and docs/*.md) that
follows a line "<!-- trace-output -->" is an example of the demo host run
under Wine, and must be what such a run writes now:

    <!-- trace-output -->

        $ OVTRELON_DEBUG=json ovtrelon-demo-host.exe demo Z:\\tmp\\example\\plugins
        {"request":1,"step":"request","call":"createSession"}
        ...

A command "$ set OVTRELON_DEBUG=MODE" stands for runs named by the marker,
"<!-- trace-output runs=demo,other request=2 -->": the lines that follow are
those of that request of each run, one run after the other.

The runs happen in a fresh folder, which stands for Z:\\tmp\\example in the
examples: its "plugins" folder holds demo.json and other.json, whose library
path is "$libDir/ovtrelon_demo.dll"; the registry value libDir of demo (a
REG_EXPAND_SZ) names its "lib" folder, which holds the demo translator;
other has no registry key. Pointers ("0x...") are compared as pointers
only; everything else (steps, members, values, order, format) must be the
same. Fails when no file holds a marked block.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARKER = re.compile(r"^<!-- trace-output((?: [a-z]+=[^ ]+)*) -->$")
EXAMPLE_ROOT = "Z:\\tmp\\example"
HOST = "ovtrelon-demo-host.exe"
REGISTRATION = '{"ovtrelon_lib_win32":"$libDir/ovtrelon_demo.dll"}'
POINTER = re.compile(r'"0x[0-9a-f]+"')


def escaped(text):
    """A text as the trace writes it inside a string."""
    return text.replace("\\", "\\\\")


class Runner:
    def __init__(self, wine_run, host, plugin, root):
        self.wine_run = wine_run
        self.host = host
        self.root = root
        self.windows_root = "Z:" + root.replace("/", "\\")
        os.makedirs(os.path.join(root, "plugins"))
        os.makedirs(os.path.join(root, "lib"))
        shutil.copy(plugin, os.path.join(root, "lib", "ovtrelon_demo.dll"))
        for name in ("demo", "other"):
            with open(os.path.join(root, "plugins", name + ".json"), "w") as f:
                f.write(REGISTRATION)
        self.reg("add", "demo", "/v", "libDir", "/t", "REG_EXPAND_SZ", "/d",
                 self.windows_root + "\\lib", "/f")
        self.reg("delete", "other", "/f", check=False)
        self.cache = {}

    def reg(self, action, name, *arguments, check=True):
        key = "HKLM\\SOFTWARE\\Orvane\\OV-Trelon\\plugins\\" + name
        subprocess.run([self.wine_run, "reg", action, key, *arguments, "/reg:32"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=check)

    def close(self):
        self.reg("delete", "demo", "/f", check=False)

    def run(self, mode, name, directory):
        """The trace lines of one run of the host, normalised."""
        if not directory.startswith(EXAMPLE_ROOT):
            raise SystemExit(f"check-trace-examples: {directory} is not under {EXAMPLE_ROOT}")
        directory = self.windows_root + directory[len(EXAMPLE_ROOT):]
        if (mode, name, directory) not in self.cache:
            environment = dict(os.environ, OVTRELON_DEBUG=mode)
            done = subprocess.run([self.wine_run, self.host, name, directory], env=environment,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
            text = done.stderr.decode("utf-8", "replace").replace(
                escaped(self.windows_root), escaped(EXAMPLE_ROOT))
            self.cache[(mode, name, directory)] = normalised(
                line for line in text.splitlines() if line.startswith(("{", "ovtrelon: ")))
        return self.cache[(mode, name, directory)]


def normalised(lines):
    return [POINTER.sub('"0x..."', line.rstrip("\r")) for line in lines]


def blocks(path):
    """(line number, marker attributes, block lines) of each marked block."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = []
    for number, line in enumerate(lines):
        match = MARKER.match(line)
        if not match:
            continue
        attributes = dict(a.split("=", 1) for a in match.group(1).split())
        block = []
        for following in lines[number + 1:]:
            if following and not following.startswith("    "):
                break
            block.append(following[4:])
        while block and not block[-1]:
            block.pop()
        while block and not block[0]:
            block.pop(0)
        found.append((number + 1, attributes, block))
    return found


def expected(runner, attributes, command):
    """What the block's command writes now."""
    words = command.split()
    if len(words) == 4 and words[0].startswith("OVTRELON_DEBUG=") and words[1] == HOST:
        # The shell's escapes: "Z:\\tmp" is Z:\tmp.
        return runner.run(words[0].split("=", 1)[1], words[2], words[3].replace("\\\\", "\\"))
    if len(words) == 2 and words[0] == "set" and words[1].startswith("OVTRELON_DEBUG="):
        mode = words[1].split("=", 1)[1]
        request = attributes.get("request")
        text = mode != "json"
        lines = []
        for name in attributes.get("runs", "").split(","):
            for line in runner.run(mode, name, EXAMPLE_ROOT + "\\plugins"):
                head = f"ovtrelon: [{request}] " if text else f'{{"request":{request},'
                if request is None or line.startswith(head):
                    lines.append(line)
        return lines
    raise SystemExit(f"check-trace-examples: a command it does not know: $ {command}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", required=True, help="runs a Windows program under Wine")
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("files", nargs="*")
    arguments = parser.parse_args()
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = arguments.files or [os.path.join(top, "README.md")] + sorted(
        glob.glob(os.path.join(top, "docs", "*.md")))

    root = tempfile.mkdtemp(prefix="trace-examples-")
    runner = Runner(arguments.run, arguments.host, arguments.plugin, os.path.join(root, "example"))
    checked = 0
    failures = 0
    try:
        for path in files:
            for number, attributes, block in blocks(path):
                commands = []
                for line in block:
                    if line.startswith("$ "):
                        commands.append((line[2:], []))
                    elif line and commands:
                        commands[-1][1].append(line)
                    elif line:
                        commands.append((None, [line]))
                for command, shown in commands:
                    checked += 1
                    where = f"{os.path.relpath(path, top)}:{number}"
                    if command is None:
                        print(f"{where}: output before any command", file=sys.stderr)
                        failures += 1
                        continue
                    now = expected(runner, attributes, command)
                    if normalised(shown) != now:
                        failures += 1
                        print(f"{where}: $ {command}: the example differs from a run now",
                              file=sys.stderr)
                        for line in normalised(shown):
                            if line not in now:
                                print(f"  shown, not written: {line}", file=sys.stderr)
                        for line in now:
                            if line not in normalised(shown):
                                print(f"  written, not shown: {line}", file=sys.stderr)
                        if set(normalised(shown)) == set(now):
                            print("  (the same lines in another order or number)", file=sys.stderr)
    finally:
        runner.close()
        shutil.rmtree(root, ignore_errors=True)
    if checked == 0:
        print("check-trace-examples: no <!-- trace-output --> block in " + " ".join(files),
              file=sys.stderr)
        return 1
    if failures:
        return 1
    print(f"check-trace-examples: {checked} example runs match the trace written now")
    return 0


if __name__ == "__main__":
    sys.exit(main())
