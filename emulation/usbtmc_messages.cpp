#include "usbtmc_messages.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

// dummy_udc completes an IN transfer of a packet or less at once, before the host
// has asked for it; a longer one waits for the host. The driver ignores bytes past
// the payload it was told of, and the bench pads its raw replies alike, so that
// raw reads give the same bytes through either.
constexpr std::size_t shortest_reply = 68;

std::size_t padded(std::size_t length) {
    return (length + 3) / 4 * 4;
}

void put_le32(std::string& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes += static_cast<char>((value >> shift) & 0xff);
    }
}

std::uint8_t byte_at(const std::string& bytes, std::size_t index) {
    return static_cast<std::uint8_t>(bytes[index]);
}

} // namespace

std::optional<BulkHeader> parse_header(const std::string& bytes) {
    if (bytes.size() < bulk_header_size ||
        static_cast<std::uint8_t>(~byte_at(bytes, 1)) != byte_at(bytes, 2)) {
        return std::nullopt;
    }
    BulkHeader header{byte_at(bytes, 0), byte_at(bytes, 1), 0, (byte_at(bytes, 8) & 1) != 0,
                      std::nullopt};
    for (std::size_t i = 0; i < 4; ++i) {
        header.transfer_size |= static_cast<std::uint32_t>(byte_at(bytes, 4 + i)) << (8 * i);
    }
    constexpr std::uint8_t term_char_enabled = 0x02;
    if (header.msg_id == request_dev_dep_msg_in && (byte_at(bytes, 8) & term_char_enabled) != 0) {
        header.term_char = bytes[9];
    }
    return header;
}

std::size_t message_length(const BulkHeader& header) {
    // A request for a reply carries no payload: its size is the reply's limit. A
    // trigger is its header alone.
    if (header.msg_id == request_dev_dep_msg_in || header.msg_id == trigger) {
        return bulk_header_size;
    }
    return bulk_header_size + padded(header.transfer_size);
}

std::string payload_of(const std::string& bytes, const BulkHeader& header) {
    return bytes.substr(bulk_header_size, header.transfer_size);
}

std::size_t take_messages(std::string& received,
                          const std::function<void(const BulkHeader&, std::string)>& take) {
    while (std::optional<BulkHeader> header = parse_header(received)) {
        std::size_t length = message_length(*header);
        if (received.size() < length) {
            return 0;
        }
        std::string payload = payload_of(received, *header);
        received.erase(0, length);
        take(*header, std::move(payload));
    }
    if (received.size() < bulk_header_size) {
        return 0;
    }
    std::size_t dropped = received.size();
    received.clear();
    return dropped;
}

std::string reply_message(std::uint8_t tag, const std::string& payload, std::uint8_t attributes) {
    std::string bytes;
    bytes += static_cast<char>(request_dev_dep_msg_in);
    bytes += static_cast<char>(tag);
    bytes += static_cast<char>(~tag & 0xff);
    bytes += '\0';
    put_le32(bytes, static_cast<std::uint32_t>(payload.size()));
    bytes += static_cast<char>(attributes);
    bytes.append(3, '\0');
    bytes += payload;
    bytes.resize(std::max(padded(bytes.size()), shortest_reply), '\0');
    return bytes;
}

} // namespace sim
