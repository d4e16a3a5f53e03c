#include "class_requests.h"

#include <linux/usb/tmc.h>

namespace sim {

namespace {

using Split = ControlState::Split;
using Effect = ClassAnswer::Effect;

std::string bytes_of(std::initializer_list<std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string little_endian(std::uint32_t value) {
    return bytes_of({static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                     static_cast<std::uint8_t>(value >> 16),
                     static_cast<std::uint8_t>(value >> 24)});
}

ClassAnswer answer(std::string bytes, Effect effect = Effect::none) {
    ClassAnswer answer;
    answer.bytes = std::move(bytes);
    answer.effect = effect;
    return answer;
}

ClassAnswer stall() {
    ClassAnswer answer;
    answer.stalls = true;
    return answer;
}

// A CHECK_... that has no INITIATE_... of its kind to report on.
std::uint8_t without_its_split(const ControlState& state) {
    return state.split == Split::none ? USBTMC_STATUS_SPLIT_NOT_IN_PROGRESS
                                      : USBTMC_STATUS_SPLIT_IN_PROGRESS;
}

// INITIATE_ABORT_BULK_OUT and _IN alike: the transfer of the tag ends, and its CHECK
// reports the bytes it moved. A transfer of another tag, or one about to begin from
// bytes still queued on Bulk-OUT, is not the one asked for; with neither there is
// nothing to abort.
ClassAnswer initiate_abort(std::uint8_t tag, std::optional<BulkTransfer>& transfer, Split split,
                           Effect effect, ControlState& state) {
    if (state.split != Split::none) {
        return answer(bytes_of({USBTMC_STATUS_SPLIT_IN_PROGRESS, tag}));
    }
    if (transfer && transfer->tag == tag) {
        state.split = split;
        state.aborted_bytes = transfer->bytes;
        transfer.reset();
        return answer(bytes_of({USBTMC_STATUS_SUCCESS, tag}), effect);
    }
    if (transfer || state.bulk_out_queued) {
        return answer(
            bytes_of({USBTMC_STATUS_TRANSFER_NOT_IN_PROGRESS, transfer ? transfer->tag : tag}));
    }
    return answer(bytes_of({USBTMC_STATUS_FAILED, tag}));
}

ClassAnswer check_abort_bulk_out(ControlState& state) {
    if (state.split != Split::abort_bulk_out) {
        return answer(bytes_of({without_its_split(state), 0, 0, 0}) + little_endian(0));
    }
    state.split = Split::none;
    return answer(bytes_of({USBTMC_STATUS_SUCCESS, 0, 0, 0}) + little_endian(state.aborted_bytes));
}

// Pending while the Bulk-IN FIFO holds bytes, which the host must read first.
ClassAnswer check_abort_bulk_in(ControlState& state) {
    if (state.split != Split::abort_bulk_in) {
        return answer(bytes_of({without_its_split(state), 0, 0, 0}) + little_endian(0));
    }
    std::string sent = little_endian(state.aborted_bytes);
    if (state.bulk_in_queued) {
        return answer(bytes_of({USBTMC_STATUS_PENDING, 1, 0, 0}) + sent);
    }
    state.split = Split::none;
    return answer(bytes_of({USBTMC_STATUS_SUCCESS, 0, 0, 0}) + sent);
}

ClassAnswer initiate_clear(ControlState& state) {
    if (state.split != Split::none) {
        return answer(bytes_of({USBTMC_STATUS_SPLIT_IN_PROGRESS}));
    }
    state.split = Split::clear;
    state.bulk_out.reset();
    state.bulk_in.reset();
    return answer(bytes_of({USBTMC_STATUS_SUCCESS}), Effect::clear);
}

ClassAnswer check_clear(ControlState& state) {
    if (state.split != Split::clear) {
        return answer(bytes_of({without_its_split(state), 0}));
    }
    if (state.bulk_in_queued) {
        return answer(bytes_of({USBTMC_STATUS_PENDING, 1}));
    }
    state.split = Split::none;
    return answer(bytes_of({USBTMC_STATUS_SUCCESS, 0}));
}

// The tag is in the low 7 bits, 2 to 127 (1 is a service request's); the bits above
// are reserved. With an Interrupt-IN endpoint the status byte goes out there.
ClassAnswer read_status_byte(std::uint16_t value, StatusRegisters& status, ControlState& state) {
    std::uint8_t tag = value & 0x7f;
    if (value != tag || tag < 2) {
        return stall();
    }
    if (!state.interrupt_in) {
        return answer(bytes_of({USBTMC_STATUS_SUCCESS, tag, status.serial_poll()}));
    }
    if (state.interrupt_in_busy) {
        return answer(bytes_of({usb488_status_interrupt_in_busy, tag, 0}));
    }
    ClassAnswer read = answer(bytes_of({USBTMC_STATUS_SUCCESS, tag, 0}));
    read.notification = bytes_of({static_cast<std::uint8_t>(0x80 | tag), status.serial_poll()});
    state.interrupt_in_busy = true;
    return read;
}

// REN_CONTROL, GO_TO_LOCAL and LOCAL_LOCKOUT, where the interface has them; only
// REN_CONTROL takes a value, 1 to assert REN and 0 to release it.
ClassAnswer remote_local(std::uint8_t request, std::uint16_t value,
                         const Capabilities& capabilities) {
    std::uint16_t allowed = request == USBTMC488_REQUEST_REN_CONTROL ? 1 : 0;
    if ((capabilities.usb488_interface_capabilities & capability::remote_local) == 0 ||
        (value & ~allowed) != 0) {
        return stall();
    }
    return answer(bytes_of({USBTMC_STATUS_SUCCESS}));
}

} // namespace

ClassAnswer answer_class_request(std::uint8_t request, std::uint16_t value,
                                 const Capabilities& capabilities, StatusRegisters& status,
                                 ControlState& state) {
    std::uint8_t tag = static_cast<std::uint8_t>(value);
    switch (request) {
    case USBTMC_REQUEST_INITIATE_ABORT_BULK_OUT:
        return initiate_abort(tag, state.bulk_out, Split::abort_bulk_out, Effect::abort_bulk_out,
                              state);
    case USBTMC_REQUEST_CHECK_ABORT_BULK_OUT_STATUS:
        return check_abort_bulk_out(state);
    case USBTMC_REQUEST_INITIATE_ABORT_BULK_IN:
        return initiate_abort(tag, state.bulk_in, Split::abort_bulk_in, Effect::abort_bulk_in,
                              state);
    case USBTMC_REQUEST_CHECK_ABORT_BULK_IN_STATUS:
        return check_abort_bulk_in(state);
    case USBTMC_REQUEST_INITIATE_CLEAR:
        return initiate_clear(state);
    case USBTMC_REQUEST_CHECK_CLEAR_STATUS:
        return check_clear(state);
    case USBTMC_REQUEST_GET_CAPABILITIES:
        return answer(capabilities_response(capabilities));
    case USBTMC_REQUEST_INDICATOR_PULSE:
        if ((capabilities.interface_capabilities & capability::indicator_pulse) == 0) {
            return stall();
        }
        return answer(bytes_of({USBTMC_STATUS_SUCCESS}));
    case USBTMC488_REQUEST_READ_STATUS_BYTE:
        return read_status_byte(value, status, state);
    case USBTMC488_REQUEST_REN_CONTROL:
    case USBTMC488_REQUEST_GOTO_LOCAL:
    case USBTMC488_REQUEST_LOCAL_LOCKOUT:
        return remote_local(request, value, capabilities);
    default:
        return stall();
    }
}

std::string service_request_notification(std::uint8_t status_byte) {
    return bytes_of({0x81, status_byte});
}

} // namespace sim
