/*
 * Checks that sim::Workers runs calls at once up to its bound and the rest later. Each test hands
 * it calls that block in one shared HeldCalls, sees how many block together, then lets them go and
 * joins before counting those that ended.
 */
#include "workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Calls that wait until they are let go, counting how many wait at once.
class HeldCalls {
  public:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        most_ = std::max(most_, waiting_);
        changed_.notify_all();
        changed_.wait(lock, [this] { return let_go_; });
        --waiting_;
        ++ended_;
    }
    // Waits until `count` calls wait at once, or a second passes.
    bool reach(unsigned count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(1), [&] { return waiting_ == count; });
    }
    void let_go() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stays set, so a call that starts later passes its wait without blocking.
        let_go_ = true;
        changed_.notify_all();
    }
    unsigned most() {
        std::lock_guard<std::mutex> lock(mutex_);
        return most_;
    }
    unsigned ended() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned waiting_ = 0;
    unsigned most_ = 0;
    unsigned ended_ = 0;
    bool let_go_ = false;
};

TEST(Workers, ServeAsManyWaitingCallsAtOnceAsTheyMayHaveThreads) {
    HeldCalls calls;
    sim::Workers workers(3);
    for (int i = 0; i < 3; ++i) {
        workers.run([&] { calls.run(); });
    }
    // EXPECT, not ASSERT: after a failure the test must still reach let_go(), as the held calls
    // wait without a time limit.
    EXPECT_TRUE(calls.reach(3));
    calls.let_go();
    workers.join();
    EXPECT_EQ(calls.ended(), 3u);
}

TEST(Workers, QueueCallsPastTheirBoundUntilAThreadIsFree) {
    HeldCalls calls;
    sim::Workers workers(2);
    for (int i = 0; i < 5; ++i) {
        workers.run([&] { calls.run(); });
    }
    EXPECT_TRUE(calls.reach(2));
    // Takes the full second when the bound of 2 holds, as the count stays at 2.
    EXPECT_FALSE(calls.reach(3));
    calls.let_go();
    workers.join();
    EXPECT_EQ(calls.ended(), 5u);
    EXPECT_EQ(calls.most(), 2u);
}

} // namespace
