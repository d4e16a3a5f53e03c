#!/usr/bin/env python3
"""The two packages cross-built for arm64 are for arm64, depend (as dpkg-shlibdeps
computes it) on the arm64 packages of every library their programs load, carry
programs hardened as the amd64 ones are, judged by readelf and objdump, and
nothing lintian warns about.

Usage: test_deb_arm64.py CPACK_CONFIG
"""

import glob
import os
import re
import subprocess
import sys
import tempfile

import cases
from test_deb import (FILES, lintian_warnings, output, owning_package, relations,
                      versioned_as_shlibdeps_writes)

ARCHITECTURE = "arm64"
MULTIARCH = "aarch64-linux-gnu"


def needed(program):
    """The libraries the program loads itself, by name."""
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]",
                      output(f"{MULTIARCH}-readelf", "-dW", program))


def owner_on_arm64(library):
    for directory in (f"/lib/{MULTIARCH}", f"/usr/lib/{MULTIARCH}"):
        if os.path.exists(f"{directory}/{library}"):
            return owning_package(f"{directory}/{library}")
    return None


def depends_on_libraries_of(program, depends):
    names = relations(depends)
    missing = [f"{library} ({owner_on_arm64(library)})" for library in needed(program)
               if not versioned_as_shlibdeps_writes(owner_on_arm64(library) or library, names,
                                                    ARCHITECTURE)]
    return f"no versioned dependency for {missing} in: {depends}" if missing else None


# What the hardening flags leave in an arm64 program, each as readelf or objdump
# shows it. Branch target identification is not among them: the linker marks a
# program only if every object in it is marked, and Debian 12's C library start
# files are not.
HARDENING = [
    ("position independent", ["-hW"], r"Type:\s+DYN"),
    ("PIE in its dynamic flags", ["-dW"], r"FLAGS_1\).*\bPIE\b"),
    ("bound at start (BIND_NOW)", ["-dW"], r"\(FLAGS\).*\bBIND_NOW\b"),
    ("read-only relocations", ["-lW"], r"\bGNU_RELRO\b"),
    ("stack protector", ["--dyn-syms", "-W"], r"\b__stack_chk_fail\b"),
    ("fortified calls", ["--dyn-syms", "-W"], r"\b__\w+_chk\b"),
]


def unhardened(program):
    found = [what for what, options, pattern in HARDENING
             if not re.search(pattern, output(f"{MULTIARCH}-readelf", *options, program))]
    if "paciasp" not in output(f"{MULTIARCH}-objdump", "-d", program):
        found.append("pointer authentication (paciasp)")
    return f"lacks {found}" if found else None


def package_cases(deb, root, package):
    depends = output("dpkg-deb", "-f", deb, "Depends").strip()
    programs = [f"{root}/{path}" for path in sorted(FILES[package]) if path.startswith("usr/bin/")]
    return [
        (f"{package}: for {ARCHITECTURE}",
         lambda: None if output("dpkg-deb", "-f", deb, "Architecture").strip() == ARCHITECTURE
         else "another architecture"),
        (f"{package}: Depends covers its programs' arm64 libraries (shlibdeps)",
         lambda: "; ".join(filter(None, (depends_on_libraries_of(program, depends)
                                         for program in programs))) or None),
        (f"{package}: its programs are hardened",
         lambda: "; ".join(filter(None, map(unhardened, programs))) or None),
        (f"{package}: lintian reports no warning", lambda: lintian_warnings(deb)),
    ]


def main(cpack_config):
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["cpack", "--config", cpack_config, "-B", scratch],
                       check=True, stdout=subprocess.DEVNULL)
        rows = []
        for package in FILES:
            debs = glob.glob(f"{scratch}/{package}_*_{ARCHITECTURE}.deb")
            if len(debs) != 1:
                rows.append((f"{package}: one package for {ARCHITECTURE}",
                             lambda debs=debs: f"found {debs}"))
                continue
            root = f"{scratch}/{package}"
            subprocess.run(["dpkg-deb", "-x", debs[0], root], check=True)
            rows += package_cases(debs[0], root, package)
        return cases.run(rows)


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
