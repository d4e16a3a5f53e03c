// Instrument descriptions: what each key gives, what a mistake is told as, and the
// YAML written from an instrument reading back as the same instrument.
#include "bytes.h"
#include "description.h"
#include "instrument_options.h"
#include "yaml_checked.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using sim::Fault;
using sim::InstrumentConfig;
using Kind = Fault::Kind;
using namespace std::string_literals;

// What an instrument is before its description: a stock generator with one reply
// and one fault of its own.
InstrumentConfig base() {
    // The fields start out non-empty so that a row can tell replacing from adding: an identity is
    // replaced, a reply merges by its header, and a fault goes behind the one already there.
    InstrumentConfig config;
    config.identity = sim::stock_instruments()[0].identity;
    config.replies["*OPC?"] = "1\n";
    // The second member is the number written after @ in a description, as unplug@3 gives
    // Fault{Kind::unplug, 3}. A third member holds the number after =, as short-write=5 gives {1,
    // 5}, the missing @ count standing at 1.
    config.faults = {Fault{Kind::no_reply, 4}};
    return config;
}

// The name goes in twice because both the YAML loader and the description parser report errors
// under it. That is where the "d.yaml:" at the head of every message in bads comes from. A mistake
// leaves here as a sim::YamlError, which BadDescription catches.
InstrumentConfig parsed(const std::string& text) {
    return sim::parse_description(sim::load_yaml_text(text, "d.yaml"), "d.yaml", base());
}

struct Good {
    const char* shows;
    std::string text;
    InstrumentConfig expected;
};

// Fills only the first three members of the aggregate, in the order identity, replies, faults.
// Accepted headers, capabilities and dialogues keep the defaults of InstrumentConfig, which base()
// has as well. Nothing of base() is carried over, so a row must list its "*OPC?" reply and its
// fault again.
InstrumentConfig changed(std::string identity, sim::Replies replies, std::vector<Fault> faults) {
    return {std::move(identity), std::move(replies), std::move(faults)};
}

// Appends to the patterns an InstrumentConfig accepts by default, with no check for duplicates.
// C1:BSWV is one of those defaults, so the row that lists it in its YAML must not pass it here,
// and MEASure:VOLTage?, given twice there, is passed once.
InstrumentConfig accepting(std::vector<const char*> patterns) {
    InstrumentConfig config = base();
    for (const char* pattern : patterns) {
        config.accepts.push_back(sim::header_pattern(pattern));
    }
    return config;
}

// Takes all four bytes, since the comparison covers the kept ones too. In the row using it the
// order is interface, device, USB488 interface, USB488 device: the description sets the second to
// 0 and the fourth to 15, while 0x04 and 0x07 are the defaults left alone.
InstrumentConfig capable(sim::Capabilities capabilities) {
    InstrumentConfig config = base();
    config.capabilities = capabilities;
    return config;
}

// Replaces the whole list, which comes to the same as adding, because base() sets no dialogues of
// its own.
InstrumentConfig with_dialogues(std::vector<sim::Dialogue> dialogues) {
    InstrumentConfig config = base();
    config.dialogues = std::move(dialogues);
    return config;
}

// The delay is in milliseconds here but in seconds in the YAML: 0.25 is expected as 250, and
// 0.0015, which is 1.5 ms, as 2, so a part of a millisecond is rounded and not cut off.
sim::Dialogue dialogue(const char* pattern, std::string reply, long long delay_ms = 0) {
    // The reply is the full text sent back, so a block is expected with its framing: '#', the
    // number of length digits, the length, the bytes, a newline. "ab" six times is 12 bytes, a
    // length of two digits, hence "#212", the text and "\n"; no bytes at all give "#10\n".
    return {sim::header_pattern(pattern), std::move(reply), std::chrono::milliseconds(delay_ms)};
}

// Each text is read on top of base(), so expected holds what the description says together with
// everything it leaves alone. Texts with a NUL inside need the s suffix: as plain literals they
// would end at the NUL when turned into a std::string.
const Good goods[] = {
    {"an empty description leaves the instrument as it was", "{}\n", base()},
    {"identity replaces the identity", "identity: \"A,B,C\\n\"\n",
     changed("A,B,C\n", {{"*OPC?", "1\n"}}, {Fault{Kind::no_reply, 4}})},
    {"model gives that model's stock identity, its serial by the model",
     "model: " + std::string(sim::oscilloscope_model) + "\n",
     changed(sim::stock_instruments()[1].identity, {{"*OPC?", "1\n"}}, {Fault{Kind::no_reply, 4}})},
    {"replies are added, a header given anew replaced",
     "replies:\n  \"*OPC?\": \"0\\n\"\n  \"SYST:ERR?\": \"0,\\\"No error\\\"\\n\"\n",
     changed(base().identity, {{"*OPC?", "0\n"}, {"SYST:ERR?", "0,\"No error\"\n"}},
             {Fault{Kind::no_reply, 4}})},
    {"faults are added in order", "faults: [unplug@3, \"short-write=5\"]\n",
     changed(base().identity, {{"*OPC?", "1\n"}},
             {Fault{Kind::no_reply, 4}, Fault{Kind::unplug, 3}, Fault{Kind::short_write, 1, 5}})},
    {"!!binary gives bytes that are not UTF-8", "identity: !!binary TSz/AAo=\n",
     changed("M,\xff\0\n"s, {{"*OPC?", "1\n"}}, {Fault{Kind::no_reply, 4}})},
    {"accepts adds header patterns, each once",
     "accepts: [\"[SOURce:]FREQuency\", \"MEASure:VOLTage?\", \"C1:BSWV\", \"MEASure:VOLTage?\"]\n",
     accepting({"[SOURce:]FREQuency", "MEASure:VOLTage?"})},
    {"capabilities set the bytes given, the others kept",
     "capabilities:\n  device_capabilities: 0\n  usb488_device_capabilities: 15\n",
     capable({0x04, 0x00, 0x07, 0x0f})},
    {"dialogues answer header patterns, a delay in seconds to the millisecond",
     "dialogues:\n  - {q: \"MEASure:VOLTage?\", r: \"1.5\\n\", delay: 0.25}\n"
     "  - {q: \"SENSe:RANGe?\", r: \"10\", delay: 3}\n  - {q: \"A?\", r: x, delay: 0.0015}\n",
     with_dialogues({dialogue("MEASure:VOLTage?", "1.5\n", 250),
                     dialogue("SENSe:RANGe?", "10", 3000), dialogue("A?", "x", 2)})},
    {"a block of !!binary is a definite-length block and a newline",
     "dialogues: [{q: \"CURVe?\", block: !!binary AAEK}]\n",
     with_dialogues({dialogue("CURVe?", "#13\0\1\n\n"s)})},
    {"a block of a repeat holds the text count times over",
     "dialogues: [{q: \"DATA?\", block: {repeat: ab, count: 6}}]\n",
     with_dialogues({dialogue("DATA?", "#212abababababab\n")})},
    {"an empty block has the length 0",
     "dialogues: [{q: \"E?\", block: \"\"}, {q: \"F?\", block: {repeat: ab, count: 0}},\n"
     "            {q: \"G?\", block: {repeat: \"\", count: 4294967295}}]\n",
     with_dialogues({dialogue("E?", "#10\n"), dialogue("F?", "#10\n"), dialogue("G?", "#10\n")})},
};

class GoodDescription : public ::testing::TestWithParam<Good> {};

// Compares member by member, so that a failure names the part that differs. A new member of
// InstrumentConfig is not checked by any row until it gets a line here.
TEST_P(GoodDescription, GivesWhatItSays) {
    InstrumentConfig config = parsed(GetParam().text);
    EXPECT_EQ(config.identity, GetParam().expected.identity);
    EXPECT_EQ(config.replies, GetParam().expected.replies);
    EXPECT_EQ(config.faults, GetParam().expected.faults);
    EXPECT_EQ(config.accepts, GetParam().expected.accepts);
    EXPECT_EQ(config.capabilities, GetParam().expected.capabilities);
    EXPECT_EQ(config.dialogues, GetParam().expected.dialogues);
}

// No name generator is given, so googletest numbers the tests by row, from 0. A row put in the
// middle renumbers those after it, which matters to anyone filtering by test name.
INSTANTIATE_TEST_SUITE_P(Descriptions, GoodDescription, ::testing::ValuesIn(goods));

struct Bad {
    const char* shows;
    std::string text;
    std::string message;
};

// Googletest finds this overload by the argument's type, so it must stay in the namespace of Bad.
// Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const Bad& row, std::ostream* os) {
    *os << row.shows;
}

// Replies to ten queries, each a list of ten aliases to the one before: followed,
// the last would be ten billion texts.
std::string replies_bomb() {
    std::string text = "replies:\n  Q0?: &q0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    for (int query = 1; query < 10; ++query) {
        // Each level refers only to the level just above it in the text, since YAML requires an
        // anchor to come before its aliases. Query 1 uses *q0, query 2 uses *q1, and so on up to
        // query 9.
        std::string below = "*q" + std::to_string(query - 1);
        text += "  Q" + std::to_string(query) + "?: &q" + std::to_string(query) + " [" + below;
        // Starts at 1 because the first alias was written with the opening bracket; nine more make
        // ten. Each level therefore multiplies by ten: Q0? stands for 10 texts, Q1? for 100, Q9?
        // for 10 to the power of 10.
        for (int alias = 1; alias < 10; ++alias) {
            text += ", " + below;
        }
        text += "]\n";
    }
    return text;
}

// The limits are tried just past their edge. 64 brackets inside the top mapping make 65 levels
// where 64 are allowed; abcd 4194305 times is 16777220 bytes where 16777216 are; 3600.0005 s is
// half a millisecond over the hour and is refused, not rounded down.
const Bad bads[] = {
    {"an unknown key", "identity: x\nfualts: []\n",
     "d.yaml:2: fualts: unknown key (known: identity, model, replies, dialogues, faults, accepts, "
     "capabilities)"},
    {"a key given twice", "faults: []\nfaults: [absent]\n",
     "d.yaml:2: faults: the key is given twice"},
    {"the merge key", "<<: {identity: x}\n",
     "d.yaml:1: <<: the merge key is not supported; write the keys out"},
    {"identity and model both", "identity: x\nmodel: M-1\n",
     "d.yaml:2: model: give identity or model, not both"},
    {"a fault the vocabulary does not know", "faults:\n  - absent\n  - melt@2\n",
     "d.yaml:3: faults: unknown fault: melt@2"},
    {"a fault that needs its count", "faults: [unplug]\n",
     "d.yaml:1: faults: unplug needs the operation it happens at, as unplug@N: unplug"},
    {"faults not a list", "faults: absent\n", "d.yaml:1: faults: a list of faults is expected"},
    {"a reply to no query", "replies:\n  FOO: bar\n",
     "d.yaml:2: replies: a query's header is one word of printable ASCII ending in '?': FOO"},
    {"a reply to a header of two words", "replies: {\"A B?\": x}\n",
     "d.yaml:1: replies: a query's header is one word of printable ASCII ending in '?': A B?"},
    {"a reply to the identity query", "replies: {\"*IDN?\": x}\n",
     "d.yaml:1: replies: the reply to *IDN? is the identity: *IDN?"},
    {"replies not a mapping", "replies: [x]\n",
     "d.yaml:1: replies: a mapping of query headers to replies is expected"},
    {"an identity that is no text", "identity: [x]\n", "d.yaml:1: a text is expected here"},
    {"!!binary that is no base64", "identity: !!binary '!!'\n",
     "d.yaml:1: !!binary holds no valid base64: letters of A-Z a-z 0-9 + / in groups of four, "
     "the last filled out with ="},
    {"!!binary without its padding", "identity: !!binary \"SGVsbG8\"\n",
     "d.yaml:1: !!binary holds no valid base64: letters of A-Z a-z 0-9 + / in groups of four, "
     "the last filled out with ="},
    {"!!binary padded in the middle", "replies:\n  \"A?\": !!binary \"/w==AAAA\"\n",
     "d.yaml:2: !!binary holds no valid base64: letters of A-Z a-z 0-9 + / in groups of four, "
     "the last filled out with ="},
    {"a quoted identity left open", "identity: \"abc\n",
     "d.yaml:2: found unexpected end of stream while scanning a quoted scalar that starts at "
     "line 1"},
    {"a second description after ---", "identity: x\n---\nidentity: y\n",
     "d.yaml:2: a second document starts here; the file must hold one"},
    {"more after ...", "identity: x\n...\nfaults: [melt]\n",
     "d.yaml:3: did not find expected <document start>"},
    {"an empty file", "", "d.yaml:1: no document: the file is empty or holds only comments"},
    {"a file of comments", "# identity: x\n",
     "d.yaml:1: no document: the file is empty or holds only comments"},
    {"nesting deeper than may be", "faults: " + std::string(64, '[') + std::string(64, ']') + "\n",
     "d.yaml:1: collections nest more than 64 deep here"},
    {"an alias bomb, read no further than its first text", replies_bomb(),
     "d.yaml:2: a text is expected here"},
    {"a description that is no mapping", "- identity\n",
     "d.yaml:1: a mapping of keys to values is expected here"},
    {"accepts not a list", "accepts: FREQ\n",
     "d.yaml:1: accepts: a list of header patterns is expected"},
    {"an accepted header that is no pattern", "accepts:\n  - FREQ\n  - freq uency\n",
     "d.yaml:3: accepts: a header pattern is nodes such as FREQuency joined by ':', an optional "
     "one in brackets, and '?' ending a query, as SYSTem:ERRor[:NEXT]? or *IDN?: freq uency"},
    {"a capability the driver does not name", "capabilities: {term_char: 1}\n",
     "d.yaml:1: term_char: unknown key (known: interface_capabilities, device_capabilities, "
     "usb488_interface_capabilities, usb488_device_capabilities)"},
    {"a capability's reserved bit", "capabilities:\n  device_capabilities: 2\n",
     "d.yaml:2: capabilities: device_capabilities is a byte whose bits outside 0x01 are "
     "reserved, not 2"},
    {"a capability that is no decimal byte", "capabilities: {interface_capabilities: 0x04}\n",
     "d.yaml:1: capabilities: interface_capabilities must be a whole number from 0 to 255, not "
     "'0x04'"},
    {"a capability past a byte", "capabilities:\n\n  usb488_device_capabilities: 256\n",
     "d.yaml:3: capabilities: usb488_device_capabilities must be a whole number from 0 to 255, "
     "not '256'"},
    {"capabilities not a mapping", "capabilities: [1]\n",
     "d.yaml:1: a mapping of keys to values is expected here"},
    {"dialogues not a list", "dialogues: {q: \"A?\"}\n",
     "d.yaml:1: dialogues: a list of dialogues is expected"},
    {"a dialogue without its query", "dialogues:\n  - {r: x}\n",
     "d.yaml:2: dialogues: a dialogue needs its query, q"},
    {"a dialogue with r and a block", "dialogues:\n  - {q: \"A?\", r: x, block: y}\n",
     "d.yaml:2: dialogues: a dialogue needs its reply: r, or a block"},
    {"a dialogue without its reply", "dialogues:\n  - {q: \"A?\", delay: 1}\n",
     "d.yaml:2: dialogues: a dialogue needs its reply: r, or a block"},
    {"a dialogue's unknown key", "dialogues:\n  - {q: \"A?\", r: x, wait: 1}\n",
     "d.yaml:2: wait: unknown key (known: q, r, block, delay)"},
    {"a dialogue's query that is a command", "dialogues:\n  - {q: FREQuency, r: x}\n",
     "d.yaml:2: dialogues.q: a dialogue's query ends in '?': FREQuency"},
    {"a dialogue's query that is no pattern", "dialogues:\n  - {q: \"freq uency?\", r: x}\n",
     "d.yaml:2: dialogues.q: a header pattern is nodes such as FREQuency joined by ':', an "
     "optional one in brackets, and '?' ending a query, as SYSTem:ERRor[:NEXT]? or *IDN?: "
     "freq uency?"},
    {"a dialogue for the identity", "dialogues:\n  - {q: \"*IDN?\", r: x}\n",
     "d.yaml:2: dialogues.q: the reply to *IDN? is the identity: *IDN?"},
    {"a negative delay", "dialogues:\n  - {q: \"A?\", r: x, delay: -1}\n",
     "d.yaml:2: dialogues.delay: the delay must be a number of seconds from 0 to 3600, as 0.25, "
     "not '-1'"},
    {"a delay that is no number", "dialogues:\n  - {q: \"A?\", r: x, delay: soon}\n",
     "d.yaml:2: dialogues.delay: the delay must be a number of seconds from 0 to 3600, as 0.25, "
     "not 'soon'"},
    {"a delay in exponent notation", "dialogues:\n  - {q: \"A?\", r: x, delay: 1e3}\n",
     "d.yaml:2: dialogues.delay: the delay must be a number of seconds from 0 to 3600, as 0.25, "
     "not '1e3'"},
    {"a delay past an hour", "dialogues:\n  - {q: \"A?\", r: x, delay: 3600.0005}\n",
     "d.yaml:2: dialogues.delay: the delay must be a number of seconds from 0 to 3600, as 0.25, "
     "not '3600.0005'"},
    {"a delay without its digits", "dialogues:\n  - {q: \"A?\", r: x, delay: 1.}\n",
     "d.yaml:2: dialogues.delay: the delay must be a number of seconds from 0 to 3600, as 0.25, "
     "not '1.'"},
    {"a block repeat past 16 MiB",
     "dialogues:\n  - {q: \"A?\", block: {repeat: abcd, count: 4194305}}\n",
     "d.yaml:2: dialogues.block: the block would hold more than 16777216 bytes"},
    {"a block repeat without its count", "dialogues:\n  - {q: \"A?\", block: {repeat: ab}}\n",
     "d.yaml:2: dialogues.block: a repeat needs its text, repeat, and its count"},
    {"a block repeat's count that is no number",
     "dialogues:\n  - {q: \"A?\", block: {repeat: ab, count: many}}\n",
     "d.yaml:2: dialogues.block: the count must be a whole number from 0 to 4294967295, not "
     "'many'"},
};

class BadDescription : public ::testing::TestWithParam<Bad> {};

// Matches the whole message, so a reworded error, or a key added to a "known:" list, has to be
// changed in bads as well.
TEST_P(BadDescription, NamesTheLineAndTheKey) {
    try {
        parsed(GetParam().text);
        // Reached only if the description was read without an error. An exception of another type
        // passes the handler below, and googletest reports it as a failure too.
        FAIL() << "accepted";
    } catch (const sim::YamlError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Descriptions, BadDescription, ::testing::ValuesIn(bads));

TEST(LoadDescription, ReadsADescriptionFile) {
    // The name differs from that of the bound test below, so the two can run at the same time
    // without overwriting each other's file.
    std::string path = ::testing::TempDir() + "description_test.yaml";
    // The stream is a temporary: it is destroyed at the end of this statement, which flushes and
    // closes the file. A named stream would have to be closed before load_description, or the text
    // could still sit in its buffer.
    std::ofstream(path) << "identity: \"Acme,SG-7,0042,2.1\\n\"\n"
                           "replies:\n"
                           "  \"SYST:ERR?\": \"0,\\\"No error\\\"\\n\"\n"
                           "faults: [ \"write-eio@3\" ]\n";
    // Starts from a default instrument and not from base(), so the replies and faults compared
    // below can only have come from the file.
    InstrumentConfig config = sim::load_description(path, InstrumentConfig{});
    ::unlink(path.c_str());
    EXPECT_EQ(config.identity, "Acme,SG-7,0042,2.1\n");
    EXPECT_EQ(config.replies, (sim::Replies{{"SYST:ERR?", "0,\"No error\"\n"}}));
    // The word in a description and the enumerator differ: write-eio is Kind::write_error.
    EXPECT_EQ(config.faults, (std::vector<Fault>{Fault{Kind::write_error, 3}}));
}

struct Unread {
    const char* shows;
    std::string path;
    // There is no line number here, unlike in Bad: these files fail while being fetched, before
    // there is any YAML to count lines in.
    std::string message; // after "PATH: "
};

void PrintTo(const Unread& row, std::ostream* os) {
    *os << row.shows;
}

class UnreadDescription : public ::testing::TestWithParam<Unread> {};

// The path is repeated in the message exactly as it was passed in, so the expected text is put
// together from the row's own path.
TEST_P(UnreadDescription, SaysWhy) {
    try {
        sim::load_description(GetParam().path, InstrumentConfig{});
        FAIL() << "loaded";
    } catch (const sim::YamlError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().path + ": " + GetParam().message);
    }
}

// /dev/zero never reports an end, so the loader has to stop by counting the bytes it reads. Its
// bound comes from sim::largest_yaml_file, so this row follows a change of the constant.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadDescription,
    ::testing::Values(Unread{"a file that is not there", "/nonexistent/d.yaml",
                             "cannot be read: No such file or directory"},
                      Unread{"a directory", ::testing::TempDir(), "cannot be read: Is a directory"},
                      Unread{"a file without end", "/dev/zero",
                             "holds more than " + std::to_string(sim::largest_yaml_file) +
                                 " bytes"}));

// A description of exactly `size` bytes: its identity fills it out.
std::string description_of_size(std::size_t size) {
    // This opening is 11 characters long, and the closing quote and newline add 2, so the identity
    // gets size - 13 letters. The size must be at least 13, or the unsigned subtraction wraps
    // round.
    std::string head = "identity: \"";
    return head + std::string(size - head.size() - 2, 'x') + "\"\n";
}

// Tries both sides of the limit: a file of exactly largest_yaml_file bytes loads, and one byte
// more is refused.
TEST(LoadDescription, ReadsAFileUpToTheBoundAndNotPast) {
    std::string path = ::testing::TempDir() + "description_test_bound.yaml";
    std::ofstream(path) << description_of_size(sim::largest_yaml_file);
    // The 13 bytes taken off are the key, the quotes and the newline around the identity.
    // Comparing the length shows that the file was read to its end and not cut at the bound.
    EXPECT_EQ(sim::load_description(path, InstrumentConfig{}).identity.size(),
              sim::largest_yaml_file - 13);
    // Opening an ofstream without a mode truncates the file, so the longer description replaces
    // the first one and is not appended to it.
    std::ofstream(path) << description_of_size(sim::largest_yaml_file + 1);
    EXPECT_THROW(sim::load_description(path, InstrumentConfig{}), sim::YamlError);
    ::unlink(path.c_str());
}

// The option that loads a description, as every program that serves an instrument
// has it: setwave-bench, and usbtmc-gadget on the USB transport.
// What the option that loads a description says of its value, as every program
// that serves an instrument has it: setwave-bench, and usbtmc-gadget on the USB
// transport.
std::optional<std::string> description_option(const std::string& value) {
    // The options reach this object through the reference the lambda returns, so it has to outlive
    // them; being declared first, it is destroyed last.
    InstrumentConfig config;
    std::vector<sim::Option> options = sim::instrument_options(
        1, sim::usb_transport, [&config](unsigned) -> InstrumentConfig& { return config; });
    auto option = std::find_if(options.begin(), options.end(),
                               [](const sim::Option& each) { return each.name == "instrument"; });
    // The option hands its error back as a value, where load_description throws. The text is the
    // same, path first, as the rows of UnreadDescription expect it.
    return option->apply(0, value);
}

TEST(DescriptionOption, RefusesAnEmptyNameAndSaysWhyAFileIsRefused) {
    EXPECT_EQ(description_option(""), "--instrument needs a file name, not an empty string");
    EXPECT_EQ(description_option("/nonexistent/d.yaml"),
              "/nonexistent/d.yaml: cannot be read: No such file or directory");
    // The bound is spelled out here, while the rows above use the constant, so a change of
    // sim::largest_yaml_file needs this number changed too.
    EXPECT_EQ(description_option("/dev/zero"), "/dev/zero: holds more than 16777216 bytes");
}

// Every byte value, the characters YAML readers treat as line breaks or marks, and
// bytes that are not UTF-8 (a lone continuation byte, an overlong form, a surrogate).
const std::string round_trip_texts[] = {
    "",
    sim::stock_instruments()[0].identity,
    "\0\x01\t\r\x1b\x7f \"\\'#:{}[],&*!|>%@`"s,
    "\xc2\x85\xe2\x80\xa8\xe2\x80\xa9\xef\xbb\xbf\xc2\xa0\xe2\x80\x90\xf0\x9f\x98\x80",
    "M,\xff\xfe\x80,1.0\n",
    "\x80",
    "\xc0\xaf",
    "\xed\xa0\x80",
    "\xf4\x90\x80\x80",
    "\xe2\x80",
    std::string(5000, 'x'),
};

class DescriptionYaml : public ::testing::TestWithParam<std::string> {};

// Writes an instrument out and reads it in again, with each text both as an identity and as a
// reply, since the two stand at different places in the YAML. The written form itself is not
// checked here, only that nothing is lost; it is shown whenever a comparison fails.
TEST_P(DescriptionYaml, ReadsBackAsTheSameInstrument) {
    InstrumentConfig config;
    config.identity = GetParam();
    config.replies["C1:BSWV?"] = GetParam();
    // One fault for each shape the notation has: a bare name, a name with both @ and =, and a name
    // with @ alone.
    config.faults = {Fault{Kind::absent}, Fault{Kind::short_write, 3, 7}, Fault{Kind::unplug, 2}};
    std::string yaml = sim::description_yaml(config);
    // Reading starts from an instrument named "stock" with no replies or faults, so anything the
    // writer left out would show up as a difference.
    InstrumentConfig read = sim::parse_description(sim::load_yaml_text(yaml, "written"), "written",
                                                   InstrumentConfig{"stock", {}, {}});
    EXPECT_EQ(read.identity, config.identity) << yaml;
    EXPECT_EQ(read.replies, config.replies) << yaml;
    EXPECT_EQ(read.faults, config.faults) << yaml;
}

INSTANTIATE_TEST_SUITE_P(Texts, DescriptionYaml, ::testing::ValuesIn(round_trip_texts));

// What a description adds to a stock instrument, written out, adds the same again.
TEST(DescriptionYaml, ReadsBackAcceptedHeadersAndCapabilities) {
    InstrumentConfig config{"I\n", {}, {}};
    config.accepts.push_back(sim::header_pattern("SYSTem:BEEPer[:IMMediate]"));
    // The other three bytes stay at their defaults, yet the expected YAML names all four: once one
    // capability differs, the whole set is written.
    config.capabilities.usb488_interface_capabilities = 0x04;
    std::string yaml = sim::description_yaml(config);
    // C1:BSWV comes first because it was accepted by default before the other pattern was pushed.
    // The capabilities are written in decimal, the only notation the reader takes: 0x04 is refused
    // in bads.
    EXPECT_EQ(yaml, "identity: \"I\\n\"\naccepts: [\"C1:BSWV\", \"SYSTem:BEEPer[:IMMediate]\"]\n"
                    "capabilities:\n  interface_capabilities: 4\n  device_capabilities: 1\n"
                    "  usb488_interface_capabilities: 4\n  usb488_device_capabilities: 7\n");
    // The default instrument already accepts C1:BSWV, which the YAML lists again. The lists can
    // only be equal if reading adds no pattern that is already there.
    InstrumentConfig read =
        sim::parse_description(sim::load_yaml_text(yaml, "written"), "written", InstrumentConfig{});
    EXPECT_EQ(read.accepts, config.accepts);
    EXPECT_EQ(read.capabilities, config.capabilities);
}

// The dialogues come back as they were: their patterns, their replies (a block's
// bytes as !!binary) and their delays to the millisecond.
TEST(DescriptionYaml, ReadsBackDialogues) {
    InstrumentConfig config{"I\n", {}, {}};
    // The delays cover more than a second, a few milliseconds and none. As the YAML holds seconds,
    // 7 ms has to be written with three decimals, 0.007, to come back unchanged. The block reply
    // is "#12", the two bytes ff and 00, and a newline.
    config.dialogues = {dialogue("[SENSe:]VOLTage?", "1.5\n", 1250),
                        dialogue("CURVe?", "#12\xff\0\n"s), dialogue("A?", "x", 7)};
    std::string yaml = sim::description_yaml(config);
    InstrumentConfig read =
        sim::parse_description(sim::load_yaml_text(yaml, "written"), "written", InstrumentConfig{});
    EXPECT_EQ(read.dialogues, config.dialogues) << yaml;
}

// A block as large as may be is read whole.
TEST(DescriptionYaml, BlockAtTheBoundIsReadWhole) {
    // 4194304 times the four bytes of abcd is 16777216, exactly the bound; the row in bads with a
    // count of 4194305 is the other side of it.
    InstrumentConfig config = sim::parse_description(
        sim::load_yaml_text("dialogues: [{q: \"A?\", block: {repeat: abcd, count: 4194304}}]\n",
                            "d"),
        "d", InstrumentConfig{});
    // An ASSERT and not an EXPECT: the lines below index the list, and must not run if it is
    // empty.
    ASSERT_EQ(config.dialogues.size(), 1u);
    EXPECT_EQ(config.dialogues[0].reply.substr(0, 10), "#816777216");
    // The reply is '#', the digit 8 and the eight digits of the length, 10 bytes in all, then 16
    // MiB of data and the closing newline: 16777227 bytes.
    EXPECT_EQ(config.dialogues[0].reply.size(), 10u + (16u << 20) + 1u);
}

TEST(DescriptionYaml, WritesTextAsTextAndOtherBytesAsBinary) {
    InstrumentConfig config{"A,B\n", {}, {}};
    // Only the identity is written, although a default instrument also has an accepted header and
    // capabilities: what equals the default is left out.
    EXPECT_EQ(sim::description_yaml(config), "identity: \"A,B\\n\"\n");
    config.identity = "\xff";
    // A single byte fills two base64 letters, and the group of four is completed with two = signs,
    // which the reader insists on.
    EXPECT_EQ(sim::description_yaml(config), "identity: !!binary \"/w==\"\n");
}

struct Utf8 {
    const char* shows;
    std::string bytes;
    bool text;
};

// The false rows are refused for different reasons. e0 80 af spells '/' in three bytes and c1 bf
// spells 7f in two, where one would do; ed a0 80 is U+D800, a surrogate; f4 90 80 80 is U+110000,
// one past the last code point, f4 8f bf bf. The last two rows lack a continuation byte, at the
// end of the text and before an ASCII character.
const Utf8 utf8s[] = {
    {"ASCII and NUL", "a\0b"s, true},
    {"two, three and four bytes", "\xc3\xbf\xe2\x80\x90\xf0\x9f\x98\x80", true},
    {"the last code point", "\xf4\x8f\xbf\xbf", true},
    {"a lone continuation byte", "\x80", false},
    {"an overlong form", "\xe0\x80\xaf", false},
    {"an overlong two-byte form", "\xc1\xbf", false},
    {"a surrogate", "\xed\xa0\x80", false},
    {"past the last code point", "\xf4\x90\x80\x80", false},
    {"a form cut short", "a\xe2\x80", false},
    {"a lead byte followed by ASCII", "\xc3(", false},
};

class Utf8Check : public ::testing::TestWithParam<Utf8> {};

// NUL counts as text, so the check has to go by the string's length and not stop at the first zero
// byte.
TEST_P(Utf8Check, TellsTextFromOtherBytes) {
    EXPECT_EQ(sim::is_utf8(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Bytes, Utf8Check, ::testing::ValuesIn(utf8s));

} // namespace
