#!/usr/bin/env python3
"""cmake --install puts each file under the prefix, inside DESTDIR, where its kind belongs.

Usage: test_install.py BUILD_DIR MAN_PAGE RULES_FILE METAINFO
"""

import gzip
import os
import subprocess
import sys
import tempfile

import cases

PREFIX = "/usr/local"


def executable(path):
    return None if os.access(path, os.X_OK) else "missing or not executable"


def same_text(path, expected, opener=open):
    if not os.path.isfile(path):
        return "missing"
    with opener(path, "rt", encoding="utf-8") as installed, \
            open(expected, encoding="utf-8") as source:
        return None if installed.read() == source.read() else f"differs from {expected}"


def outside_prefix(root):
    stray = [os.path.join(top, name) for top, _, names in os.walk(root) for name in names
             if not os.path.join(top, name).startswith(root + PREFIX + "/")]
    return f"installed outside {PREFIX}: {stray}" if stray else None


def main(build, page, rules, metainfo):
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["cmake", "--install", build, "--prefix", PREFIX],
                       env=dict(os.environ, DESTDIR=root), check=True, stdout=subprocess.DEVNULL)
        under = root + PREFIX
        return cases.run([
            ("setwave is an executable in bin", lambda: executable(f"{under}/bin/setwave")),
            ("setwave-bench is an executable in bin",
             lambda: executable(f"{under}/bin/setwave-bench")),
            ("setwave(1) is in share/man/man1, compressed",
             lambda: same_text(f"{under}/share/man/man1/setwave.1.gz", page, gzip.open)),
            ("the udev rule is in lib/udev/rules.d, which udev reads under /usr/local too",
             lambda: same_text(f"{under}/lib/udev/rules.d/{os.path.basename(rules)}", rules)),
            ("the AppStream metadata is in share/metainfo",
             lambda: same_text(f"{under}/share/metainfo/{os.path.basename(metainfo)}", metainfo)),
            ("DESTDIR and the prefix hold everything installed", lambda: outside_prefix(root)),
        ])


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
