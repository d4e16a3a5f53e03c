#!/usr/bin/env python3
"""The two .deb packages that CPack builds put each file where Debian 12 does, with
dependencies from dpkg-shlibdeps, one version, the project's licence, AppStream
metadata that appstreamcli accepts, programs that Debian's hardening-check passes,
and nothing lintian warns about.

Usage: test_deb.py CPACK_CONFIG VERSION LICENSE SETWAVE SETWAVE_BENCH COMPILER
"""

import glob
import gzip
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

import cases

APPSTREAM_ID = "example.c_seed_7d073de7.setwave"
METAINFO = f"usr/share/metainfo/{APPSTREAM_ID}.metainfo.xml"
USBTMC_MODALIAS = "usb:v*p*d*dc*dsc*dp*icFEisc03ip*in*"
DEP5_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def debian_files(package):
    return {f"usr/share/doc/{package}/copyright", f"usr/share/doc/{package}/changelog.Debian.gz",
            f"usr/share/lintian/overrides/{package}"}


# Each package's files, beside what every Debian package carries.
FILES = {
    "setwave": {"usr/bin/setwave", "usr/share/man/man1/setwave.1.gz",
                "lib/udev/rules.d/70-setwave.rules", METAINFO},
    "setwave-bench": {"usr/bin/setwave-bench", "usr/share/man/man1/setwave-bench.1.gz"},
}


def output(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def files_under(root):
    return {os.path.relpath(os.path.join(top, name), root)
            for top, _, names in os.walk(root) for name in names}


def exactly(found, expected):
    extra, missing = sorted(found - expected), sorted(expected - found)
    return f"extra {extra}, missing {missing}" if extra or missing else None


def stripped_executable(path):
    if not os.access(path, os.X_OK):
        return "missing or not executable"
    sections = output("readelf", "-S", "-W", path)
    found = re.findall(r"\] (\.symtab|\.debug_\w+|\.comment)\s", sections)
    return f"not stripped: {found}" if found else None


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


def all_gzip_9n(root, paths):
    found = [f"{path}: {gzip_9n(f'{root}/{path}')}" for path in sorted(paths)
             if path.endswith(".gz") and gzip_9n(f"{root}/{path}")]
    return "; ".join(found) if found else None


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


def relations(field):
    """The package names a relationship field lists, each with its whole entry."""
    return {entry.split()[0]: entry for entry in re.split(r",\s*", field) if entry}


def any_version_serves(package, architecture):
    """Whether the library package's symbols file gives none of its symbols a least
    version (libyaml-0-2's does not), so that shlibdeps rightly writes no version."""
    path = f"/var/lib/dpkg/info/{package}:{architecture}.symbols"
    if not os.path.exists(path):
        return False
    with open(path, encoding="utf-8") as symbols:
        versions = [line.split()[1] for line in symbols if line.startswith(" ")]
    return bool(versions) and all(version == "0" for version in versions)


def versioned_as_shlibdeps_writes(package, names, architecture):
    entry = names.get(package, "")
    return "(>=" in entry or (bool(entry) and any_version_serves(package, architecture))


def depends_on_libraries_of(binary, depends):
    """Each library the build links to is a dependency, versioned as shlibdeps writes it."""
    names = relations(depends)
    architecture = output("dpkg", "--print-architecture").strip()
    missing = [owning_package(library) for library in libraries(binary)
               if not versioned_as_shlibdeps_writes(owning_package(library), names, architecture)]
    return f"no versioned dependency on {missing} in: {depends}" if missing else None


def names_fuse(depends, wanted):
    fuse = [name for name in relations(depends) if name.startswith("libfuse")]
    return None if bool(fuse) == wanted else f"FUSE libraries {fuse} in: {depends}"


def relation_is(fields, field, expected):
    return None if fields.get(field) == expected else f"{field}: {fields.get(field)!r}"


def changelog_version(root, package):
    with gzip.open(f"{root}/usr/share/doc/{package}/changelog.Debian.gz", "rt") as file:
        return re.match(r"\S+ \(([^)]+)\)", file.readline())[1]


def one_version(root, package, fields, version):
    found = {"Version": fields["Version"], "changelog": changelog_version(root, package)}
    wrong = {where: found_version for where, found_version in found.items()
             if found_version != f"{version}-1"}
    return f"not {version}-1: {wrong}" if wrong else None


def man_page_version(root, page, version):
    with gzip.open(f"{root}/usr/share/man/man1/{page}.1.gz", "rt") as file:
        title = next((line for line in file if line.startswith(".TH ")), "")
    return None if f'"setwave {version}"' in title else f"title line: {title.strip()}"


def dep5_paragraphs(text):
    """Each paragraph as a dict of field to value; continuation lines keep their newline,
    a lone "." stands for an empty line."""
    paragraphs = []
    for block in text.strip("\n").split("\n\n"):
        fields, name = {}, None
        for line in block.split("\n"):
            if line.startswith(" "):
                fields[name] += "\n" + ("" if line == " ." else line[1:])
            else:
                name, value = line.split(":", 1)
                fields[name] = value.strip()
        paragraphs.append(fields)
    return paragraphs


def licence_parts(licence):
    with open(licence, encoding="utf-8") as file:
        text = file.read()
    holders = re.search(r"Copyright \(c\) (.+)", text)[1]
    return holders, text[text.index("Permission is hereby granted"):].strip()


def dep5_expat(path, licence):
    """A machine-readable copyright file: the header, one `Files: *` stanza, and the
    Expat licence in a paragraph of its own with LICENSE's text."""
    with open(path, encoding="utf-8") as file:
        header, *paragraphs = dep5_paragraphs(file.read())
    holders, permission = licence_parts(licence)
    problems = []
    if header != {"Format": DEP5_FORMAT, "Upstream-Name": "setwave", "Source": "setwave"}:
        problems.append(f"header {header}")
    if {"Files": "*", "Copyright": holders, "License": "Expat"} not in paragraphs:
        problems.append(f"no Files: * stanza of {holders} under Expat")
    if {"License": "Expat\n" + permission} not in paragraphs:
        problems.append("no stand-alone Expat paragraph with LICENSE's text")
    return "; ".join(problems) if problems else None


def appstream_rejects(path):
    result = subprocess.run(["appstreamcli", "validate", "--no-net", path],
                            capture_output=True, text=True, check=False)
    return None if result.returncode == 0 else result.stdout.strip()


def metainfo_provides(path):
    component = ElementTree.parse(path).getroot()
    found = {"id": component.findtext("id"),
             "modalias": [node.text for node in component.findall("provides/modalias")],
             "binary": [node.text for node in component.findall("provides/binary")]}
    expected = {"id": APPSTREAM_ID, "modalias": [USBTMC_MODALIAS], "binary": ["setwave"]}
    return None if found == expected else f"{found}"


def validator_rejects_plain_id(path, scratch):
    """The validator is not a check that cannot fail: an ID with no domain is refused."""
    with open(path, encoding="utf-8") as file:
        text = file.read().replace(f"<id>{APPSTREAM_ID}</id>", "<id>setwave</id>")
    bad = f"{scratch}/setwave.metainfo.xml"
    with open(bad, "w", encoding="utf-8") as file:
        file.write(text)
    return "accepted" if appstream_rejects(bad) is None else None


def commented_overrides(path):
    """Each override follows a comment that says why it applies."""
    with open(path, encoding="utf-8") as file:
        lines = file.read().splitlines()
    bare = [line for before, line in zip([""] + lines, lines)
            if line and not line.startswith("#") and not before.startswith("#")]
    if not lines:
        return "empty"
    return f"no comment before {bare}" if bare else None


def marks_control_flow(path):
    return "x86 feature: IBT, SHSTK" in output("readelf", "-n", path)


def hardening_failures(program, compiler):
    """What hardening-check finds missing. The linker marks a program as protected
    only if every object in it is: Debian 12's C library start files (Scrt1.o and
    the rest) are built without the marks, so there no program can show control
    flow integrity, whatever it is compiled with. That one failure is excused
    while the start files lack the marks, and no longer once they carry them."""
    result = subprocess.run(["hardening-check", program], capture_output=True, text=True,
                            check=False)
    failures = [line.strip() for line in result.stdout.splitlines() if ": no" in line]
    start_files = output(compiler, "-print-file-name=Scrt1.o").strip()
    excused = [line for line in failures if line.startswith("Control flow integrity:")
               and not marks_control_flow(start_files)]
    unexcused = [line for line in failures if line not in excused]
    if result.returncode != 0 and not failures:
        return result.stdout + result.stderr
    return "; ".join(unexcused) if unexcused else None


def lintian_warnings(deb):
    result = subprocess.run(["lintian", "--fail-on", "warning", deb],
                            capture_output=True, text=True, check=False)
    print(result.stdout, end="")
    return None if result.returncode == 0 else "lintian reports a warning or an error"


def package_cases(deb, root, package, version, licence, compiler):
    fields = {name: output("dpkg-deb", "-f", deb, name).strip()
              for name in ("Package", "Version", "Depends", "Recommends", "Suggests")}
    files = FILES[package] | debian_files(package)
    programs = [path for path in files if path.startswith("usr/bin/")]
    return [
        (f"{package}: the package is named {package}",
         lambda: relation_is(fields, "Package", package)),
        (f"{package}: holds exactly its files", lambda: exactly(files_under(root), files)),
        (f"{package}: its programs are stripped, .comment too",
         lambda: "; ".join(filter(None, (stripped_executable(f"{root}/{path}")
                                         for path in programs))) or None),
        (f"{package}: hardening-check passes its programs",
         lambda: "; ".join(filter(None, (hardening_failures(f"{root}/{path}", compiler)
                                         for path in programs))) or None),
        (f"{package}: its manual page and changelog are gzip -9n",
         lambda: all_gzip_9n(root, files)),
        (f"{package}: the version is {version}-1, as the changelog's latest entry",
         lambda: one_version(root, package, fields, version)),
        (f"{package}: its manual page carries version {version}",
         lambda: man_page_version(root, package, version)),
        (f"{package}: the copyright file is machine-readable, Expat, with LICENSE's text",
         lambda: dep5_expat(f"{root}/usr/share/doc/{package}/copyright", licence)),
        (f"{package}: each lintian override says why",
         lambda: commented_overrides(f"{root}/usr/share/lintian/overrides/{package}")),
        (f"{package}: lintian reports no warning", lambda: lintian_warnings(deb)),
    ], fields


def main(cpack_config, version, licence, setwave, setwave_bench, compiler):
    arch = output("dpkg", "--print-architecture").strip()
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["cpack", "--config", cpack_config, "-B", scratch],
                       check=True, stdout=subprocess.DEVNULL)
        debs = {package: f"{scratch}/{package}_{version}-1_{arch}.deb" for package in FILES}
        found = sorted(os.path.basename(deb) for deb in glob.glob(f"{scratch}/*.deb"))
        all_cases = [("cpack makes exactly the two packages",
                      lambda: exactly(set(found), {os.path.basename(d) for d in debs.values()}))]
        if any(not os.path.isfile(deb) for deb in debs.values()):
            return cases.run(all_cases)
        fields = {}
        for package, deb in debs.items():
            root = f"{scratch}/{package}"
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
            rows, fields[package] = package_cases(deb, root, package, version, licence, compiler)
            all_cases += rows
        setwave_root, metainfo = f"{scratch}/setwave", f"{scratch}/setwave/{METAINFO}"
        return cases.run(all_cases + [
            ("setwave: Depends covers setwave's libraries (shlibdeps)",
             lambda: depends_on_libraries_of(setwave, fields["setwave"]["Depends"])),
            ("setwave: Depends names no FUSE library",
             lambda: names_fuse(fields["setwave"]["Depends"], False)),
            ("setwave: Suggests setwave-bench",
             lambda: relation_is(fields["setwave"], "Suggests", "setwave-bench")),
            # 71-seat.rules and 73-seat-late.rules act on the uaccess tag set before them.
            ("setwave: the udev rule runs before 71-seat.rules",
             lambda: before_seat_rules(glob.glob(f"{setwave_root}/lib/udev/rules.d/*.rules"))),
            ("setwave: appstreamcli accepts the AppStream metadata",
             lambda: appstream_rejects(metainfo)),
            ("setwave: the metadata provides setwave and the USBTMC modalias under its ID",
             lambda: metainfo_provides(metainfo)),
            ("appstreamcli refuses the metadata with an ID that is not reverse-DNS",
             lambda: validator_rejects_plain_id(metainfo, scratch)),
            ("setwave-bench: Depends covers setwave-bench's libraries (shlibdeps)",
             lambda: depends_on_libraries_of(setwave_bench, fields["setwave-bench"]["Depends"])),
            ("setwave-bench: Depends names no FUSE library, as libfuse is linked in",
             lambda: names_fuse(fields["setwave-bench"]["Depends"], False)),
            ("setwave-bench: Recommends setwave, which its examples run",
             lambda: relation_is(fields["setwave-bench"], "Recommends", "setwave")),
        ])


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
