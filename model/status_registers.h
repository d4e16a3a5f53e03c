#pragma once

// The status an IEEE 488.2 instrument reports: its status byte, its standard event
// status register (ESR) with its enable, its service request enable and its error queue.
#include "error_queue.h"

#include <cstdint>
#include <optional>

namespace sim {

// The bits of the status byte.
namespace stb {
constexpr std::uint8_t error_available = 0x04;   // EAV: the error queue holds an error
constexpr std::uint8_t message_available = 0x10; // MAV: a reply waits to be read
constexpr std::uint8_t event_summary = 0x20;     // ESB: an enabled event has happened
constexpr std::uint8_t service_request = 0x40;   // MSS for *STB?, RQS for a serial poll
} // namespace stb

// The bits of the standard event status register.
namespace esr {
constexpr std::uint8_t operation_complete = 0x01; // OPC
constexpr std::uint8_t request_control = 0x02;    // RQC
constexpr std::uint8_t query_error = 0x04;        // QYE
constexpr std::uint8_t device_error = 0x08;       // DDE
constexpr std::uint8_t execution_error = 0x10;    // EXE
constexpr std::uint8_t command_error = 0x20;      // CME
constexpr std::uint8_t user_request = 0x40;       // URQ
constexpr std::uint8_t power_on = 0x80;           // PON
} // namespace esr

// The event an error's class sets: CME, EXE, DDE or QYE; none for other codes.
std::uint8_t event_of(const ScpiError& error);

// A service request is made when the master summary (the status byte masked by the
// service request enable) turns from nothing to something. It stands (RQS) until a
// serial poll reads it, or until the summary that made it is gone.
class StatusRegisters {
  public:
    // As at power-on: PON set, nothing enabled.
    StatusRegisters();

    // *STB?: bit 6 is MSS, and reading changes nothing.
    std::uint8_t status_byte() const;
    // A serial poll (READ_STATUS_BYTE): bit 6 is RQS, which the poll clears.
    std::uint8_t serial_poll();
    // The status byte of a service request made since the last one taken, for the
    // notification that announces it; a request a serial poll has read is not announced.
    std::optional<std::uint8_t> take_service_request();

    // *ESR?: the events, cleared by reading them.
    std::uint8_t take_events();
    void raise(std::uint8_t events);
    std::uint8_t event_enable() const { return event_enable_; }
    void set_event_enable(std::uint8_t mask);
    std::uint8_t service_request_enable() const { return service_request_enable_; }
    // Bit 6 cannot be enabled: it is the summary itself.
    void set_service_request_enable(std::uint8_t mask);

    void set_message_available(bool available);
    // Queues the error and raises the event of its class.
    void report(const ScpiError& error);
    // SYSTem:ERRor?: the oldest error, or "No error".
    ScpiError next_error();

    // *CLS: the events and the error queue emptied, the enables and MAV kept.
    void clear();

  private:
    std::uint8_t summary() const;
    bool master_summary() const;
    // Makes a service request if the master summary has just turned on, withdraws
    // it if the summary has gone.
    void update();

    ErrorQueue errors_;
    std::uint8_t events_ = esr::power_on;
    std::uint8_t event_enable_ = 0;
    std::uint8_t service_request_enable_ = 0;
    bool message_available_ = false;
    bool summarised_ = false; // the master summary as update() last saw it
    bool requesting_ = false; // RQS
    bool unannounced_ = false;
};

} // namespace sim
