#!/usr/bin/env python3
"""The udev rule checker tells good rules from bad ones, and the shipped rule is good.

Usage: test_udev_rules.py SHIPPED_RULES_FILE
"""

import os
import sys

import cases
from check_udev_rules import problems

# (what the row shows, rules text, whether the checker accepts it)
CASES = [
    ("matches and assignments, comma-separated",
     'SUBSYSTEM=="usbmisc", KERNEL=="usbtmc[0-9]*", GROUP="plugdev", MODE="0660", TAG+="uaccess"\n',
     True),
    ("comments and blank lines are not rules", '# a comment\n\n   \n', True),
    ("a backslash continues a rule on the next line",
     'SUBSYSTEM=="usbmisc", \\\n  TAG+="uaccess"\n', True),
    ("every operator on a key that takes it",
     'TAG=="a", TAG!="b", TAG="c", TAG+="d", TAG-="e", TAG:="f"\n', True),
    ("keys with an attribute in braces",
     'ATTRS{idVendor}=="0957", ENV{ID_X}="1", TEST{0644}=="/x", RUN{builtin}+="uaccess"\n',
     True),
    ("an escaped quote and a C-escaped value", 'ENV{A}="say \\"hi\\"", ATTR{b}=e"x\\n"\n', True),
    ("a known-bad rule: assignment where a match was meant",
     'SUBSYSTEM="usbmisc", MODE="0660"\n', False),
    ("a match on a key that can only be assigned", 'KERNEL=="usbtmc0", MODE=="0660"\n', False),
    ("a misspelt key", 'SUBSYTEM=="usbmisc", MODE="0660"\n', False),
    ("an operator udev does not have", 'KERNEL~="usbtmc0"\n', False),
    ("an unquoted value", 'KERNEL==usbtmc0, MODE="0660"\n', False),
    ("a single-quoted value", "KERNEL=='usbtmc0'\n", False),
    ("an unterminated value", 'KERNEL=="usbtmc0, MODE="0660\n', False),
    ("no comma between expressions", 'KERNEL=="usbtmc0" MODE="0660"\n', False),
    ("a trailing comma", 'KERNEL=="usbtmc0", MODE="0660",\n', False),
    ("a key that needs an attribute without one", 'ENV=="1"\n', False),
    ("a key that takes no attribute with one", 'GROUP{x}="plugdev"\n', False),
    ("a bad rule after a good one is found", 'KERNEL=="a", MODE="0660"\nKERNEL=a\n', False),
]


def verdict(text, accepted):
    found = list(problems(text))
    if (not found) == accepted:
        return None
    return f"rejected: {found}" if found else "accepted"


def main(shipped):
    with open(shipped, encoding="utf-8") as file:
        shipped_text = file.read()
    # 71-seat.rules and 73-seat-late.rules act on the uaccess tag set before them.
    shipped_cases = [
        ("the shipped rule is well-formed", lambda: verdict(shipped_text, True)),
        ("the shipped rule runs before 71-seat.rules",
         lambda: None if os.path.basename(shipped) < "71-seat.rules" else "sorts after it"),
    ]
    return cases.run([(name, lambda t=text, a=accepted: verdict(t, a))
                      for name, text, accepted in CASES] + shipped_cases)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
