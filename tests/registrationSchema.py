#!/usr/bin/env python3
"""Checks the registration schema against the manager's judgement.

    registrationSchema.py PROBE SCHEMA TEMPLATE FOLDER...

Every file of the FOLDERs, as it is and as the value of a setting beside a
library member, is judged by the manager's own reading (the probe's
--list --json, which the probe's end-to-end tests hold to the manager's
trace) and by the schema, with a real JSON Schema validator. Every file the
manager accepts as a registration the schema must accept, and every file the
manager refuses for its library member the schema must refuse. Files that
are no JSON to the manager (empty, not valid JSON), and those that the
manager reads but that are no JSON by RFC 8259, which editors and the
validator read, are left to the editor's JSON checks; the latter are listed. The schema itself must be a valid draft-07 schema, and the
guide's template must name it and pass it.
"""

import json
import os
import subprocess
import sys
import tempfile

import jsonschema

# Registrations that no corpus file may hold, each a case the schema could
# get wrong: the library member's types and emptiness, its first occurrence
# counting, members nested deeper, a "$schema" member of any type.
OWN_CASES = [
    b'{"ovtrelon_lib_win32": "a.dll"}',
    b'{"ovtrelon_lib_win32": ""}',
    b'{"ovtrelon_lib_win32": " "}',
    b'{"ovtrelon_lib_win32": "\\u0000"}',
    b'{"ovtrelon_lib_win32": "\\ud800"}',
    b'{"ovtrelon_lib_win32": null}',
    b'{"ovtrelon_lib_win32": ["a.dll"]}',
    b'{"ovtrelon_lib_win32": {"path": "a.dll"}}',
    b'{"ovtrelon_lib_win32": "a.dll", "ovtrelon_lib_win32": 1}',
    b'{"ovtrelon_lib_win32": 1, "ovtrelon_lib_win32": "a.dll"}',
    b'{"OVTRELON_LIB_WIN32": "a.dll"}',
    b'{"settings": {"ovtrelon_lib_win32": "a.dll"}}',
    b'["ovtrelon_lib_win32", "a.dll"]',
    b'"a.dll"',
    b'{"$schema": 1, "ovtrelon_lib_win32": "a.dll"}',
    b'{"$schema": "x.json", "ovtrelon_lib_win32": "a.dll", "language": {"en": [1, null]}}',
]

ACCEPTED = "accepted"
REFUSED = "refused for its library member"


def verdict(listed):
    """The manager's verdict on one registration of the probe's list."""
    problem = listed.get("problem")
    if problem is None:
        return ACCEPTED
    if '"ovtrelon_lib_win32"' in problem:
        return REFUSED
    return problem


def first_member_counts(pairs):
    """An object as the manager sees it: of a repeated key the first."""
    members = {}
    for key, value in pairs:
        members.setdefault(key, value)
    return members


def parse(data):
    # The manager reads bytes: ones that are not UTF-8 stay, as escapes.
    return json.loads(data.decode("utf-8", "surrogateescape"),
                      object_pairs_hook=first_member_counts)


def main(probe, schema_file, template_file, folders):
    with open(schema_file, "rb") as stream:
        schema = parse(stream.read())
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(schema)
    failures = []

    with open(template_file, "rb") as stream:
        template = parse(stream.read())
    named = os.path.normpath(os.path.join(os.path.dirname(template_file),
                                          template.get("$schema", "")))
    if named != os.path.normpath(schema_file):
        failures.append(f"the template's \"$schema\" names {named}, not {schema_file}")
    for error in validator.iter_errors(template):
        failures.append(f"the template fails the schema: {error.message}")

    cases = [("own case", text) for text in OWN_CASES]
    for folder in folders:
        files = sorted(entry.path for entry in os.scandir(folder) if entry.is_file())
        if not files:
            failures.append(f"no files in {folder}")
        for path in files:
            with open(path, "rb") as stream:
                text = stream.read()
            cases.append((path, text))
            cases.append((path + " as a setting",
                          b'{"ovtrelon_lib_win32":"agree.lib","v":' + text + b"}"))

    with tempfile.TemporaryDirectory() as work:
        for number, (_, text) in enumerate(cases):
            with open(os.path.join(work, f"r{number:05}.json"), "wb") as stream:
                stream.write(text)
        run = subprocess.run([probe, "--list", "--json", work], capture_output=True, check=False)
        if run.returncode != 0:
            sys.exit(f"{probe} --list --json failed ({run.returncode}): {run.stderr!r}")
        listing = json.loads(run.stdout)["registrations"]
    verdicts = {listed["name"]: verdict(listed) for listed in listing}

    judged = {ACCEPTED: 0, REFUSED: 0}
    left_out = []
    for number, (origin, text) in enumerate(cases):
        manager = verdicts.get(f"r{number:05}")
        if manager not in judged:
            if manager is None:
                failures.append(f"{origin}: not in the probe's list")
            continue
        try:
            document = parse(text)
        except (ValueError, RecursionError) as error:
            # No JSON to an editor, which reports the syntax before any
            # schema: the manager's reader lets more pass than RFC 8259
            # (numbers such as "-", "2." and "-01", the text ending at a zero
            # byte).
            left_out.append(f"{origin}: {error}")
            continue
        judged[manager] += 1
        accepted = validator.is_valid(document)
        if accepted != (manager == ACCEPTED):
            failures.append(f"{origin}: the manager {manager}, the schema "
                            f"{'accepts' if accepted else 'refuses'} {text[:200]!r}")

    # Both verdicts were reached, so the comparison said something.
    for kind, count in judged.items():
        if count == 0:
            failures.append(f"no registration {kind}")
    if left_out:
        print(f"Left out, read by the manager but not JSON to an editor ({len(left_out)}):")
        for entry in left_out:
            print(f"  {entry}")
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"{len(cases)} registrations, compared with the schema: {judged[ACCEPTED]} that the "
          f"manager accepts, {judged[REFUSED]} that it refuses for their library member")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]))
