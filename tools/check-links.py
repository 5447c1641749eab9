#!/usr/bin/env python3
"""Checks the relative links of the project's documents.

Every link [text](target) of README.md, the other top-level *.md files and
docs/*.md that is not an address (http:, https:, mailto:) must name a file
or folder that exists, taken from the linking document's folder; a
#fragment must name a heading of the document it points into, spelt as the
web view spells a heading's anchor (lower case, spaces as hyphens, other
punctuation left out). Links inside code (fenced or indented blocks, `spans`)
are text, not links.

Usage: tools/check-links.py [REPOSITORY]   (default: this script's checkout)
Prints every link that does not resolve and exits with 1 if there is any.
"""

import pathlib
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
ADDRESS = re.compile(r"^[a-z][a-z0-9+.-]*:", re.IGNORECASE)
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def prose_lines(text):
    """The document's lines outside code blocks, with inline code removed."""
    fenced = False
    previous_blank = True
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        indented = line.startswith("    ") and previous_blank
        previous_blank = line.strip() == "" or (indented and previous_blank)
        if fenced or indented:
            continue
        yield number, re.sub(r"`[^`]*`", "", line)


def anchor(heading):
    text = re.sub(r"`", "", heading).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    seen = {}
    result = set()
    for _, line in prose_lines(path.read_text(encoding="utf-8")):
        match = HEADING.match(line)
        if match:
            base = anchor(match.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            result.add(base if count == 0 else f"{base}-{count}")
    return result


def main():
    here = pathlib.Path(__file__).resolve().parent.parent
    repository = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else here).resolve()
    documents = sorted(repository.glob("*.md")) + sorted((repository / "docs").glob("*.md"))
    problems = []
    checked = 0
    for document in documents:
        where = document.relative_to(repository)
        for number, line in prose_lines(document.read_text(encoding="utf-8")):
            for target in LINK.findall(line):
                if ADDRESS.match(target):
                    continue
                checked += 1
                path, _, fragment = target.partition("#")
                resolved = (document.parent / path).resolve() if path else document
                if not resolved.exists():
                    problems.append(f"{where}:{number}: {target}: no such file")
                elif fragment and resolved.suffix == ".md" and fragment not in anchors(resolved):
                    problems.append(f"{where}:{number}: {target}: no heading #{fragment} "
                                    f"in {resolved.relative_to(repository)}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-links: {len(problems)} link(s) that do not resolve")
        return 1
    print(f"check-links: {checked} relative link(s) in {len(documents)} documents resolve")
    return 0


if __name__ == "__main__":
    sys.exit(main())
