#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sim {

// The bulk message IDs this instrument takes part in.
constexpr std::uint8_t dev_dep_msg_out = 1;
constexpr std::uint8_t request_dev_dep_msg_in = 2;
constexpr std::uint8_t vendor_specific_out = 126;
constexpr std::uint8_t trigger = 128; // USB488's group execute trigger

constexpr std::size_t bulk_header_size = 12;

struct BulkHeader {
    std::uint8_t msg_id;
    std::uint8_t tag;
    std::uint32_t transfer_size;
    bool end_of_message;
    // REQUEST_DEV_DEP_MSG_IN's: the reply is to end at this character.
    std::optional<char> term_char;
};

// The header at the front of the bytes, once all of it has arrived; nothing when
// the bytes do not start with one (the tag and its inverse disagree).
std::optional<BulkHeader> parse_header(const std::string& bytes);

// How many bytes the message with this header takes on the wire, padding included.
std::size_t message_length(const BulkHeader& header);

// The bytes after the header that belong to the message.
std::string payload_of(const std::string& bytes, const BulkHeader& header);

// Takes the whole messages at the front of the Bulk-OUT bytes `received` off it,
// each given to `take` with its payload, in order, and drops what can start no
// message. Returns how many bytes it dropped.
std::size_t take_messages(std::string& received,
                          const std::function<void(const BulkHeader&, std::string)>& take);

// DEV_DEP_MSG_IN answering the request with this tag; `attributes` is its
// bmTransferAttributes.
std::string reply_message(std::uint8_t tag, const std::string& payload, std::uint8_t attributes);

} // namespace sim
