// USBTMC's bulk messages as the instrument takes them off Bulk-OUT: whole messages
// in order, however the transfers split them, and bytes that start none dropped.
#include "usbtmc_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string message_out(std::uint8_t tag, const std::string& text) {
    std::string bytes{'\x01',
                      static_cast<char>(tag),
                      static_cast<char>(~tag & 0xff),
                      '\0',
                      static_cast<char>(text.size()),
                      '\0',
                      '\0',
                      '\0',
                      '\x01',
                      '\0',
                      '\0',
                      '\0'};
    bytes += text;
    bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
    return bytes;
}

struct Taking {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> payloads; // taken, in order
    std::size_t dropped;               // by the last piece
    std::size_t left;                  // bytes kept for the next piece
};

class TakeMessages : public ::testing::TestWithParam<Taking> {};

TEST_P(TakeMessages, TakesWholeMessagesAndDropsWhatStartsNone) {
    std::string received;
    std::vector<std::string> payloads;
    std::size_t dropped = 0;
    for (const std::string& piece : GetParam().pieces) {
        received += piece;
        dropped =
            sim::take_messages(received, [&](const sim::BulkHeader& header, std::string payload) {
                EXPECT_EQ(header.msg_id, sim::dev_dep_msg_out);
                payloads.push_back(std::move(payload));
            });
    }
    EXPECT_EQ(payloads, GetParam().payloads);
    EXPECT_EQ(dropped, GetParam().dropped);
    EXPECT_EQ(received.size(), GetParam().left);
}

const std::string idn = message_out(1, "*IDN?");
const std::string rst = message_out(2, "*RST");

// clang-format off
INSTANTIATE_TEST_SUITE_P(Pieces, TakeMessages, ::testing::Values(
    Taking{"one_whole", {idn}, {"*IDN?"}, 0, 0},
    Taking{"two_in_one_piece", {idn + rst}, {"*IDN?", "*RST"}, 0, 0},
    Taking{"split_in_the_header", {idn.substr(0, 5), idn.substr(5)}, {"*IDN?"}, 0, 0},
    Taking{"split_in_the_payload", {idn.substr(0, 14), idn.substr(14)}, {"*IDN?"}, 0, 0},
    Taking{"half_a_message_waits", {idn + rst.substr(0, 13)}, {"*IDN?"}, 0, 13},
    // The tag's inverse disagrees: no message starts here.
    Taking{"no_message", {std::string(12, '\x01')}, {}, 12, 0},
    Taking{"too_short_to_tell", {std::string(5, '\x01')}, {}, 0, 5}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
