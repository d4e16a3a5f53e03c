#include "raw_transfers.h"

#include <linux/usb/tmc.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace sim {

namespace {

using Clock = BulkWire::Clock;

constexpr unsigned most_buffers = 16;
// The instrument's Bulk-IN packets: a high-speed bulk endpoint's.
constexpr std::uint32_t packet_size = 512;
// How often a waiting read looks whether it must stop.
constexpr std::chrono::milliseconds stop_check{5};

std::uint32_t padded(std::size_t length) {
    return static_cast<std::uint32_t>((length + 3) / 4 * 4);
}

// Waits until a buffer has its piece or the description's timeout passes: 0,
// ETIMEDOUT, or the error `stop` gives.
int wait_for_piece(IoctlCall& call) {
    auto deadline = Clock::now() + call.description.timeout;
    for (;;) {
        receive_raw_pieces(call.device, call.description);
        if (!call.description.raw_received.empty()) {
            return 0;
        }
        if (int error = call.stop(); error != 0) {
            return error;
        }
        auto now = Clock::now();
        if (now >= deadline) {
            return ETIMEDOUT;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(stop_check, deadline - now));
    }
}

// Waits out the description's timeout, unless `stop` ends the wait first.
void wait_timeout(IoctlCall& call) {
    auto deadline = Clock::now() + call.description.timeout;
    while (Clock::now() < deadline && call.stop() == 0) {
        std::this_thread::sleep_for(stop_check);
    }
}

// The most a read takes: a synchronous one rounds a size past one buffer down to
// whole buffers, keeping the last byte's; one that ignores the trailer takes the
// padding an instrument adds to end on a short packet.
std::uint32_t read_limit(std::uint32_t size, std::uint32_t flags) {
    if ((flags & USBTMC_FLAG_IGNORE_TRAILER) != 0) {
        return size % packet_size == 0 ? size + packet_size - 1 : size;
    }
    if (size <= raw_buffer_size) {
        return size;
    }
    std::uint32_t past = size + 1 - raw_buffer_size;
    return static_cast<std::uint32_t>((past + raw_buffer_size - 1) / raw_buffer_size *
                                      raw_buffer_size);
}

// Submits the buffers a read of `limit` bytes needs besides those submitted.
void submit_buffers(Description& description, std::uint32_t limit) {
    unsigned wanted = static_cast<unsigned>((limit + raw_buffer_size - 1) / raw_buffer_size);
    unsigned more = wanted > description.raw_buffers ? wanted - description.raw_buffers : 0;
    description.raw_buffers = std::min(description.raw_buffers + more, most_buffers);
}

// Where a read that is over leaves the description: its buffers are killed and
// what they hold is dropped.
int end_read(Description& description, int result) {
    clean_up_raw_reads(description);
    return result;
}

} // namespace

int raw_write(IoctlCall& call, const std::string& bytes, std::uint32_t flags,
              std::uint32_t& transferred) {
    Description& description = call.description;
    bool async = (flags & USBTMC_FLAG_ASYNC) != 0;
    transferred = 0;
    if ((flags & USBTMC_FLAG_APPEND) != 0) {
        if (description.write_error != 0) {
            return -description.write_error;
        }
    } else {
        description.written = 0;
        description.write_error = 0;
    }
    std::uint32_t submitted = 0;
    for (std::size_t at = 0; at < bytes.size(); at += raw_buffer_size) {
        std::string part = bytes.substr(at, raw_buffer_size);
        int error = call.device.wire().send(call.instrument, part, Clock::now());
        submitted += static_cast<std::uint32_t>(part.size());
        if (error == ETIMEDOUT) {
            // The instrument never takes the buffer: an asynchronous write leaves it
            // on its way, a synchronous one waits out its timeout and kills it.
            if (async) {
                transferred = submitted;
                return 0;
            }
            wait_timeout(call);
            transferred = description.written;
            return -ETIMEDOUT;
        }
        if (error != 0) {
            description.write_error = error;
            break;
        }
        description.written += padded(part.size());
    }
    transferred = async ? submitted : description.written;
    return -description.write_error;
}

int raw_read(IoctlCall& call, std::uint32_t size, std::uint32_t flags, std::string& bytes) {
    Description& description = call.description;
    bool async = (flags & USBTMC_FLAG_ASYNC) != 0;
    std::uint32_t limit = read_limit(size, flags);
    std::uint32_t remaining = (flags & USBTMC_FLAG_IGNORE_TRAILER) != 0 ? size : limit;
    bytes.clear();
    if (description.raw_read_error != 0) {
        return end_read(description, -description.raw_read_error);
    }
    // An asynchronous read first submits its buffers and says to come back.
    bool again = async && description.raw_received.empty();
    if (!async) {
        description.raw_read_error = 0;
    }
    if (limit != 0) {
        submit_buffers(description, limit);
    }
    receive_raw_pieces(call.device, call.description);
    if (again) {
        return -EAGAIN;
    }
    while (limit > 0) {
        if (!async) {
            if (int error = wait_for_piece(call); error != 0) {
                return end_read(description, -error);
            }
        }
        if (description.raw_received.empty()) {
            return 0; // what had come is taken; the buffers stay submitted
        }
        BulkWire::Piece piece = std::move(description.raw_received.front());
        description.raw_received.pop_front();
        --description.raw_buffers;
        limit -= std::min<std::uint32_t>(limit, static_cast<std::uint32_t>(piece.bytes.size()));
        std::size_t part = std::min<std::size_t>(remaining, piece.bytes.size());
        bytes.append(piece.bytes, 0, part);
        remaining -= static_cast<std::uint32_t>(part);
        if (piece.error != 0) {
            return end_read(description, -piece.error);
        }
        if (piece.ends_transfer) {
            return end_read(description, 1);
        }
        if (!async && limit > raw_buffer_size * description.raw_buffers) {
            ++description.raw_buffers;
        }
        receive_raw_pieces(call.device, call.description);
    }
    return end_read(description, 0);
}

// The submitted buffers that the pieces on Bulk-IN have filled by now, in order.
void receive_raw_pieces(DriverDevice& device, Description& description) {
    while (description.raw_received.size() < description.raw_buffers) {
        std::optional<BulkWire::Piece> piece = device.wire().receive(raw_buffer_size, Clock::now());
        if (!piece) {
            return;
        }
        description.raw_received.push_back(std::move(*piece));
    }
}

void clean_up_raw_reads(Description& description) {
    description.raw_buffers = 0;
    description.raw_received.clear();
    description.raw_read_error = 0;
}

} // namespace sim
