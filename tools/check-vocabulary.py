#!/usr/bin/env python3
"""Checks that the documents name the library's built-in path variables as
the code lists them.

The list is OVTRELON_BUILTIN_VARIABLES in source/ovtrelonmgr/builtinVariables.h;
the document is the table under "### The built-in path variables" in
docs/administering.md, whose first column names the variables in backticks.
Every listed variable must have its row and every row name a listed
variable, so that a new built-in cannot be forgotten in the table.

Usage: tools/check-vocabulary.py [REPOSITORY]   (default: this script's checkout)
Exits with 1 and names each difference when there is one.
"""

import pathlib
import re
import sys

HEADING = "### The built-in path variables"


def listed(header):
    text = header.read_text(encoding="utf-8")
    start = text.index("#define OVTRELON_BUILTIN_VARIABLES(X)")
    return re.findall(r'X\("([^"]+)"', text[start:])


def documented(document):
    lines = document.read_text(encoding="utf-8").splitlines()
    try:
        start = lines.index(HEADING) + 1
    except ValueError:
        sys.exit(f"{document}: no heading {HEADING!r}")
    names = []
    for line in lines[start:]:
        if line.startswith("#"):
            break
        if line.startswith("|") and not line.startswith("|---"):
            first = line.split("|")[1]
            names += re.findall(r"`(_[A-Za-z0-9_]+)`", first)
    return names


def main():
    top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    code = listed(top / "source/ovtrelonmgr/builtinVariables.h")
    docs = documented(top / "docs/administering.md")
    problems = [f"{name}: built in, but docs/administering.md has no row for it"
                for name in code if name not in docs]
    problems += [f"{name}: in docs/administering.md, but not built in"
                 for name in docs if name not in code]
    if not code:
        problems.append("no built-in variables found in builtinVariables.h")
    for problem in problems:
        print(f"check-vocabulary: {problem}")
    if problems:
        return 1
    print(f"check-vocabulary: the {len(code)} built-in path variables each have their row")
    return 0


if __name__ == "__main__":
    sys.exit(main())
