#pragma once

// The answers to USBTMC's and USB488's class requests on the control endpoint, one
// table for every transport: what the instrument answers to a request depends on the
// request, its wValue, the transfers under way and the split transaction (an
// INITIATE_... and the CHECK_... requests that follow it) in progress.
#include "capabilities.h"
#include "status_registers.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

// USB488's status for a READ_STATUS_BYTE that finds the interrupt endpoint still
// holding the last status byte.
constexpr std::uint8_t usb488_status_interrupt_in_busy = 0x20;

// A bulk transfer under way: its bTag and the bytes of it moved so far.
struct BulkTransfer {
    std::uint8_t tag;
    std::uint32_t bytes = 0;
};

struct ControlState {
    // What the transport knows of its pipes, kept up to date by it.
    std::optional<BulkTransfer> bulk_out; // a DEV_DEP_MSG_OUT not yet received whole
    std::optional<BulkTransfer> bulk_in;  // a REQUEST_DEV_DEP_MSG_IN not yet answered whole
    bool bulk_out_queued = false;         // bytes on Bulk-OUT not yet taken up as a transfer
    bool bulk_in_queued = false;          // bytes in the Bulk-IN FIFO the host has not read
    bool interrupt_in = false;            // the interface has an Interrupt-IN endpoint
    bool interrupt_in_busy = false;       // a notification waits there, unread

    // The split transaction in progress, kept by the table.
    enum class Split { none, clear, abort_bulk_out, abort_bulk_in };
    Split split = Split::none;
    std::uint32_t aborted_bytes = 0; // of the transfer an abort ended, for its CHECK
};

struct ClassAnswer {
    bool stalls = false; // refused: the control endpoint stalls
    std::string bytes;   // the data stage, its USBTMC_status first
    // What goes out on the Interrupt-IN endpoint: READ_STATUS_BYTE's status byte.
    std::optional<std::string> notification;
    // What the instrument must do besides: an INITIATE that succeeded.
    enum class Effect { none, clear, abort_bulk_out, abort_bulk_in };
    Effect effect = Effect::none;
};

// The answer to a class request. READ_STATUS_BYTE is the instrument's serial poll.
// The transport cuts the bytes to the request's wLength.
ClassAnswer answer_class_request(std::uint8_t request, std::uint16_t value,
                                 const Capabilities& capabilities, StatusRegisters& status,
                                 ControlState& state);

// What the Interrupt-IN endpoint sends when a service request is made.
std::string service_request_notification(std::uint8_t status_byte);

} // namespace sim
