#pragma once

#include "instrument.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace sim {

// An instrument's bulk endpoints as the wire carries them, for the driver's raw
// transfers (USBTMC_IOCTL_WRITE and USBTMC_IOCTL_READ), whose caller makes the
// USBTMC headers: what is sent on Bulk-OUT is taken up as USBTMC's messages, and
// each reply goes out on Bulk-IN as a DEV_DEP_MSG_IN transfer once it is due. Its
// user serves one call at a time.
class BulkWire {
  public:
    using Clock = std::chrono::steady_clock;

    // What one of the driver's buffers receives from Bulk-IN.
    struct Piece {
        std::string bytes;
        // Less than a buffer: the transfer has ended (a short packet).
        bool ends_transfer = false;
        int error = 0; // the endpoint halted instead: EPIPE
    };

    // Bytes sent on Bulk-OUT, at `now`; the instrument takes up each message they
    // complete. Returns 0, or the error the transfer ends with: ETIMEDOUT when the
    // instrument takes no more, ENODEV once it is unplugged.
    int send(Instrument& instrument, const std::string& bytes, Clock::time_point now);
    // The next piece of at most `buffer` bytes on Bulk-IN, if one is there by `now`.
    std::optional<Piece> receive(std::size_t buffer, Clock::time_point now);
    // A device clear: what was on its way is dropped, and so is a message half sent.
    void clear();
    // An abort of Bulk-IN drops what was on its way; one of Bulk-OUT, the message
    // half sent.
    void abort_in();
    void abort_out();

  private:
    struct Transfer {
        Clock::time_point due;
        std::string bytes; // what is left of it
        bool halts = false;
    };

    void answer(Instrument& instrument, std::uint8_t tag, std::size_t most,
                std::optional<char> term_char, Clock::time_point now);

    std::string received_; // Bulk-OUT bytes that are no whole message yet
    std::string message_;  // DEV_DEP_MSG_OUT payloads until one ends the message
    std::deque<Transfer> outgoing_;
};

} // namespace sim
