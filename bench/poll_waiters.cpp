#include "poll_waiters.h"

#include <fuse.h>

namespace sim {

namespace {

void wake(fuse_pollhandle* waiter) {
    fuse_notify_poll(waiter);
    fuse_pollhandle_destroy(waiter);
}

} // namespace

PollWaiters::~PollWaiters() {
    for (fuse_pollhandle* waiter : waiting_) {
        fuse_pollhandle_destroy(waiter);
    }
}

void PollWaiters::add(fuse_pollhandle* waiter) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (woken_) {
        fuse_pollhandle_destroy(waiter);
        return;
    }
    if (waiting_.size() == most_kept_polls) {
        wake(waiting_.front());
        waiting_.pop_front();
    }
    waiting_.push_back(waiter);
}

void PollWaiters::wake_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    for (fuse_pollhandle* waiter : waiting_) {
        wake(waiter);
    }
    waiting_.clear();
}

} // namespace sim
