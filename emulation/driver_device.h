#pragma once

#include "bulk_wire.h"
#include "capabilities.h"
#include "class_requests.h"
#include "description.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>

namespace sim {

// The driver's state for one instrument: its open file descriptions, the service
// requests the instrument has notified, and the message its writes without the
// end-of-message bit are assembling on the instrument. Thread-safe.
class DriverDevice {
  public:
    explicit DriverDevice(Capabilities capabilities) : capabilities_(capabilities) {}

    const Capabilities& capabilities() const { return capabilities_; }
    // What the instrument's control endpoint knows of the transfers under way;
    // used in the instrument's turn.
    ControlState& control_state() { return control_; }
    // The bulk endpoints as raw transfers find them; used in the instrument's turn.
    BulkWire& wire() { return wire_; }

    // A new description, its timeout `timeout`; it stays until released.
    Description& open(std::chrono::milliseconds timeout);
    // close(2) of one of the description's descriptors: its waits end, and its
    // last write's result is forgotten.
    void flush(Description& description);
    void release(Description& description);
    // `wake` is called once a service request makes the description's poll(2) change.
    void watch(Description& description, std::function<void()> wake);

    // The instrument's SRQ notification: every description open now has it.
    void notify_service_request(std::uint8_t status_byte);
    bool service_requested(const Description& description) const;
    // The status byte of the description's service request, taken; none if it has none.
    std::optional<std::uint8_t> take_service_request(Description& description);
    // Waits until the description has a service request, or `timeout` passes; 0,
    // or the error the wait ends with: ETIMEDOUT, ENODEV once a descriptor of it is
    // closed, or the error `stop` gives (checked every few milliseconds) when not 0.
    int wait_service_request(Description& description, std::chrono::milliseconds timeout,
                             const std::function<int()>& stop);

    // A write's transfer: the whole message, once a transfer with the
    // end-of-message bit ends it.
    std::optional<std::string> transfer(const std::string& bytes, bool end_of_message);
    // How much of the message being assembled the instrument holds.
    std::size_t assembling() const;
    // The instrument drops the message being assembled, as a device clear does.
    void discard_assembling();

  private:
    const Capabilities capabilities_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Description> descriptions_;
    std::string assembling_;
    // Each write's and read's transfer is over when its call returns; the
    // notifications of the Interrupt-IN endpoint are taken at once.
    BulkWire wire_;
    ControlState control_ = [] {
        ControlState state;
        state.interrupt_in = true;
        return state;
    }();
};

} // namespace sim
