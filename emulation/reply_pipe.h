#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace sim {

// The bulk-in pipe from an instrument to the usbtmc driver, as the driver's reads
// see it. Each read(2) sends one request for a reply, which the instrument may
// answer, at once or late, then takes the first reply on the pipe that comes
// before the read's timeout: a reply to its own request is what it returns, one to
// another request (a late one, or one with a wrong tag) the driver rejects, and the
// read returns 0 bytes. A reply that has not come by the timeout stays on the pipe
// for the next read. Its user serves one read at a time, as the driver does.
class ReplyPipe {
  public:
    using Clock = std::chrono::steady_clock;

    // How the instrument answered a read's request.
    struct Answer {
        std::string bytes;
        std::chrono::milliseconds late{0};
        bool wrong_tag = false;
    };

    struct Received {
        enum class What { timed_out, reply, rejected } what;
        Clock::time_point at; // when the read returns
        std::string bytes;
    };

    // A read that starts at `now` and times out at `deadline`; `answer` is its
    // request's, if the instrument gave one.
    Received read(const std::optional<Answer>& answer, Clock::time_point now,
                  Clock::time_point deadline);
    // Whether a reply is on its way that no read has taken yet.
    bool in_flight() const { return !sent_.empty(); }
    // An abort of the pipe's transfers: what is on its way is dropped.
    void abort() { sent_.clear(); }

  private:
    struct Sent {
        Clock::time_point due;
        std::string bytes;
        std::size_t answers; // the request it answers; 0 for none
    };

    std::deque<Sent> sent_;
    std::size_t requests_ = 0;
};

} // namespace sim
