#!/usr/bin/env python3
"""The manual pages render without a warning from groff or mandoc, and a page made
from a program's --help lists each item (option or fault) that the help does.

Usage: test_man_pages.py [--help-of PROGRAM PAGE]... PAGE...
"""

import argparse
import os
import re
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


def help_items(program):
    """The tags of --help's items: the text of a line indented by two spaces, up to
    the two spaces before its description."""
    shown = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    return re.findall(r"^  (\S.*?)(?:  |$)", shown, re.MULTILINE)


def plain(roff):
    """A line of roff as it reads: font changes and italic corrections dropped,
    escaped dashes and backslashes as themselves."""
    return re.sub(r"\\f[BIRP]|\\[,/]", "", roff).replace("\\-", "-").replace("\\e", "\\")


def page_items(page):
    """The tags of the page's tagged paragraphs: each line after a .TP."""
    with open(page, encoding="utf-8") as file:
        lines = file.read().splitlines()
    return {plain(tag) for before, tag in zip(lines, lines[1:]) if before == ".TP"}


def lists_help_items(program, page):
    missing = [item for item in help_items(program) if item not in page_items(page)]
    return f"not in the page: {missing}" if missing else None


def main(arguments):
    parser = argparse.ArgumentParser()
    parser.add_argument("--help-of", nargs=2, action="append", default=[],
                        metavar=("PROGRAM", "PAGE"))
    parser.add_argument("pages", nargs="+")
    options = parser.parse_args(arguments)
    with tempfile.TemporaryDirectory() as scratch:
        bad = os.path.join(scratch, "bad.1")
        with open(bad, "w", encoding="utf-8") as file:
            file.write(BAD_PAGE)
        return cases.run(
            [(f"{os.path.basename(page)} lints clean", lambda p=page: clean(p))
             for page in options.pages]
            + [(f"{os.path.basename(page)} lists each item of {os.path.basename(program)} --help",
                lambda p=program, q=page: lists_help_items(p, q))
               for program, page in options.help_of]
            + [("a page with an unknown macro is caught by each linter",
                lambda: every_linter_objects(bad))])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
