#include "yaml_checked.h"

#include <gtest/gtest.h>

namespace {

struct Refusal {
    const char* shows;
    const char* text;
    const char* message; // what the error must say, after "doc:LINE: "
};

class RefusedDocument : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedDocument, NamesTheLineAndTheKey) {
    try {
        sim::load_yaml_text(GetParam().text, "doc");
        FAIL() << "accepted";
    } catch (const sim::YamlError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().message);
    }
}

const Refusal refusals[] = {
    {"a key given twice", "a: 1\nb: 2\na: 3\n", "doc:3: a: the key is given twice"},
    {"a key given twice in a nested mapping", "top:\n  - x: 1\n    x: 2\n",
     "doc:3: x: the key is given twice"},
    {"the merge key", "base: &b {a: 1}\nitem:\n  <<: *b\n",
     "doc:3: <<: the merge key is not supported; write the keys out"},
    {"a syntax error", "a: [1, 2\n", "doc:2: end of sequence flow not found"},
};

INSTANTIATE_TEST_SUITE_P(Documents, RefusedDocument, ::testing::ValuesIn(refusals));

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
    std::string bytes;
};

class TextBytes : public ::testing::TestWithParam<Text> {};

TEST_P(TextBytes, AreExact) {
    YAML::Node node = sim::load_yaml_text(GetParam().yaml, "doc");
    EXPECT_EQ(sim::bytes_of(node["t"], "doc"), GetParam().bytes);
}

const Text texts[] = {
    {"a plain text", "t: SINE\n", "SINE"},
    {"escapes of a double-quoted text", "t: \"a\\n\\r\\e\\0\"\n", std::string("a\n\r\x1b\0", 5)},
    {"a code point past ASCII is its UTF-8", "t: \"\\xff\"\n", "\xc3\xbf"},
    {"!!binary decodes to bytes that are not UTF-8", "t: !!binary /wA=\n",
     std::string("\xff\0", 2)},
    {"an alias is its anchor's text", "a: &x hi\nt: *x\n", "hi"},
};

INSTANTIATE_TEST_SUITE_P(Texts, TextBytes, ::testing::ValuesIn(texts));

TEST(BytesOf, RefusesWhatIsNoText) {
    YAML::Node node = sim::load_yaml_text("t: [1]\nb: !!binary '!!'\n", "doc");
    EXPECT_THROW(sim::bytes_of(node["t"], "doc"), sim::YamlError);
    EXPECT_THROW(sim::bytes_of(node["b"], "doc"), sim::YamlError);
}

} // namespace
