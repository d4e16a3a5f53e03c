/*
 * Keeps one locked queue of calls and starts threads for it on demand; after join() sets the
 * ending flag, the threads still drain the queue before they return.
 */
#include "workers.h"

#include <utility>

namespace sim {

Workers::~Workers() {
    join();
}

void Workers::run(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(std::move(call));
    // A notified thread counts as free until it wakes, so free threads are weighed against all
    // queued calls: one free and two waiting starts another.
    if (free_ < waiting_.size() && threads_.size() < most_) {
        threads_.emplace_back([this] { serve(); });
        return;
    }
    changed_.notify_one();
}

void Workers::join() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
    threads_.clear();
}

void Workers::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++free_;
        changed_.wait(lock, [this] { return !waiting_.empty() || ending_; });
        --free_;
        if (waiting_.empty()) {
            return;
        }
        std::function<void()> call = std::move(waiting_.front());
        waiting_.pop_front();
        // Unlocked during the call, so that run() and the other threads can go on.
        lock.unlock();
        call();
        lock.lock();
    }
}

} // namespace sim
