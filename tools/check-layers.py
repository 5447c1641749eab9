#!/usr/bin/env python3
"""Checks that the folders of source/ include each other in one direction only.

The order of the folders is the drawing under "<!-- layers -->" in
docs/developing.md (its section "Architecture"):
one folder a line, the highest first. A file may include headers of its own
folder and of the folders below it, never of a folder above it. Quoted
includes are resolved as the compiler resolves them: beside the including
file first, then in source/ and include/. Includes in angle brackets (the
standard library, the system, test frameworks) are not the project's and are
not checked.

The tests beside the code (a name ending in _test, or holding _test_) obey
the same order for the library's folders, and may in addition use the test
support (tests/support, tests/plugins), which has no place in the order.

Usage: tools/check-layers.py [REPOSITORY]   (default: this script's checkout)
Prints every include that breaks the order, every include it cannot find and
every folder the drawing lacks, and exits with 1 if there is any.
"""

import pathlib
import re
import sys

MARKER = "<!-- layers -->"
DRAWING = pathlib.PurePosixPath("docs/developing.md")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cpp"}
TEST_SUPPORT = ("tests/support", "tests/plugins")


def read_order(readme):
    """The folders of the drawing, lowest first."""
    lines = readme.read_text(encoding="utf-8").splitlines()
    try:
        start = lines.index(MARKER) + 1
    except ValueError:
        sys.exit(f"{readme}: no line {MARKER!r} before the drawing of the layers")
    folders = []
    for line in lines[start:]:
        if not line.strip():
            if folders:
                break
            continue
        if not line.startswith("    "):
            break
        folders.append(line.split()[0])
    if not folders:
        sys.exit(f"{readme}: the drawing after {MARKER!r} is empty")
    return list(reversed(folders))


def is_test(path):
    return path.stem.endswith("_test") or "_test_" in path.stem


def resolve(repository, including, name, test):
    """The file that '#include "name"' in the file including reaches, or None."""
    places = [including.parent, repository / "source", repository / "include"]
    if test:
        places += [repository / folder for folder in TEST_SUPPORT]
    for place in places:
        candidate = place / name
        if candidate.is_file():
            return candidate.resolve()
    return None


def layer_of(repository, path):
    """The folder of the order that the file belongs to, or None outside it."""
    relative = path.relative_to(repository).as_posix()
    if relative.startswith("include/"):
        return "include"
    if relative.startswith("source/"):
        return str(pathlib.PurePosixPath(relative[len("source/") :]).parent)
    return None


def main():
    here = pathlib.Path(__file__).resolve().parent.parent
    repository = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else here).resolve()
    order = read_order(repository / DRAWING)
    rank = {folder: level for level, folder in enumerate(order)}
    problems = []

    for path in sorted((repository / "source").rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        path = path.resolve()
        own = layer_of(repository, path)
        where = path.relative_to(repository).as_posix()
        if own not in rank:
            problems.append(f"{where}: the folder {own} is not in the order of {DRAWING}")
            continue
        test = is_test(path)
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            target = resolve(repository, path, name, test)
            if target is None:
                problems.append(f'{where}:{number}: cannot find "{name}"')
                continue
            folder = layer_of(repository, target)
            if folder is None:
                if not test:
                    problems.append(f'{where}:{number}: "{name}" is test support')
                continue
            if folder not in rank:
                problems.append(f'{where}:{number}: "{name}" lies in {folder}, '
                                f"which is not in the order of {DRAWING}")
            elif rank[folder] > rank[own]:
                problems.append(f'{where}:{number}: {own} includes "{name}" '
                                f"of {folder}, which lies above it")

    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layers: {len(problems)} problem(s) with the order of {DRAWING}, "
              f"lowest first: {' < '.join(order)}")
        return 1
    print(f"check-layers: every include of source/ goes down or stays: {' < '.join(order)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
