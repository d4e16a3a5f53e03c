#pragma once

#include <deque>
#include <mutex>
#include <utility>

#include <sys/types.h>

struct fuse_pollhandle;

namespace sim {

// The polls waiting on one instrument's descriptors. A service request or a failed
// write changes what a poll finds, and wakes them; the unplug wakes them for good,
// as the driver wakes its waiters on disconnect. Thread-safe.
//
// FUSE never says when a poll ends, so a handle is kept for each thread that
// polls: a thread waits in one poll(2), select(2) or epoll_wait(2) at a time,
// and waking any one file it waits on wakes the whole call, so its latest handle
// is the one that wakes it.
class PollWaiters {
  public:
    PollWaiters() = default;
    ~PollWaiters();
    PollWaiters(const PollWaiters&) = delete;
    PollWaiters& operator=(const PollWaiters&) = delete;

    // Keeps the handle of a poll that `thread` waits in, for the unplug, in place
    // of that thread's earlier one. Past the unplug it is let go at once: that
    // poll finds the instrument gone.
    void add(pid_t thread, fuse_pollhandle* waiter);
    // Wakes every poll waiting now, which then looks again.
    void notify_all();
    // Wakes every poll waiting now; later ones are not kept.
    void wake_all();

  private:
    std::mutex mutex_;
    std::deque<std::pair<pid_t, fuse_pollhandle*>> waiting_; // the longest kept first
    bool woken_ = false;
};

// How many threads' handles an instrument keeps; past that, the longest kept is
// let go, and its poll, if it still waits, sleeps out its timeout.
constexpr std::size_t most_kept_polls = 1024;

} // namespace sim
