/*
 * Keeps an instrument's status reporting: recorded events, queued errors, a waiting message and
 * the service request they lead to. The summary is worked out afresh from these whenever it is
 * asked for, while the request is remembered between calls. Each method that changes an input
 * therefore has to end with update, which compares the master summary with its last state.
 */
#include "status_registers.h"

namespace sim {

std::uint8_t event_of(const ScpiError& error) {
    // Integer division keeps the hundreds: -113 gives 1, a command error. Zero and positive codes
    // raise no event.
    switch (-error.code / 100) {
    case 1:
        return esr::command_error;
    case 2:
        return esr::execution_error;
    case 3:
        return esr::device_error;
    case 4:
        return esr::query_error;
    default:
        return 0;
    }
}

StatusRegisters::StatusRegisters() = default;

std::uint8_t StatusRegisters::summary() const {
    std::uint8_t byte = 0;
    byte |= errors_.empty() ? 0 : stb::error_available;
    byte |= message_available_ ? stb::message_available : 0;
    byte |= (events_ & event_enable_) != 0 ? stb::event_summary : 0;
    return byte;
}

bool StatusRegisters::master_summary() const {
    return (summary() & service_request_enable_) != 0;
}

void StatusRegisters::update() {
    bool summarised = master_summary();
    // A request starts only when the master summary goes from false to true. A further cause while
    // it is true adds none; it must fall first.
    if (summarised && !summarised_) {
        requesting_ = true;
        unannounced_ = true;
    } else if (!summarised) {
        requesting_ = false;
        unannounced_ = false;
    }
    summarised_ = summarised;
}

std::uint8_t StatusRegisters::status_byte() const {
    return summary() | (master_summary() ? stb::service_request : 0);
}

std::uint8_t StatusRegisters::serial_poll() {
    std::uint8_t byte = summary() | (requesting_ ? stb::service_request : 0);
    // summarised_ stays as it is, so a second poll does not show the request again while the same
    // cause lasts.
    requesting_ = false;
    unannounced_ = false;
    return byte;
}

std::optional<std::uint8_t> StatusRegisters::take_service_request() {
    if (!unannounced_) {
        return std::nullopt;
    }
    // requesting_ is left set, so a serial poll after the announcement still shows the request.
    unannounced_ = false;
    return summary() | stb::service_request;
}

std::uint8_t StatusRegisters::take_events() {
    std::uint8_t events = events_;
    events_ = 0;
    update();
    return events;
}

void StatusRegisters::raise(std::uint8_t events) {
    events_ |= events;
    update();
}

void StatusRegisters::set_event_enable(std::uint8_t mask) {
    event_enable_ = mask;
    // Enabling an event already recorded can start a request at once.
    update();
}

void StatusRegisters::set_service_request_enable(std::uint8_t mask) {
    // The request bit cannot be enabled as a cause of itself.
    service_request_enable_ = mask & ~stb::service_request;
    update();
}

void StatusRegisters::set_message_available(bool available) {
    message_available_ = available;
    update();
}

void StatusRegisters::report(const ScpiError& error) {
    // The error that push returns has its event recorded too.
    events_ |= event_of(error) | event_of(errors_.push(error));
    update();
}

ScpiError StatusRegisters::next_error() {
    ScpiError error = errors_.pop();
    update();
    return error;
}

void StatusRegisters::clear() {
    events_ = 0;
    errors_.clear();
    // Both enable masks and the waiting message survive, so the master summary may still be true
    // here.
    update();
}

} // namespace sim
