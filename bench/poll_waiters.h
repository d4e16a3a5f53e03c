#pragma once

#include <deque>
#include <mutex>

struct fuse_pollhandle;

namespace sim {

// The polls waiting on one instrument's descriptors. Only its unplug changes what
// a poll finds, and it wakes them all, as the driver wakes its waiters on
// disconnect. Thread-safe.
class PollWaiters {
  public:
    PollWaiters() = default;
    ~PollWaiters();
    PollWaiters(const PollWaiters&) = delete;
    PollWaiters& operator=(const PollWaiters&) = delete;

    // Keeps a waiting poll's handle for the unplug. Past the unplug it is let go
    // at once: that poll finds the instrument gone.
    void add(fuse_pollhandle* waiter);
    // Wakes every poll waiting now; later ones are not kept.
    void wake_all();

  private:
    std::mutex mutex_;
    std::deque<fuse_pollhandle*> waiting_;
    bool woken_ = false;
};

// How many handles an instrument keeps. FUSE never says when a poll ends, so
// once this many are kept the one kept longest is woken and let go: a poll that
// still waits then polls again and is kept anew.
constexpr std::size_t most_kept_polls = 1024;

} // namespace sim
