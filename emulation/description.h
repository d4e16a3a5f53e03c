#pragma once

#include "bulk_wire.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>

namespace sim {

// What the driver keeps for each open file description: its ioctls set it, its
// duplicates share it, and no other description sees it.
struct Description {
    explicit Description(std::chrono::milliseconds timeout) : timeout(timeout) {}

    std::chrono::milliseconds timeout; // each read's, write's and trigger's
    bool end_of_message = true;        // each write ends a message
    std::uint8_t term_char = '\n';
    bool term_char_enabled = false; // a reply's transfer ends at the term char
    bool auto_abort = false;        // a failed transfer is aborted
    // bmTransferAttributes of the last reply read: end of message, ended at the term char.
    std::uint8_t transfer_attributes = 0;
    // The last write's transfer: what the bus took of it, header and padding
    // included, and the error it ended with.
    std::uint32_t written = 0;
    int write_error = 0;

    // The raw reads' buffers (USBTMC_IOCTL_READ): how many are submitted to Bulk-IN,
    // those that have received their piece, in order, and the first error.
    unsigned raw_buffers = 0;
    std::deque<BulkWire::Piece> raw_received;
    int raw_read_error = 0;

    // Guarded by the device's lock, since service requests arrive between calls.
    bool service_requested = false; // since the status byte was last taken here
    std::uint8_t service_request_byte = 0;
    bool closing = false;            // one of its descriptors has been closed
    std::function<void()> wake_poll; // tells a waiting poll(2) to look again
};

} // namespace sim
