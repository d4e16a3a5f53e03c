// The simulated instrument as any transport sees it: messages in, replies out.
#include "bytes.h"
#include "instrument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The messages go in order, and what can be read after the last one is compared. pending tells an
// absent reply from an empty one, since both leave the collected text empty.
struct Exchange {
    const char* name;
    std::vector<std::string> messages;
    std::string reply; // what reads of 4 bytes then return, piece by piece
    bool pending;      // whether a reply was pending at all
};

class InstrumentReplies : public ::testing::TestWithParam<Exchange> {};

void PrintTo(const Exchange& e, std::ostream* os) {
    *os << e.name;
}

// Reads of 4 bytes are shorter than either configured reply, so a reply has to survive being
// fetched in parts: the 18 bytes of the identity take at least five reads.
TEST_P(InstrumentReplies, FollowTheLastMessage) {
    sim::InstrumentConfig config;
    config.identity = "M,AKIP-3409-4,S,V\n";
    config.replies["C1:BSWV?"] = "C1:BSWV WVTP,SINE\n";
    sim::Instrument instrument(config);
    for (const std::string& message : GetParam().messages) {
        ASSERT_EQ(instrument.write(message).taken, message.size());
    }
    std::string reply;
    sim::Instrument::ReadOutcome piece = instrument.read(4);
    EXPECT_EQ(piece.bytes.has_value(), GetParam().pending);
    for (; piece.bytes; piece = instrument.read(4)) {
        EXPECT_LE(piece.bytes->size(), 4u);
        reply += *piece.bytes;
        // An empty piece still counts as a value, so without this break an instrument that kept
        // giving empty pieces would hold the loop forever.
        if (piece.bytes->empty()) {
            break;
        }
    }
    EXPECT_EQ(reply, GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, InstrumentReplies,
    ::testing::Values(
        Exchange{"identity", {"*IDN?"}, "M,AKIP-3409-4,S,V\n", true},
        Exchange{"identity_with_terminator", {"*IDN?\n"}, "M,AKIP-3409-4,S,V\n", true},
        Exchange{"given_reply", {"C1:BSWV?"}, "C1:BSWV WVTP,SINE\n", true},
        Exchange{"unknown_query_gets_none", {"*OPC?"}, "", false},
        Exchange{"command_gets_none", {"C1:BSWV WVTP,SINE"}, "", false},
        Exchange{"new_message_discards_unread_reply", {"*IDN?", "*RST"}, "", false},
        Exchange{"later_query_replaces_reply", {"*IDN?", "C1:BSWV?"}, "C1:BSWV WVTP,SINE\n", true},
        Exchange{"truncated_query_is_not_one", {"*ID"}, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The identity query comes after the setting to show that a later, unrelated message leaves the
// waveform alone.
TEST(Instrument, KeepsTheWaveformItWasSetTo) {
    sim::Instrument instrument({});
    instrument.write("C1:BSWV WVTP,RAMP");
    instrument.write("*IDN?");
    EXPECT_EQ(instrument.waveform(), "RAMP");
}

TEST(Instrument, GoneAfterUnplugForOpenAndForDescriptorsAlreadyOpen) {
    sim::InstrumentConfig config;
    // The 2 puts the unplug at the second open: the first succeeds, the second finds no node, and
    // from then on writes and reads fail too.
    config.faults = {{sim::Fault::Kind::unplug, 2}};
    sim::Instrument instrument(config);
    EXPECT_EQ(instrument.open(sim::Access::read_write, false), 0);
    // open() gives the error negated, while the outcomes of write() and read() below hold it as a
    // positive number.
    EXPECT_EQ(instrument.open(sim::Access::read_only, false), -ENOENT);
    EXPECT_EQ(instrument.write("*IDN?").error, ENODEV);
    EXPECT_EQ(instrument.read(10).error, ENODEV);
    // Neither the refused open nor the failed read leaves a line in the transcript; the failed
    // write does.
    EXPECT_EQ(instrument.transcript(), "open read-write\nwrite failed (ENODEV) \"*IDN?\"\n");
}

TEST(Bytes, QuotedTextReadsBackExactly) {
    std::string all;
    for (int c = 0; c < 256; ++c) {
        all += static_cast<char>(c);
    }
    std::string quoted = sim::quote(all);
    // This must stop the test when it fails: with fewer than two characters, the size less the two
    // quotes below would wrap round.
    ASSERT_GE(quoted.size(), 2u);
    EXPECT_EQ(quoted.find('\n'), std::string::npos);
    EXPECT_EQ(sim::unescape(quoted.substr(1, quoted.size() - 2)), all);
}

TEST(Bytes, MalformedEscapesAreRejected) {
    // In turn: a backslash with nothing after it, an unknown escape letter, a hex escape one digit
    // short, and one whose first digit is not hex.
    for (const char* text : {"\\", "\\q", "\\x4", "\\xg0"}) {
        EXPECT_EQ(sim::unescape(text), std::nullopt) << text;
    }
}

} // namespace
