"""setwave's texts as the pages show them: each page that quotes what setwave
prints quotes the text the scenarios name, so that a changed text fails here
until every page says it too.
Usage: test_program_texts.py SOURCE-DIR"""
import re
import sys
import unittest

import yaml

SOURCE_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."

# Which of the scenarios' texts each page quotes: the prompt the README shows, and
# in the manual page the prompt and every error line.
QUOTED = {
    "README.md": ["prompt"],
    "packaging/setwave.1.in": ["prompt", "errors"],
}


def roff_text(source):
    """The page's words without the roff escapes that leave a line's text alone."""
    return re.sub(r"\\&|\\\(em", "", source).replace("\\-", "-")


def texts_named(scenarios, name):
    if name == "errors":
        return list(scenarios["errors"].values())
    return [scenarios["texts"][name]]


def missing(page_text, texts):
    return [text for text in texts if text.rstrip("\n") not in page_text]


class ProgramTexts(unittest.TestCase):
    def test_each_page_quotes_the_texts_the_scenarios_name(self):
        with open(f"{SOURCE_DIR}/tests/scenarios/whole_runs.yaml", encoding="utf-8") as file:
            scenarios = yaml.safe_load(file)
        for page, names in QUOTED.items():
            with open(f"{SOURCE_DIR}/{page}", encoding="utf-8") as file:
                text = roff_text(file.read())
            for name in names:
                with self.subTest(page=page, text=name):
                    self.assertEqual(missing(text, texts_named(scenarios, name)), [])

    def test_a_text_the_page_lacks_is_found_missing(self):
        page = roff_text(".B Input waveform (SINE):\\&\n.B **ERROR** one\n")
        self.assertEqual(missing(page, ["Input waveform (SINE):\n", "**ERROR** one\n"]), [])
        self.assertEqual(missing(page, ["Input waveform (SINE, SQUARE):\n"]),
                         ["Input waveform (SINE, SQUARE):\n"])


if __name__ == "__main__":
    unittest.main()
