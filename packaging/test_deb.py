#!/usr/bin/env python3
"""The .deb that CPack builds puts each file where Debian 12 does, with dependencies
from dpkg-shlibdeps, and lintian finds no error in it.

Usage: test_deb.py BUILD_DIR CHANGELOG
"""

import glob
import os
import re
import subprocess
import sys
import tempfile

import cases


def output(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def stripped_executable(path):
    if not os.access(path, os.X_OK):
        return "missing or not executable"
    sections = output("readelf", "-S", "-W", path)
    return "not stripped" if re.search(r"\] \.(symtab|debug_)", sections) else None


def gzip_9n(path):
    """gzip -9n: maximum compression, and no file name or time stamp in the header."""
    if not os.path.isfile(path):
        return "missing"
    with open(path, "rb") as file:
        header = file.read(10)
    no_name = header[3] & 0x08 == 0
    no_time = header[4:8] == bytes(4)
    return None if header[:2] == b"\x1f\x8b" and no_name and no_time and header[8] == 2 \
        else f"not made by gzip -9n: header {header.hex()}"


def regular_file(path):
    return None if os.path.isfile(path) else "missing"


def before_seat_rules(rules):
    if not rules:
        return "no rules file"
    late = [os.path.basename(rule) for rule in rules if os.path.basename(rule) >= "71-seat.rules"]
    return f"sorts after 71-seat.rules: {late}" if late else None


def owning_package(library):
    """The package that holds the library, as `dpkg -S` finds it."""
    # With /usr merged, dpkg may know the library under /lib or under /usr/lib.
    tail = library.removeprefix("/usr")
    for line in output("dpkg", "-S", "*" + tail).splitlines():
        packages, path = line.split(": ", 1)
        if path.removeprefix("/usr") == tail:
            return packages.split(":")[0]
    return None


def libraries(binary):
    """The shared libraries the binary loads; none for a static one, where ldd fails."""
    listed = subprocess.run(["ldd", binary], capture_output=True, text=True, check=False)
    return re.findall(r"=> (\S+) \(", listed.stdout)


def depends_on_libraries_of(binary, depends):
    """Each library the build links to is a versioned dependency, as shlibdeps writes it."""
    names = {entry.split()[0]: entry for entry in re.split(r",\s*", depends)}
    missing = [owning_package(library) for library in libraries(binary)
               if "(>=" not in names.get(owning_package(library), "")]
    return f"no versioned dependency on {missing} in: {depends}" if missing else None


def changelog_version(changelog):
    with open(changelog, encoding="utf-8") as file:
        return re.match(r"\S+ \(([^)]+)\)", file.readline())[1]


def lintian_errors(deb):
    result = subprocess.run(["lintian", "--fail-on", "error", deb],
                            capture_output=True, text=True, check=False)
    print(result.stdout, end="")
    return None if result.returncode == 0 else "lintian reports an error"


def main(build, changelog):
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["cpack", "--config", f"{build}/CPackConfig.cmake", "-B", scratch],
                       check=True, stdout=subprocess.DEVNULL)
        deb, = glob.glob(f"{scratch}/*.deb")
        root = f"{scratch}/root"
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        fields = {name: output("dpkg-deb", "-f", deb, name).strip()
                  for name in ("Package", "Version", "Depends")}
        doc = f"{root}/usr/share/doc/{fields['Package']}"
        return cases.run([
            ("setwave is in /usr/bin, stripped",
             lambda: stripped_executable(f"{root}/usr/bin/setwave")),
            ("setwave-bench is in /usr/bin, stripped",
             lambda: stripped_executable(f"{root}/usr/bin/setwave-bench")),
            ("setwave(1) is in /usr/share/man/man1, gzip -9n",
             lambda: gzip_9n(f"{root}/usr/share/man/man1/setwave.1.gz")),
            ("setwave-bench(1) is in /usr/share/man/man1, gzip -9n",
             lambda: gzip_9n(f"{root}/usr/share/man/man1/setwave-bench.1.gz")),
            ("the udev rule is in /lib/udev/rules.d, as Debian 12's udev.pc has it",
             lambda: regular_file(f"{root}/lib/udev/rules.d/70-setwave.rules")),
            # 71-seat.rules and 73-seat-late.rules act on the uaccess tag set before them.
            ("the udev rule runs before 71-seat.rules",
             lambda: before_seat_rules(glob.glob(f"{root}/lib/udev/rules.d/*.rules"))),
            ("the copyright file is in the package's doc directory",
             lambda: regular_file(f"{doc}/copyright")),
            ("changelog.Debian.gz is in the package's doc directory, gzip -9n",
             lambda: gzip_9n(f"{doc}/changelog.Debian.gz")),
            ("the version is the changelog's latest",
             lambda: None if fields["Version"] == changelog_version(changelog)
             else f"{fields['Version']} is not {changelog_version(changelog)}"),
            ("Depends covers setwave's libraries (shlibdeps)",
             lambda: depends_on_libraries_of(f"{build}/setwave", fields["Depends"])),
            ("Depends covers setwave-bench's libraries, libfuse3 among them (shlibdeps)",
             lambda: depends_on_libraries_of(f"{build}/sim/setwave-bench", fields["Depends"])),
            ("lintian reports no error", lambda: lintian_errors(deb)),
        ])


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
