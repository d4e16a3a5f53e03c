/*
 * Owns the poll handles given to it and destroys each one once: when replaced, pushed out, woken
 * for good, refused or left at destruction.
 */
#include "poll_waiters.h"

#include <fuse_lowlevel.h>

#include <algorithm>

namespace sim {

PollWaiters::~PollWaiters() {
    for (const auto& [thread, waiter] : waiting_) {
        fuse_pollhandle_destroy(waiter);
    }
}

void PollWaiters::add(pid_t thread, fuse_pollhandle* waiter) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Read under the lock that wake_all holds while setting it, so no handle is added after the
    // last wake.
    if (woken_) {
        fuse_pollhandle_destroy(waiter);
        return;
    }
    auto earlier = std::find_if(waiting_.begin(), waiting_.end(),
                                [thread](const auto& kept) { return kept.first == thread; });
    // With 1024 kept, only a new thread pushes out the front; a known one replaces its own.
    if (earlier == waiting_.end() && waiting_.size() == most_kept_polls) {
        earlier = waiting_.begin();
    }
    if (earlier != waiting_.end()) {
        fuse_pollhandle_destroy(earlier->second);
        waiting_.erase(earlier);
    }
    waiting_.emplace_back(thread, waiter);
}

void PollWaiters::notify_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Handles stay kept here, so a later call can notify them again.
    for (const auto& [thread, waiter] : waiting_) {
        fuse_lowlevel_notify_poll(waiter);
    }
}

void PollWaiters::wake_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    for (const auto& [thread, waiter] : waiting_) {
        fuse_lowlevel_notify_poll(waiter);
        fuse_pollhandle_destroy(waiter);
    }
    // Without this the destructor would destroy the same handles twice.
    waiting_.clear();
}

} // namespace sim
