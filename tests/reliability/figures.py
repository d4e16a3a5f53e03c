#!/usr/bin/env python3
"""Prints the fault matrix's figures from its tests' results.

Usage: figures.py RESULT.json...

Each file is GoogleTest's JSON output of fault_matrix_test; every test that ran
recorded its kind, case, mode and findings as properties. Prints one line per kind
of case and one for all, then "N passed, N failed"; exits 1 when a test failed.
"""

import json
import sys
from collections import defaultdict

COLUMNS = ["cases", "runs", "passed", "crashes", "hangs", "new_dev_file", "held_open", "sanitizer",
           "valgrind"]
FLAGS = {"crashes": "crashed", "hangs": "hung", "new_dev_file": "new_dev_file",
         "held_open": "held_open"}


def tests_that_ran(paths):
    for path in paths:
        with open(path, encoding="utf-8") as file:
            results = json.load(file)
        for suite in results.get("testsuites", []):
            for test in suite.get("testsuite", []):
                if "kind" in test:
                    yield suite["name"] + "." + test["name"], test


class Row:
    def __init__(self):
        self.cases = set()
        self.counts = defaultdict(int)

    def add(self, test):
        self.cases.add(test["case"])
        self.counts["runs"] += 1
        self.counts["passed"] += not test.get("failures")
        for column, flag in FLAGS.items():
            self.counts[column] += int(test[flag])
        if test["mode"] in ("sanitized", "valgrind"):
            self.counts[test["mode"]] += int(test["findings"])

    def cells(self, modes):
        values = {"cases": len(self.cases), **self.counts}
        return [
            "-" if column in ("sanitizer", "valgrind") and MODE_OF[column] not in modes
            else str(values.get(column, 0))
            for column in COLUMNS
        ]


MODE_OF = {"sanitizer": "sanitized", "valgrind": "valgrind"}


def line(name, cells):
    return f"{name:<15}" + "".join(
        f"{cell:>{max(10, len(column) + 2)}}" for column, cell in zip(COLUMNS, cells))


def main(paths):
    rows = defaultdict(Row)
    total = Row()
    modes = set()
    failed = []
    held_to_scenarios = set()
    fault_cases = set()
    seconds = []
    for name, test in tests_that_ran(paths):
        modes.add(test["mode"])
        rows[test["kind"]].add(test)
        total.add(test)
        seconds.append(float(test.get("time", "0s").rstrip("s")))
        if test["kind"] != "scenario":
            fault_cases.add(test["case"])
            if test.get("scenario"):
                held_to_scenarios.add(test["case"])
        if test.get("failures"):
            failed.append((name, test["failures"]))
    for name, failures in failed:
        print("FAIL", name)
        for failure in failures:
            print("   ", failure["failure"].replace("\n", "\n    "))
    print(line("kind", COLUMNS))
    for kind in sorted(rows):
        print(line(kind, rows[kind].cells(modes)))
    print(line("all", total.cells(modes)))
    print("scenario: the whole-run scenarios; the others: fault cases, a fault of that kind\n"
          "aimed at one exchange of a run")
    print(f"of {len(fault_cases)} fault cases, {len(held_to_scenarios)} are also held to a "
          "scenario")
    print("new_dev_file: runs after which /dev held a new file; held_open: runs that kept a\n"
          "device file open across an exchange; sanitizer, valgrind: findings reported (- not run)")
    print(f"run time: {sum(seconds):.2f} s in all, slowest {max(seconds, default=0):.2f} s")
    runs = total.counts["runs"]
    print(f"{total.counts['passed']} passed, {runs - total.counts['passed']} failed")
    return 0 if runs and not failed else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
