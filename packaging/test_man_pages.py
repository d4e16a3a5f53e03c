#!/usr/bin/env python3
"""The manual pages render without a warning from groff or mandoc.

Usage: test_man_pages.py PAGE...
"""

import os
import subprocess
import sys
import tempfile

import cases

# groff reports warnings on standard error but exits with status 0 all the same.
LINTERS = [
    ["groff", "-ww", "-z", "-man"],
    ["mandoc", "-T", "lint"],
]

BAD_PAGE = ".TH BAD 1 2026-01-01\n.SH NAME\nbad \\- a page with mistakes\n.BOGUS\n.B\n"


def complaints(page):
    """Each linter's complaints about the page, or its failure to run."""
    found = []
    for linter in LINTERS:
        result = subprocess.run(linter + [page], capture_output=True, text=True, check=False)
        if result.returncode != 0 or result.stderr or result.stdout:
            found.append(f"{linter[0]}: {(result.stderr + result.stdout).strip()}")
    return found


def clean(page):
    found = complaints(page)
    return "\n".join(found) if found else None


def every_linter_objects(page):
    found = complaints(page)
    return None if len(found) == len(LINTERS) else f"only {len(found)} linters objected: {found}"


def main(pages):
    with tempfile.TemporaryDirectory() as scratch:
        bad = os.path.join(scratch, "bad.1")
        with open(bad, "w", encoding="utf-8") as file:
            file.write(BAD_PAGE)
        return cases.run(
            [(f"{os.path.basename(page)} lints clean", lambda p=page: clean(p)) for page in pages]
            + [("a page with an unknown macro is caught by each linter",
                lambda: every_linter_objects(bad))])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
