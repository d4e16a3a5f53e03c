/*
 * Turns raw Bulk-OUT bytes into calls on the instrument and queues its replies for Bulk-IN, each
 * with the time it is due. A request for input reads the instrument at once through answer();
 * receive() later hands the queued reply out in pieces no larger than the caller's buffer.
 * Incomplete messages and untaken replies stay here between calls until they are completed, taken
 * or aborted.
 */
#include "bulk_wire.h"

#include "usbtmc_messages.h"

#include <cerrno>

namespace sim {

int BulkWire::send(Instrument& instrument, const std::string& bytes, Clock::time_point now) {
    if (instrument.unplugged()) {
        return ENODEV;
    }
    received_ += bytes;
    int error = 0;
    take_messages(received_, [&](const BulkHeader& header, std::string payload) {
        if (header.msg_id == request_dev_dep_msg_in) {
            answer(instrument, header.tag, header.transfer_size, header.term_char, now);
        } else if (header.msg_id == dev_dep_msg_out) {
            message_ += payload;
            if (header.end_of_message) {
                WriteOutcome outcome = instrument.write(message_);
                message_.clear();
                // The first error is kept, while later messages in the same bytes are still taken
                // up.
                error = error != 0 ? error : outcome.error;
            }
        } else if (header.msg_id == trigger) {
            instrument.trigger();
        }
    });
    return error;
}

void BulkWire::answer(Instrument& instrument, std::uint8_t tag, std::size_t most,
                      std::optional<char> term_char, Clock::time_point now) {
    Instrument::ReadOutcome piece = instrument.read(most, term_char);
    if (piece.halts) {
        outgoing_.push_back({now, "", true});
        return;
    }
    if (!piece.bytes) {
        return;
    }
    // The cast wraps the wrong tag to eight bits: 7 goes out as 8, 255 as 0.
    std::uint8_t sent_tag = piece.wrong_tag ? static_cast<std::uint8_t>(tag + 1) : tag;
    outgoing_.push_back({now + piece.late, reply_message(sent_tag, *piece.bytes,
                                                         transfer_attributes(piece, term_char))});
}

std::optional<BulkWire::Piece> BulkWire::receive(std::size_t buffer, Clock::time_point now) {
    // Only the front is looked at, so a late reply holds back those queued behind it.
    if (outgoing_.empty() || outgoing_.front().due > now) {
        return std::nullopt;
    }
    Transfer& transfer = outgoing_.front();
    if (transfer.halts) {
        outgoing_.pop_front();
        return Piece{"", true, EPIPE};
    }
    // With 100 bytes left and a buffer of 64, one call gives 64 and the next gives 36 and ends the
    // transfer.
    Piece piece{transfer.bytes.substr(0, buffer), false, 0};
    transfer.bytes.erase(0, piece.bytes.size());
    // A transfer that fills the buffer exactly ends with a packet of no bytes.
    piece.ends_transfer = piece.bytes.size() < buffer;
    if (piece.ends_transfer) {
        outgoing_.pop_front();
    }
    return piece;
}

void BulkWire::clear() {
    abort_in();
    abort_out();
}

void BulkWire::abort_in() {
    outgoing_.clear();
}

void BulkWire::abort_out() {
    received_.clear();
    message_.clear();
}

} // namespace sim
