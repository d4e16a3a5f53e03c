#pragma once

#include <condition_variable>
#include <mutex>
#include <utility>

namespace sim {

// An instrument's turn: the driver serves one read, write or ioctl of an
// instrument at a time, waits included. Unlike a mutex, a turn taken on one
// thread may be given back on another, as a call that began on the loop of the
// file system ends on a thread that waited for its reply. Meets BasicLockable,
// for std::unique_lock.
class Turn {
  public:
    void lock() {
        std::unique_lock<std::mutex> guard(mutex_);
        given_back_.wait(guard, [this] { return !taken_; });
        taken_ = true;
    }

    bool try_lock() {
        std::lock_guard<std::mutex> guard(mutex_);
        return !std::exchange(taken_, true);
    }

    void unlock() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            taken_ = false;
        }
        given_back_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable given_back_;
    bool taken_ = false;
};

} // namespace sim
