#!/usr/bin/env python3
"""Every relative link in the repository's Markdown files reaches a file or folder
of the repository, and every #anchor a heading of the page it names.

Usage: test_markdown_links.py SOURCE_DIR

The pages are the repository's *.md files (git ls-files: those tracked, and new
ones git does not ignore), or in a tree without .git every *.md file outside
hidden folders and build trees. Links with a scheme
(https:, mailto:) are left alone, as are links inside code.
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest
from urllib.parse import unquote

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
CODE_SPAN = re.compile(r"(`+).+?\1")
INLINE_LINK = re.compile(r"!?\[[^\]]*\]\(\s*(<[^>]*>|[^\s)]+)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
HTML_LINK = re.compile(r"\b(?:href|src)=\"([^\"]*)\"")
HTML_ANCHOR = re.compile(r"\b(?:id|name)=\"([^\"]*)\"")
ATX_HEADING = re.compile(r"^ {0,3}#{1,6}\s+(.*?)(?:\s+#+)?\s*$")
SETEXT_UNDERLINE = re.compile(r"^ {0,3}(=+|-+)\s*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def prose_lines(text):
    """The page's lines outside fenced code, numbered from 1."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        opened = FENCE.match(line)
        if fence is None and opened:
            fence = opened.group(1)
        elif fence is not None:
            if opened and opened.group(1)[0] == fence[0] and len(opened.group(1)) >= len(fence):
                fence = None
        else:
            yield number, line


def slug(heading):
    """GitHub's anchor for a heading: its text, lower case, without punctuation,
    spaces as hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = re.sub(r"<[^>]+>", "", text).lower()
    return "-".join(re.sub(r"[^\w\- ]", "", text).split(" "))


def anchors(text):
    """The anchors of a page: its headings' slugs (a repeated one numbered, as
    GitHub does) and the ids and names of its HTML elements."""
    found = set()
    seen = {}
    previous = ""
    for _, line in prose_lines(text):
        underline = SETEXT_UNDERLINE.match(line)
        heading = ATX_HEADING.match(line)
        title = (heading.group(1) if heading
                 else previous.strip() if underline and previous.strip() else None)
        if title is not None:
            base = slug(title.replace("`", ""))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
        found.update(HTML_ANCHOR.findall(line))
        previous = "" if heading or underline else line
    return found


def link_targets(text):
    """(line number, target) of each link on the page."""
    for number, line in prose_lines(text):
        line = CODE_SPAN.sub("", line)
        for pattern in (INLINE_LINK, REFERENCE_DEFINITION, HTML_LINK):
            for target in pattern.findall(line):
                yield number, target.strip("<>")


def read(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def broken_links(root, pages):
    """What is wrong with each relative link of the pages (paths under root), as
    "page:line: target: why"."""
    root = os.path.realpath(root)
    problems = []
    for page in pages:
        text = read(os.path.join(root, page))
        for number, target in link_targets(text):
            if not target or SCHEME.match(target) or target.startswith("//"):
                continue
            path, _, anchor = unquote(target).partition("#")
            base = root if path.startswith("/") else os.path.dirname(os.path.join(root, page))
            reached = os.path.realpath(os.path.join(base, path.lstrip("/")) if path
                                       else os.path.join(root, page))
            why = None
            if os.path.commonpath([root, reached]) != root:
                why = "outside the repository"
            elif not os.path.exists(reached):
                why = "no such file or folder"
            elif anchor and reached.endswith(".md") and anchor not in anchors(read(reached)):
                why = f"no anchor #{anchor} in {os.path.relpath(reached, root)}"
            if why:
                problems.append(f"{page}:{number}: {target}: {why}")
    return problems


def repository_pages(root):
    """The Markdown files the repository holds."""
    if os.path.exists(os.path.join(root, ".git")):
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard", "--", "*.md"],
                                capture_output=True, text=True, check=True).stdout
        return sorted(name for name in listed.split("\0") if name)
    pages = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [name for name in subfolders if not name.startswith(".")
                         and not os.path.exists(os.path.join(folder, name, "CMakeCache.txt"))]
        pages += [os.path.relpath(os.path.join(folder, name), root)
                  for name in files if name.endswith(".md")]
    return sorted(pages)


SOURCE_DIR = None


class RepositoryLinks(unittest.TestCase):
    def test_every_relative_link_reaches_its_target(self):
        pages = repository_pages(SOURCE_DIR)
        self.assertIn("README.md", pages)
        self.assertEqual(broken_links(SOURCE_DIR, pages), [])


# A small tree of pages: each case is a page's text and the links in it that the
# check must report broken (by line), all others being good.
FIXTURE_FILES = {
    "LICENSE": "",
    "docs/other.md": "# Other page\n\n## A `code` heading, twice!\n\n## A `code` heading, twice!\n"
                     "\nSetext heading\n--------------\n\n<a id=\"kept\"></a>\n",
    "src/main.cpp": "",
}

CASES = [
    ("a file, a folder, up a folder",
     "[licence](../LICENSE) [src](../src/) [main](../src/main.cpp) [here](other.md)\n", []),
    ("a file or folder that is not there",
     "[gone](../GONE.md)\n[folder](../nowhere/)\n", [1, 2]),
    ("an anchor of another page: a heading, a repeated one, a setext one, an id",
     "[a](other.md#other-page) [b](other.md#a-code-heading-twice-1) [c](other.md#setext-heading)"
     " [d](other.md#kept)\n", []),
    ("an anchor that is not there, and a repeat past the last",
     "[a](other.md#no-such-heading)\n[b](other.md#a-code-heading-twice-2)\n", [1, 2]),
    ("an anchor of its own page",
     "# Title\n\n[up](#title)\n[lost](#no-title)\n", [4]),
    ("a link out of the repository",
     "[out](../../outside.md)\n", [1]),
    ("a path from the repository's root, and one encoded",
     "[root](/src/main.cpp) [lost](/src/gone.cpp) [sp](../src%2Fmain.cpp)\n", [1]),
    ("reference definitions and HTML",
     "[ref]: ../LICENSE\n[bad]: ../NOTICE\n<img src=\"../missing.png\">\n", [2, 3]),
    ("absolute URLs, and links inside code, are left alone",
     "[web](https://example.org/x.md) [mail](mailto:a@example.org)\n"
     "`[gone](../GONE.md)`\n```\n[gone](../GONE.md)\n```\n", []),
]


class CheckOnFixtures(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as root:
            for name, text in FIXTURE_FILES.items():
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                with open(os.path.join(root, name), "w", encoding="utf-8") as file:
                    file.write(text)
            for shows, text, broken in CASES:
                with self.subTest(shows):
                    with open(os.path.join(root, "docs/page.md"), "w", encoding="utf-8") as file:
                        file.write(text)
                    problems = broken_links(root, ["docs/page.md"])
                    lines = [int(problem.split(":")[1]) for problem in problems]
                    self.assertEqual(lines, broken, problems)


if __name__ == "__main__":
    SOURCE_DIR = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
