// Calls on the bench's files while many reads wait: the driver serves one call at
// a time for each instrument, and readers waiting on one hold up no call on the
// other. Served in this process, in a mount namespace private to the test.
#include "bench.h"
#include "execute.h"
#include "private_mounts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateMounts);

const std::string identity = "Teststand Labs,AKIP-4131/1,TS0002,1.0\n";

// More than the ten calls libfuse serves at once unless told otherwise.
constexpr std::size_t waiting_readers = 12;

using Clock = std::chrono::steady_clock;

// Whether every reader is blocked in its read(2), within the time given.
bool all_blocked_reading(const std::array<std::atomic<pid_t>, waiting_readers>& threads,
                         const std::vector<int>& fds, Clock::duration within) {
    Clock::time_point until = Clock::now() + within;
    for (std::size_t i = 0; i < waiting_readers; ++i) {
        while (!runner::blocked_reading("/proc/self/task/" + std::to_string(threads[i]), fds[i])) {
            if (Clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

// "*IDN?" and its reply, on a descriptor of its own.
std::string query(const char* node) {
    int fd = open(node, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return "cannot open";
    }
    std::string reply(4096, '\0');
    ssize_t got = write(fd, "*IDN?", 5) == 5 ? read(fd, reply.data(), reply.size()) : -1;
    close(fd);
    reply.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return reply;
}

TEST(Bench, AnswersTheOtherInstrumentWhileManyReadsWait) {
    sim::BenchConfig config;
    config.instruments[1].identity = identity;
    config.timeout = std::chrono::milliseconds(1000);
    sim::Bench bench(config);
    ASSERT_EQ(bench.start(), "");
    std::vector<int> fds;
    for (std::size_t i = 0; i < waiting_readers; ++i) {
        fds.push_back(open("/dev/usbtmc0", O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fds.back(), 0);
    }
    // Nothing is pending: each waits out the timeout in turn, or until the unplug.
    std::array<std::atomic<pid_t>, waiting_readers> threads{};
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < waiting_readers; ++i) {
        readers.emplace_back([&, i] {
            threads[i] = gettid();
            char byte;
            [[maybe_unused]] ssize_t got = read(fds[i], &byte, 1);
        });
    }
    bool waiting = all_blocked_reading(threads, fds, config.timeout);
    std::string reply;
    std::chrono::milliseconds took{};
    if (waiting) {
        Clock::time_point started = Clock::now();
        reply = query("/dev/usbtmc1");
        took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    }
    bench.instrument(0).unplug();
    for (std::thread& reader : readers) {
        reader.join();
    }
    for (int fd : fds) {
        close(fd);
    }
    ASSERT_TRUE(waiting) << "the readers were not all waiting within a timeout";
    EXPECT_EQ(reply, identity);
    EXPECT_LT(took.count(), config.timeout.count())
        << "usbtmc1's query, in ms, waited for usbtmc0's readers";
}

} // namespace
