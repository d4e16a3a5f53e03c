#pragma once

// An instrument, the driver's state for it and one open file description: what an
// ioctl on a node acts on, for the tests of the driver's emulation.
#include "ioctls.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace emulation_test {

class Node {
  public:
    explicit Node(sim::Capabilities capabilities = {},
                  sim::InstrumentConfig config = sim::stock_instruments()[0],
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
        : instrument_(std::move(config), true), device_(capabilities),
          description_(device_.open(timeout)), turn_(turn_taken_) {}

    // The call an ioctl makes on the description, in the instrument's turn; its
    // waits end with `stop` when that is not 0.
    sim::IoctlCall ioctl_call() { return ioctl_call(description_); }
    sim::IoctlCall ioctl_call(sim::Description& description) {
        return {instrument_, device_, pipe_, description, turn_, [this] { return stop; }};
    }
    // The ioctl's error, its argument `data` in and out.
    int call(unsigned int number, void* data = nullptr) { return call(description_, number, data); }
    int call(sim::Description& description, unsigned int number, void* data = nullptr) {
        sim::IoctlCall call = ioctl_call(description);
        return sim::serve_ioctl(call, number, data);
    }

    sim::Instrument& instrument() { return instrument_; }
    sim::DriverDevice& device() { return device_; }
    sim::ReplyPipe& pipe() { return pipe_; }
    sim::Description& description() { return description_; }
    sim::Turn& turn() { return turn_taken_; }
    int stop = 0;

  private:
    sim::Instrument instrument_;
    sim::DriverDevice device_;
    sim::ReplyPipe pipe_;
    sim::Description& description_;
    sim::Turn turn_taken_;
    std::unique_lock<sim::Turn> turn_;
};

} // namespace emulation_test
