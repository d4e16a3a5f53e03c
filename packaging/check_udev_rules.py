#!/usr/bin/env python3
"""Checks udev rules files against the rule grammar of udev(7).

systemd 252, which Debian 12 ships, has no `udevadm verify`. This checks what
the grammar fixes: comma-separated KEY{attribute}OPERATOR"value" expressions,
keys that udev knows, match keys with == or !=, assignment keys with =, +=, -=
or :=, and values in double quotes. It does not judge whether a rule is useful.

Usage: check_udev_rules.py FILE...  (prints FILE:LINE: problem; status 1 if any)
"""

import re
import sys

MATCH = {"==", "!="}
ASSIGN = {"=", "+=", "-=", ":="}

MATCH_KEYS = {
    "ACTION", "DEVPATH", "KERNEL", "KERNELS", "NAME", "SYMLINK", "SUBSYSTEM",
    "SUBSYSTEMS", "DRIVER", "DRIVERS", "ATTR", "ATTRS", "SYSCTL", "ENV", "CONST",
    "TAG", "TAGS", "TEST", "PROGRAM", "RESULT", "IMPORT",
}
ASSIGNMENT_KEYS = {
    "NAME", "SYMLINK", "OWNER", "GROUP", "MODE", "SECLABEL", "ATTR", "SYSCTL",
    "ENV", "TAG", "RUN", "LABEL", "GOTO", "IMPORT", "OPTIONS",
    # udev(7): for these two, =, := and += mean the same as ==.
    "PROGRAM",
}
NEEDS_ATTRIBUTE = {"ATTR", "ATTRS", "SYSCTL", "ENV", "CONST", "SECLABEL", "IMPORT"}
MAY_HAVE_ATTRIBUTE = NEEDS_ATTRIBUTE | {"TEST", "RUN"}

EXPRESSION = re.compile(
    r"""\s*(?P<key>[A-Z_]+)(?:\{(?P<attribute>[^{}"]*)\})?
        \s*(?P<operator>==|!=|\+=|-=|:=|=)
        \s*(?P<value>e?"(?:[^"\\]|\\.)*")?""",
    re.VERBOSE,
)


def expression_problem(key, attribute, operator):
    """What is wrong with one expression's key and operator, or None."""
    if key not in MATCH_KEYS | ASSIGNMENT_KEYS:
        return f"unknown key {key}"
    if operator in MATCH and key not in MATCH_KEYS:
        return f"{key} cannot be matched with {operator}"
    if operator in ASSIGN and key not in ASSIGNMENT_KEYS:
        return f"{key} cannot be assigned with {operator}"
    if attribute is None and key in NEEDS_ATTRIBUTE:
        return f"{key} needs an attribute in braces, as {key}{{name}}"
    if attribute is not None and key not in MAY_HAVE_ATTRIBUTE:
        return f"{key} takes no attribute in braces"
    return None


def rule_problem(rule):
    """What is wrong with one rule (a line without its continuations), or None."""
    position = 0
    while True:
        found = EXPRESSION.match(rule, position)
        if not found:
            return f"expected KEY==\"value\" or KEY=\"value\" at: {rule[position:].strip()}"
        if found["value"] is None:
            return f"the value of {found['key']} must be in double quotes"
        problem = expression_problem(found["key"], found["attribute"], found["operator"])
        if problem:
            return problem
        rest = rule[found.end():]
        if not rest.strip():
            return None
        separator = re.match(r"\s*,", rest)
        if not separator:
            return f"expected a comma before: {rest.strip()}"
        position = found.end() + separator.end()


def rules(text):
    """Yields (line number, rule) for each rule, continuation lines joined."""
    pending, start = "", 0
    for number, line in enumerate(text.split("\n"), 1):
        if not pending:
            start = number
            if not line.strip() or line.lstrip().startswith("#"):
                continue
        if line.endswith("\\"):
            pending += line[:-1]
            continue
        yield start, pending + line
        pending = ""
    if pending:
        yield start, pending


def problems(text):
    """Yields (line number, problem) for each rule with a problem."""
    for number, rule in rules(text):
        problem = rule_problem(rule)
        if problem:
            yield number, problem


def main(paths):
    found = False
    for path in paths:
        with open(path, encoding="utf-8") as file:
            for number, problem in problems(file.read()):
                print(f"{path}:{number}: {problem}")
                found = True
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
