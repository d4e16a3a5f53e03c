// The driver's ioctls made with ioctl(2) on the bench's nodes, served in this
// process, in a mount namespace private to the test.
#include "bench.h"
#include "fault.h"
#include "nodes.h"
#include "private_mounts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives the bench as a client program would: a test adjusts config_, calls start() to serve the
// nodes and open the first, then makes real system calls and checks error, bytes and elapsed time.
// The mount environment is registered during static initialisation, so gtest sets it up before the
// first test starts a bench. Where a call must block, it runs in a thread of its own while the
// test's thread causes the event that ends it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateMounts);

const std::string node = sim::node_path(0);
// The three commas cut this into the four pieces that the terminator test reads one by one.
const std::string identity = "Teststand Labs,AKIP-3409-4,TS0001,1.0\n";

// The error ioctl(2) fails with, or 0.
int error_of(int fd, unsigned long number, void* argument = nullptr) {
    // errno belongs to the calling thread and is read straight after the call, so several threads
    // can use this helper at once.
    return ioctl(fd, number, argument) == 0 ? 0 : errno;
}

// Makes one read(2). A failure comes back as the error's name, such as "ETIMEDOUT", so a test
// compares either outcome with a plain string.
std::string read_reply(int fd) {
    std::string bytes(4096, '\0');
    ssize_t got = read(fd, bytes.data(), bytes.size());
    return got < 0 ? strerrorname_np(errno) : bytes.substr(0, static_cast<std::size_t>(got));
}

// SetUp only fills config_, and the bench is built from it in start(), so a test that needs a
// fault must set it before that call. TearDown closes the descriptor while bench_ still exists;
// the bench goes afterwards, with the fixture.
class IoctlBench : public ::testing::Test {
  protected:
    void SetUp() override {
        config_.instruments[0].identity = identity;
        config_.timeout = std::chrono::milliseconds(2000);
        // The tests read what the instruments received from their records.
        config_.transcribed = {true, true};
    }
    void start() {
        bench_ = std::make_unique<sim::Bench>(config_);
        // start() reports trouble as text, which gtest prints when it isn't empty.
        ASSERT_EQ(bench_->start(), "");
        fd_ = open(node.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    sim::BenchConfig config_;
    std::unique_ptr<sim::Bench> bench_;
    // -1 marks that nothing is open, so TearDown closes nothing if start() did not get that far.
    int fd_ = -1;
};

TEST_F(IoctlBench, TimeoutBelongsToTheOpenFileDescriptionAndGovernsItsReads) {
    start();
    // dup(2) shares the open file description while a second open(2) makes a new one: after 200 is
    // set through fd_, the copy gives 200 and the other still the configured 2000.
    int copy = dup(fd_);
    int other = open(node.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    std::uint32_t timeout = 200;
    ASSERT_EQ(error_of(fd_, USBTMC_IOCTL_SET_TIMEOUT, &timeout), 0);
    std::uint32_t got = 0;
    EXPECT_EQ(error_of(copy, USBTMC_IOCTL_GET_TIMEOUT, &got), 0);
    EXPECT_EQ(got, 200u);
    EXPECT_EQ(error_of(other, USBTMC_IOCTL_GET_TIMEOUT, &got), 0);
    EXPECT_EQ(got, 2000u);
    timeout = 99;
    EXPECT_EQ(error_of(fd_, USBTMC_IOCTL_SET_TIMEOUT, &timeout), EINVAL);
    auto start = std::chrono::steady_clock::now();
    // No query was sent, so the read can only run out of time. Ending within 1000 ms shows that
    // the 200 still holds after the refused 99, and that the configured 2000 does not apply.
    EXPECT_EQ(read_reply(copy), "ETIMEDOUT");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    close(copy);
    close(other);
}

TEST_F(IoctlBench, WritesWithoutEndOfMessageMakeOneMessageWithTheWriteThatEndsIt) {
    start();
    // With the flag at 0 the writes "*ID" and "N" are only gathered; it goes back to 1 before "?",
    // which completes "*IDN?".
    unsigned char eom = 0;
    ASSERT_EQ(error_of(fd_, USBTMC_IOCTL_EOM_ENABLE, &eom), 0);
    EXPECT_EQ(write(fd_, "*ID", 3), 3);
    EXPECT_EQ(write(fd_, "N", 1), 1);
    eom = 1;
    ASSERT_EQ(error_of(fd_, USBTMC_IOCTL_EOM_ENABLE, &eom), 0);
    EXPECT_EQ(write(fd_, "?", 1), 1);
    EXPECT_EQ(read_reply(fd_), identity);
    std::uint32_t written = 0;
    EXPECT_EQ(error_of(fd_, USBTMC_IOCTL_WRITE_RESULT, &written), 0);
    // The last write took one byte, yet the result is 16: this ioctl does not count the caller's
    // bytes.
    EXPECT_EQ(written, 16u);
    // One record with the whole text shows that the instrument received a single message, not
    // three.
    EXPECT_NE(bench_->instrument(0).transcript().find("{\"event\":\"message\",\"text\":\"*IDN?\"}"),
              std::string::npos)
        << bench_->instrument(0).transcript();
}

// A read stops after the comma and includes it, so the reply comes as 15, 12, 7 and 4 bytes. The
// attributes tell why a read ended: 0x02 at the terminator, 0x01 at the end of the message.
TEST_F(IoctlBench, TermCharEndsEachPieceOfTheReply) {
    start();
    usbtmc_termchar termchar{',', 1};
    ASSERT_EQ(error_of(fd_, USBTMC_IOCTL_CONFIG_TERMCHAR, &termchar), 0);
    ASSERT_EQ(write(fd_, "*IDN?", 5), 5);
    std::uint8_t attributes = 0;
    for (const char* piece : {"Teststand Labs,", "AKIP-3409-4,", "TS0001,"}) {
        EXPECT_EQ(read_reply(fd_), piece);
        EXPECT_EQ(error_of(fd_, USBTMC_IOCTL_MSG_IN_ATTR, &attributes), 0);
        EXPECT_EQ(attributes, 0x02) << piece;
    }
    EXPECT_EQ(read_reply(fd_), "1.0\n");
    EXPECT_EQ(error_of(fd_, USBTMC_IOCTL_MSG_IN_ATTR, &attributes), 0);
    EXPECT_EQ(attributes, 0x01);
}

TEST_F(IoctlBench, ClearDropsThePendingReply) {
    start();
    ASSERT_EQ(write(fd_, "*IDN?", 5), 5);
    std::uint8_t status = 0;
    EXPECT_EQ(error_of(fd_, USBTMC488_IOCTL_READ_STB, &status), 0);
    // 0x10 is the message-available bit of IEEE 488.2: the reply is waiting and has not been read.
    EXPECT_EQ(status, 0x10);
    EXPECT_EQ(error_of(fd_, USBTMC_IOCTL_CLEAR), 0);
    EXPECT_EQ(error_of(fd_, USBTMC_IOCTL_GET_STB, &status), 0);
    EXPECT_EQ(status, 0);
    // Shortened from 2000 ms because the read below is meant to run out of time.
    std::uint32_t timeout = 100;
    ASSERT_EQ(error_of(fd_, USBTMC_IOCTL_SET_TIMEOUT, &timeout), 0);
    EXPECT_EQ(read_reply(fd_), "ETIMEDOUT");
}

TEST_F(IoctlBench, UnknownIoctlIsEbadrqcAndAnyAfterAnUnplugEnodev) {
    // The unplug comes while the reply is read, so that read fails with EPROTO and the calls after
    // it with ENODEV.
    config_.instruments[0].faults = {{sim::Fault::Kind::unplug_in_reply, 1}};
    start();
    EXPECT_EQ(error_of(fd_, _IO(USBTMC_IOC_NR, 5)), EBADRQC);
    // The kernel's header defines this number, but here it is refused just like one that has no
    // definition.
    usbtmc_ctrlrequest request{};
    EXPECT_EQ(error_of(fd_, USBTMC_IOCTL_CTRL_REQUEST, &request), EBADRQC);
    std::uint32_t version = 0;
    EXPECT_EQ(error_of(fd_, USBTMC_IOCTL_API_VERSION, &version), 0);
    EXPECT_EQ(version, 3u);
    ASSERT_EQ(write(fd_, "*IDN?", 5), 5);
    EXPECT_EQ(read_reply(fd_), "EPROTO");
    EXPECT_EQ(error_of(fd_, USBTMC_IOCTL_API_VERSION, &version), ENODEV);
    // The same number gave EBADRQC above: the unplug takes precedence over whether the number is
    // known.
    EXPECT_EQ(error_of(fd_, _IO(USBTMC_IOC_NR, 5)), ENODEV);
}

// A poll(2) and a WAIT_SRQ already waiting, on two descriptions, both end at the
// service request; a description opened after it has none.
TEST_F(IoctlBench, ServiceRequestWakesPollAndWaitSrq) {
    start();
    int other = open(node.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    int polled = -1;
    short events = 0;
    std::thread poller([&] {
        pollfd entry{fd_, POLLPRI, 0};
        polled = poll(&entry, 1, 5000);
        events = entry.revents;
    });
    int waited = -1;
    std::thread waiter([&] {
        std::uint32_t timeout = 5000;
        waited = error_of(other, USBTMC488_IOCTL_WAIT_SRQ, &timeout);
    });
    // Gives both threads time to be waiting before the request is made; otherwise they might
    // merely find it already there.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    // Enables a service request on bit 0x10. The reply to *IDN? then sets that bit and so raises
    // the request, with status 0x10 + 0x40 = 0x50.
    ASSERT_EQ(write(fd_, "*SRE 16", 7), 7);
    ASSERT_EQ(write(fd_, "*IDN?", 5), 5);
    poller.join();
    waiter.join();
    // Both waits allow 5000 ms, so ending within 2000 shows that the request woke them.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(polled, 1);
    EXPECT_EQ(events, POLLPRI);
    EXPECT_EQ(waited, 0);
    int later = open(node.c_str(), O_RDWR | O_CLOEXEC);
    std::uint8_t status = 0;
    EXPECT_EQ(error_of(later, USBTMC_IOCTL_GET_SRQ_STB, &status), ENOMSG);
    // Each description has its own mark of the request. Taking it through `other` leaves the one
    // of fd_, whose first READ_STB gives 0x50 and whose second gives 0x10, the request having been
    // taken.
    ASSERT_EQ(error_of(other, USBTMC_IOCTL_GET_SRQ_STB, &status), 0);
    EXPECT_EQ(status, 0x50);
    EXPECT_EQ(error_of(fd_, USBTMC488_IOCTL_READ_STB, &status), 0);
    EXPECT_EQ(status, 0x50);
    EXPECT_EQ(error_of(fd_, USBTMC488_IOCTL_READ_STB, &status), 0);
    EXPECT_EQ(status, 0x10);
    close(later);
    close(other);
}

// FUSE has no fasync: O_ASYNC is taken and does nothing, FIOASYNC is refused.
TEST_F(IoctlBench, AsynchronousNoticeIsNotServed) {
    start();
    EXPECT_EQ(fcntl(fd_, F_SETFL, O_ASYNC), 0);
    int on = 1;
    EXPECT_EQ(error_of(fd_, FIOASYNC, &on), ENOTTY);
}

TEST_F(IoctlBench, WaitSrqEndsWithEtimedoutOrAtACloseOfItsDescription) {
    start();
    std::uint32_t timeout = 100;
    EXPECT_EQ(error_of(fd_, USBTMC488_IOCTL_WAIT_SRQ, &timeout), ETIMEDOUT);
    int copy = dup(fd_);
    timeout = 10000;
    int ended = 0;
    std::thread waiter([&] { ended = error_of(fd_, USBTMC488_IOCTL_WAIT_SRQ, &timeout); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // fd_ keeps the description open, but each close(2) of a descriptor flushes it, and that flush
    // ends the wait with ENODEV long before its 10000 ms.
    close(copy);
    waiter.join();
    EXPECT_EQ(ended, ENODEV);
}

// Each waiter holds one of the bench's threads; past their bound they are
// refused, and the other calls are served all the same.
TEST_F(IoctlBench, WaitersOfServiceRequestsStarveNoOtherCall) {
    start();
    std::vector<std::thread> waiters;
    std::vector<int> ended(sim::most_waiting_readers, 0);
    for (std::size_t i = 0; i < ended.size(); ++i) {
        // `i` is captured by value because the loop moves on while the threads run. Each thread
        // writes its own element, read only after the joins, so no lock is needed.
        waiters.emplace_back([&, i] {
            std::uint32_t timeout = 6000;
            ended[i] = error_of(fd_, USBTMC488_IOCTL_WAIT_SRQ, &timeout);
        });
    }
    // Lets the waiters fill their places before the query, which then competes with all of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(write(fd_, "*IDN?", 5), 5);
    EXPECT_EQ(read_reply(fd_), identity);
    // Well before the waiters end, which free every thread.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    // Those admitted wait out their 6000 ms, and the rest are turned away with EBUSY. Exact counts
    // show that the bound is neither lower nor higher than the constant.
    EXPECT_EQ(std::count(ended.begin(), ended.end(), ETIMEDOUT),
              static_cast<long>(sim::most_service_request_waiters));
    EXPECT_EQ(std::count(ended.begin(), ended.end(), EBUSY),
              static_cast<long>(sim::most_waiting_readers - sim::most_service_request_waiters));
}

} // namespace
