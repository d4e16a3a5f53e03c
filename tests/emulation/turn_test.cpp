#include "turn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A call that took the turn on the file system's loop ends on a worker, which
// gives it back; a call waiting for it then goes on.
TEST(Turn, TakenOnOneThreadIsGivenBackOnAnother) {
    sim::Turn turn;
    ASSERT_TRUE(turn.try_lock());
    EXPECT_FALSE(turn.try_lock());
    std::atomic<bool> next_went_on{false};
    std::thread next([&] {
        turn.lock();
        next_went_on = true;
        turn.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(next_went_on);
    std::thread([&] { turn.unlock(); }).join();
    next.join();
    EXPECT_TRUE(next_went_on);
    EXPECT_TRUE(turn.try_lock());
}

} // namespace
