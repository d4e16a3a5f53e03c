#!/usr/bin/env python3
"""Two builds of the packages alone, at two paths and two times, with no
SOURCE_DATE_EPOCH in the environment, make byte-identical .deb files for the
preset's architecture, every file in them dated by the last commit (outside git,
by the changelog's latest entry).

Usage: test_reproducible.py SOURCE_DIR PRESET ARCHITECTURE SCRATCH
"""

import email.utils
import glob
import gzip
import io
import os
import shutil
import subprocess
import sys
import tarfile
import time

import cases

# What the packages hold, and nothing else: no tests, no rig, no benchmark.
PACKAGED_TARGETS = ["setwave", "setwave-bench", "packaging-compressed"]


def run(command, cwd, env):
    subprocess.run(command, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL)


def build_packages(source, preset, build, env):
    """The .deb files of one build, by name."""
    run(["cmake", "--preset", preset, "-B", build, "-DBUILD_TESTING=OFF",
         # cpack then builds only what it installs.
         "-DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON"], source, env)
    run(["cmake", "--build", build, "--target", *PACKAGED_TARGETS], source, env)
    run(["cpack", "--config", f"{build}/CPackConfig.cmake", "-B", f"{build}/packages"], build, env)
    return {os.path.basename(deb): deb for deb in glob.glob(f"{build}/packages/*.deb")}


def after_next_second():
    """Waits until the clock's second changes, so that the builds' times differ."""
    start = int(time.time())
    while int(time.time()) == start:
        time.sleep(0.05)


def same_bytes(first, second):
    with open(first, "rb") as one, open(second, "rb") as other:
        return None if one.read() == other.read() else "differ"


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def undated(deb, epoch):
    """The files of the package whose time is not EPOCH."""
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True,
                          check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        wrong = [member.name for member in archive if member.mtime != epoch]
    return f"not dated {epoch}: {wrong}" if wrong else None


def changelog_time(deb):
    """The time of the latest entry of the changelog that the package carries."""
    package = field(deb, "Package")
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True,
                          check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        member = archive.extractfile(f"./usr/share/doc/{package}/changelog.Debian.gz")
        text = gzip.decompress(member.read()).decode()
    trailer = next(line for line in text.splitlines() if line.startswith(" -- "))
    return int(email.utils.parsedate_to_datetime(trailer.split("  ")[-1]).timestamp())


def expected_time(source, deb):
    if not os.path.exists(f"{source}/.git"):
        return changelog_time(deb)
    return int(subprocess.run(["git", "log", "-1", "--format=%ct"], cwd=source,
                              capture_output=True, text=True, check=True).stdout)


def main(source, preset, architecture, scratch):
    env = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count()))
    shutil.rmtree(scratch, ignore_errors=True)
    first = build_packages(source, preset, f"{scratch}/one", env)
    after_next_second()
    second = build_packages(source, preset, f"{scratch}/a-second-build/elsewhere", env)
    rows = [("both builds make the same two packages",
             lambda: None if sorted(first) == sorted(second) and len(first) == 2
             else f"{sorted(first)} and {sorted(second)}")]
    for name in sorted(set(first) & set(second)):
        rows += [
            (f"{name}: byte-identical from both builds",
             lambda name=name: same_bytes(first[name], second[name])),
            (f"{name}: for {architecture}",
             lambda name=name: None if field(first[name], "Architecture") == architecture
             else f"Architecture: {field(first[name], 'Architecture')}"),
            (f"{name}: every file dated by the last commit, or outside git the changelog",
             lambda name=name: undated(first[name], expected_time(source, first[name]))),
        ]
    status = cases.run(rows)
    if status == 0:
        shutil.rmtree(scratch)
    return status


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
