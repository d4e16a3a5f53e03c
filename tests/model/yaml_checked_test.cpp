/*
 * Feeds YAML texts to the loader and checks what it refuses, what it accepts and which bytes it
 * reads out. A refused text must raise a YamlError whose whole message, with document name and
 * line, is compared; an accepted one must load and give an exact node count. Nodes from the loader
 * then go on to check_keys and bytes_of, which make their own refusals. The limit cases are built
 * from the limits themselves, so they stay right at the edge when a limit changes.
 */
#include "yaml_checked.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// Collections nested `depth` deep.
std::string nested(std::size_t depth) {
    // The outer mapping is the first level, so one bracket fewer is needed: a depth of 3 gives "a:
    // [[]]". The depth must be at least 1, since 0 would wrap round to a huge count.
    return "a: " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "\n";
}

// A list of `items` texts.
std::string list_of(std::size_t items) {
    // The first item is written ahead of the loop so that each later one can bring its own comma:
    // 3 items give "[a,a,a]". The list is itself a node, so n items make n + 1 nodes.
    std::string text = "[a";
    for (std::size_t item = 1; item < items; ++item) {
        text += ",a";
    }
    return text + "]\n";
}

struct Refusal {
    // A label for failure messages only. It holds spaces and commas, which a test name may not, so
    // the suites here are left with GoogleTest's numbered names.
    const char* shows;
    std::string text;
    std::string message; // the whole error
};

void PrintTo(const Refusal& row, std::ostream* os) {
    *os << row.shows;
}

class RefusedDocument : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedDocument, NamesTheLineAndWhatIsWrong) {
    try {
        sim::load_yaml_text(GetParam().text, "doc");
        FAIL() << "accepted";
    } catch (const sim::YamlError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().message);
    }
}

// Used in the last row of the table below, and so must be defined before it: constants in one file
// are set up from top to bottom.
const std::string most_nodes = std::to_string(sim::most_yaml_nodes);

// For a repeated key the line is that of the second one, and for a bad alias that of the alias.
// The control-character row needs its s suffix, as a plain literal would end at the zero byte. The
// last row has as many items as nodes are allowed, and the list around them is the one too many.
const Refusal refusals[] = {
    {"a key given twice", "a: 1\nb: 2\na: 3\n", "doc:3: a: the key is given twice"},
    {"a key given twice in a nested mapping", "top:\n  - x: 1\n    x: 2\n",
     "doc:3: x: the key is given twice"},
    {"a key given twice, once in quotes", "a: 1\n\"a\": 2\n", "doc:2: a: the key is given twice"},
    {"a key given twice, once by an alias", "x: &k a\ny: {a: 1, *k : 2}\n",
     "doc:2: a: the key is given twice"},
    {"the merge key", "base: &b {a: 1}\nitem:\n  <<: *b\n",
     "doc:3: <<: the merge key is not supported; write the keys out"},
    {"the merge key by its tag", "item: {!!merge m: 1}\n",
     "doc:1: <<: the merge key is not supported; write the keys out"},
    {"the merge key by an alias", "m: &m <<\nitem: {*m : 1}\n",
     "doc:2: <<: the merge key is not supported; write the keys out"},
    {"a key that is a collection", "[a]: 1\n", "doc:1: a key must be a plain text"},
    {"a key that is an alias to a collection", "x: &l [1]\n*l : 2\n",
     "doc:2: a key must be a plain text"},
    {"an alias to no anchor", "a: *x\n", "doc:1: *x: no node before it is anchored &x"},
    {"an alias before its anchor", "a: *x\nb: &x 1\n",
     "doc:1: *x: no node before it is anchored &x"},
    {"an alias inside the node it names", "a: &x [1, *x]\n",
     "doc:1: *x: an alias inside the node it names"},
    {"an alias inside a node that takes its anchor anew", "a: &x 1\nb: &x [*x]\n",
     "doc:2: *x: an alias inside the node it names"},
    {"a syntax error", "a: [1, 2\n",
     "doc:2: did not find expected ',' or ']' while parsing a flow sequence that starts at line 1"},
    {"a quoted text left open", "identity: \"abc\n",
     "doc:2: found unexpected end of stream while scanning a quoted scalar that starts at line 1"},
    {"a second document", "a: 1\n---\nb: 2\n",
     "doc:2: a second document starts here; the file must hold one"},
    {"an empty second document", "a: 1\n---\n",
     "doc:2: a second document starts here; the file must hold one"},
    {"text after the document's end", "a: 1\n...\nb: 2\n",
     "doc:3: did not find expected <document start>"},
    {"bytes that are not UTF-8", "a: 1\nb: \xff\n", "doc:2: invalid leading UTF-8 octet"},
    {"a control character", "a: 1\nb: \"x\0\"\n"s, "doc:2: control characters are not allowed"},
    {"an empty text", "", "doc:1: no document: the file is empty or holds only comments"},
    {"comments alone", "# one\n\n  # two\n",
     "doc:1: no document: the file is empty or holds only comments"},
    {"an empty document", "# one\n---\n", "doc:2: the document is empty"},
    {"collections nested too deep", nested(sim::deepest_yaml_nesting + 1),
     "doc:1: collections nest more than " + std::to_string(sim::deepest_yaml_nesting) +
         " deep here"},
    {"too many nodes", list_of(sim::most_yaml_nodes),
     "doc:1: the document holds more than " + most_nodes + " nodes"},
};

INSTANTIATE_TEST_SUITE_P(Documents, RefusedDocument, ::testing::ValuesIn(refusals));

struct Accepted {
    const char* shows;
    std::string text;
    // Counts each collection, key and value as one node, and an alias as one however much it
    // stands for.
    std::size_t nodes;
};

void PrintTo(const Accepted& row, std::ostream* os) {
    *os << row.shows;
}

class AcceptedDocument : public ::testing::TestWithParam<Accepted> {};

// Runs the count and the load on the same text, so a text that passes the check but fails to load
// is caught as well.
TEST_P(AcceptedDocument, IsCheckedNodeByNode) {
    EXPECT_EQ(sim::check_yaml(GetParam().text, "doc"), GetParam().nodes);
    EXPECT_NO_THROW(sim::load_yaml_text(GetParam().text, "doc"));
}

// In the first row the mapping, two keys, the text x, the list and its two items make 7. In the
// alias row the mapping, three keys, the list with three items and two aliases make 10. Nesting to
// the limit gives one node per level, plus the key.
const Accepted accepted[] = {
    {"a mapping of a text and a list", "a: x\nb: [1, 2]\n", 7},
    {"one key in each of two mappings", "- {a: 1}\n- {a: 2}\n", 7},
    {"an alias is one node", "a: &x [1, 2, 3]\nb: *x\nc: *x\n", 10},
    {"an anchor taken anew", "a: &x 1\nb: &x [2]\nc: *x\n", 8},
    {"a quoted << is a plain key", "\"<<\": 1\n", 3},
    {"an explicit start and end, and comments after it", "%YAML 1.1\n---\na: 1\n...\n# c\n", 3},
    {"collections nested as deep as may be", nested(sim::deepest_yaml_nesting),
     sim::deepest_yaml_nesting + 1},
    {"as many nodes as may be", list_of(sim::most_yaml_nodes - 1), sim::most_yaml_nodes},
};

INSTANTIATE_TEST_SUITE_P(Documents, AcceptedDocument, ::testing::ValuesIn(accepted));

// Ten levels of ten aliases to the level below ("billion laughs"): followed, they
// would be ten billion texts; checked, each is one node.
std::string alias_bomb(int levels) {
    std::string text = "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    // Level 0 holds the texts, so the loop starts at 1 and levels counts both: two levels give l0
    // with ten texts and l1 with ten aliases to it.
    for (int level = 1; level < levels; ++level) {
        std::string below = "*l" + std::to_string(level - 1);
        std::string name = "l" + std::to_string(level);
        text += name + ": &" + name + " [";
        for (int alias = 0; alias < 10; ++alias) {
            text += below + (alias < 9 ? ", " : "]\n");
        }
    }
    return text;
}

TEST(CheckYaml, VisitsEachNodeOfAnAliasBombOnce) {
    // The count grows by 12 a level, to 37, 121 and 361. Following the aliases would multiply it
    // by ten each time, and 30 levels would never finish.
    for (int levels : {3, 10, 30}) {
        // The mapping, and for each level its key, its list and the list's ten items.
        std::size_t nodes = 1 + static_cast<std::size_t>(levels) * 12;
        EXPECT_EQ(sim::check_yaml(alias_bomb(levels), "doc"), nodes) << levels << " levels";
    }
    YAML::Node node = sim::load_yaml_text(alias_bomb(10), "doc");
    // Refusing the unknown keys must not follow the aliases either, or this line would not come to
    // an end.
    EXPECT_THROW(sim::check_keys(node, {"identity"}, "doc"), sim::YamlError);
}

// The key is misspelt on purpose, and the message must name its line and list the known keys. The
// last check passes the same node with that spelling listed, so the list alone decides.
TEST(CheckKeys, RefusesAnUnknownKeyByItsLine) {
    YAML::Node node = sim::load_yaml_text("identity: x\nfualts: []\n", "doc");
    try {
        sim::check_keys(node, {"identity", "faults"}, "doc");
        FAIL() << "accepted";
    } catch (const sim::YamlError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "doc:2: fualts: unknown key (known: identity, faults)");
    }
    EXPECT_NO_THROW(sim::check_keys(node, {"identity", "fualts"}, "doc"));
}

struct Text {
    const char* shows;
    const char* yaml;
    // A std::string and not a C string, because some rows hold zero bytes; those rows give the
    // length themselves.
    std::string bytes;
};

void PrintTo(const Text& row, std::ostream* os) {
    *os << row.shows;
}

class TextBytes : public ::testing::TestWithParam<Text> {};

TEST_P(TextBytes, AreExact) {
    YAML::Node node = sim::load_yaml_text(GetParam().yaml, "doc");
    EXPECT_EQ(sim::bytes_of(node["t"], "doc"), GetParam().bytes);
}

// In a double-quoted text \xff is a code point, so it becomes the two bytes c3 bf. In !!binary the
// letters stand for raw bytes, so /wA= becomes ff 00 and stays outside UTF-8.
const Text texts[] = {
    {"a plain text", "t: SINE\n", "SINE"},
    {"escapes of a double-quoted text", "t: \"a\\n\\r\\e\\0\"\n", std::string("a\n\r\x1b\0", 5)},
    {"a code point past ASCII is its UTF-8", "t: \"\\xff\"\n", "\xc3\xbf"},
    {"!!binary decodes to bytes that are not UTF-8", "t: !!binary /wA=\n",
     std::string("\xff\0", 2)},
    {"an alias is its anchor's text", "a: &x hi\nt: *x\n", "hi"},
    {"!!binary of whole groups", "t: !!binary AAAA//8=\n", std::string("\0\0\0\xff\xff", 5)},
    {"!!binary with one byte in its last group", "t: !!binary \"SGVsbG8h/w==\"\n", "Hello!\xff"},
    {"!!binary over lines", "t: !!binary |\n  SGVs\n  bG8=\n", "Hello"},
    {"!!binary of nothing", "t: !!binary \"\"\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Texts, TextBytes, ::testing::ValuesIn(texts));

// Both values load without complaint, as the load leaves base64 undecoded. The list and the bad
// letters are refused only when their bytes are asked for.
TEST(BytesOf, RefusesWhatIsNoText) {
    YAML::Node node = sim::load_yaml_text("t: [1]\nb: !!binary '!!'\n", "doc");
    EXPECT_THROW(sim::bytes_of(node["t"], "doc"), sim::YamlError);
    EXPECT_THROW(sim::bytes_of(node["b"], "doc"), sim::YamlError);
}

struct Binary {
    const char* shows;
    const char* base64;
};

void PrintTo(const Binary& row, std::ostream* os) {
    *os << row.shows;
}

class RefusedBinary : public ::testing::TestWithParam<Binary> {};

TEST_P(RefusedBinary, NamesTheLine) {
    YAML::Node node = sim::load_yaml_text(
        "a: 1\nt: !!binary \"" + std::string(GetParam().base64) + "\"\n", "doc");
    try {
        sim::bytes_of(node["t"], "doc");
        FAIL() << "decoded";
    } catch (const sim::YamlError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "doc:2: !!binary holds no valid base64: letters of A-Z a-z 0-9 + / in groups "
                  "of four, the last filled out with =");
    }
}

// The last two rows are about bits that fill no byte. In "/x==" the x is 110001: two bits finish
// the byte ff and 0001 is left over, where "/w==" leaves 0000. In "//9=" the 9 leaves 01, where
// "//8=" leaves 00.
const Binary binaries[] = {
    {"the padding left out", "SGVsbG8"},
    {"padding in the middle", "/w==AAAA"},
    {"a group cut short to one letter", "SGVsb"},
    {"padding past the group", "SGVsbG8=="},
    {"padding alone", "===="},
    {"a letter from outside the alphabet", "SGV*bG8="},
    {"the URL-safe alphabet", "-_8="},
    {"left-over bits that are not 0", "/x=="},
    {"left-over bits of two bytes that are not 0", "//9="},
};

INSTANTIATE_TEST_SUITE_P(Texts, RefusedBinary, ::testing::ValuesIn(binaries));

} // namespace
