#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

// The threads that serve the calls which wait: for their turn, for a reply that
// comes late, for a timeout or a service request. The file system's loop hands
// them over and goes on, so that a waiting call holds up no other. A thread is
// started when a call finds none free, up to `most`; past that, calls queue
// until one is.
class Workers {
  public:
    explicit Workers(unsigned most) : most_(most) {}
    // Waits until every call handed over has ended.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void run(std::function<void()> call);
    // Waits until every call handed over has ended, and the threads with them;
    // no call may be handed over after.
    void join();

  private:
    void serve();

    const unsigned most_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> waiting_;
    std::vector<std::thread> threads_;
    unsigned free_ = 0;
    bool ending_ = false;
};

} // namespace sim
