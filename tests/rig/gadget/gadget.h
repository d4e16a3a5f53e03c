#pragma once

#include "class_requests.h"
#include "instrument.h"

#include <linux/usb/ch9.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace rig {

// One simulated instrument as a USB function behind a FunctionFS mount: USBTMC
// bulk messages reach the instrument model, its replies go back to the host, the
// class requests on the control endpoint are answered from the model's table, and
// its notifications (the status byte, a service request) go out on the interrupt
// endpoint.
class Gadget {
  public:
    // Writes the descriptors; fails (and exits) when FunctionFS refuses them. With
    // an empty transcript path no transcript is kept.
    Gadget(const std::string& functionfs, sim::Instrument& instrument, std::string transcript);

    // Serves the host until it unbinds the gadget, then leaves the transcript saved.
    void run();

  private:
    void serve_bulk();
    void take(const std::string& piece);
    void answer(std::uint8_t tag, std::size_t most, std::optional<char> term_char);
    void send_replies();
    void send(const std::string& reply, bool unplugs);
    void stop_bulk();
    void handle_setup(const usb_ctrlrequest& setup);
    void answer_class_request(const usb_ctrlrequest& setup);
    void take_effect(const sim::ClassAnswer& answer);
    void note_bulk_in();
    void announce_service_request();
    void notify(std::string notification);
    void send_notifications();
    void save_transcript();

    sim::Instrument& instrument_;
    const std::string transcript_;
    int ep0_;
    int bulk_out_ = -1;
    int bulk_in_ = -1;
    int interrupt_in_ = -1;
    std::thread bulk_;
    std::atomic<bool> unbound_{false};
    // The model, the transcript file, the pipes' state and what waits to go out,
    // against the unbind and the control endpoint's requests.
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool bulk_stopped_ = false;
    std::string received_;
    std::string message_; // the writes without the end-of-message bit so far
    sim::ControlState control_;
    // Replies waiting to go to the host, in order, each at its time: a late one
    // holds back the rest, and the host's messages are taken meanwhile.
    struct Outgoing {
        std::chrono::steady_clock::time_point due;
        std::uint8_t tag;
        std::string bytes;
        bool unplugs;
    };
    std::deque<Outgoing> outgoing_;
    std::optional<std::uint8_t> sending_; // the tag of the reply going out now
    std::condition_variable queued_;
    std::thread sender_;
    // Notifications waiting for the interrupt endpoint, in order.
    std::deque<std::string> notifications_;
    std::condition_variable notified_;
    std::thread interrupt_;
};

} // namespace rig
