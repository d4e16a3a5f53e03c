// The driver's raw transfers, USBTMC_IOCTL_WRITE and USBTMC_IOCTL_READ, against an
// instrument: the USBTMC messages a caller makes itself, taken up and answered as
// on the wire, synchronously and not.
#include "raw_transfers.h"

#include "fault.h"
#include "ioctl_node.h"
#include "usbtmc_messages.h"

#include <gtest/gtest.h>

#include <linux/usb/tmc.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>

namespace {

using std::chrono::milliseconds;

// Builds USBTMC messages byte by byte, sends them with the fixture's write() and fetches replies
// with its read(), which wrap sim::raw_write and sim::raw_read. A reply needs both a message and a
// request for it to have gone out, in one write or several, before the read. Failures come back as
// negative errnos, and a read that a short packet ended gives 1. Tests then look at the reply
// after its 12-byte header and at the buffers and errors left on the description, which carries
// state from one call to the next.
std::string header(std::uint8_t msg_id, std::uint8_t tag, std::uint32_t size,
                   std::uint8_t attributes, char term_char = 0) {
    // The third byte is the tag's complement: tag 7 gives 0xf8. The mask is there because ~ works
    // on an int.
    std::string bytes{static_cast<char>(msg_id), static_cast<char>(tag),
                      static_cast<char>(~tag & 0xff), '\0'};
    // Least significant byte first: 4096 becomes 00 10 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        bytes += static_cast<char>((size >> shift) & 0xff);
    }
    bytes += {static_cast<char>(attributes), term_char, '\0', '\0'};
    return bytes;
}

// A DEV_DEP_MSG_OUT of `text`, padded to 32 bits.
std::string message_out(std::uint8_t tag, const std::string& text, bool end = true) {
    std::string bytes =
        header(sim::dev_dep_msg_out, tag, static_cast<std::uint32_t>(text.size()), end ? 1 : 0) +
        text;
    // The header's 12 bytes and the 5 of "*IDN?" make 17, and (17 + 3) / 4 * 4 = 20. The size
    // field still says 5, so the three zeros do not count as text.
    bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
    return bytes;
}

// A header with nothing after it; `most` bounds the reply's text, not counting the reply's own
// header.
std::string request_in(std::uint8_t tag, std::uint32_t most) {
    return header(sim::request_dev_dep_msg_in, tag, most, 0);
}

// A node whose reads and writes time out after 200 ms.
std::unique_ptr<emulation_test::Node> node_of(sim::InstrumentConfig config) {
    return std::make_unique<emulation_test::Node>(sim::Capabilities{}, std::move(config),
                                                  milliseconds(200));
}

class RawTransfers : public ::testing::Test {
  protected:
    explicit RawTransfers(std::vector<sim::Fault> faults = {}) {
        sim::InstrumentConfig config = sim::stock_instruments()[0];
        config.faults = std::move(faults);
        node_ = node_of(std::move(config));
    }

    int write(const std::string& bytes, std::uint32_t flags = 0) {
        sim::IoctlCall call = node_->ioctl_call();
        return sim::raw_write(call, bytes, flags, transferred_);
    }
    int read(std::uint32_t size, std::string& bytes, std::uint32_t flags = 0) {
        sim::IoctlCall call = node_->ioctl_call();
        return sim::raw_read(call, size, flags, bytes);
    }
    sim::Description& description() { return node_->description(); }

    // Held by pointer so that a test can put a node with another instrument in its place.
    std::unique_ptr<emulation_test::Node> node_;
    std::uint32_t transferred_ = 0;
};

const std::string identity = sim::stock_instruments()[0].identity;

TEST_F(RawTransfers, QueryMadeOfTheCallersMessagesIsAnsweredWithItsTag) {
    // 20 bytes of message and 12 of request go out in one write. The reply must bear the request's
    // tag, 8, and not the message's 7.
    std::string out = message_out(7, "*IDN?") + request_in(8, 4096);
    EXPECT_EQ(write(out), 0);
    // The bytes the bus took, padded to 32 bits.
    EXPECT_EQ(transferred_, out.size());
    EXPECT_EQ(description().written, out.size());
    std::string in;
    EXPECT_EQ(read(4096, in), 1); // a short packet ended the transfer
    EXPECT_EQ(in.substr(0, 12), header(sim::request_dev_dep_msg_in, 8,
                                       static_cast<std::uint32_t>(identity.size()), 1));
    EXPECT_EQ(in.substr(12, identity.size()), identity);
}

TEST_F(RawTransfers, MessageSentInTwoWritesIsOneMessage) {
    std::string out = message_out(1, "*IDN?");
    // Cut inside the 12-byte header, so neither part can be understood without the other.
    EXPECT_EQ(write(out.substr(0, 10)), 0);
    EXPECT_EQ(write(out.substr(10), USBTMC_FLAG_APPEND), 0);
    EXPECT_EQ(write(request_in(2, 4096)), 0);
    std::string in;
    EXPECT_EQ(read(4096, in), 1);
    EXPECT_EQ(in.substr(12, identity.size()), identity);
}

TEST_F(RawTransfers, AsynchronousReadFirstSubmitsThenTakesWhatCame) {
    EXPECT_EQ(write(message_out(1, "*IDN?") + request_in(2, 4096), USBTMC_FLAG_ASYNC), 0);
    std::string in;
    // The first asynchronous read returns empty-handed although the reply has come: it waits in
    // raw_received, where the second read finds it.
    EXPECT_EQ(read(4096, in, USBTMC_FLAG_ASYNC), -EAGAIN);
    EXPECT_TRUE(in.empty());
    EXPECT_EQ(description().raw_received.size(), 1u);
    EXPECT_EQ(read(4096, in, USBTMC_FLAG_ASYNC), 1);
    EXPECT_EQ(in.substr(12, identity.size()), identity);
    EXPECT_EQ(description().raw_buffers, 0u);
}

TEST_F(RawTransfers, ReadWithNothingOnItsWayTimesOut) {
    std::string in;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read(4096, in), -ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(200));
    // A read that timed out must not leave its buffers counted on the description.
    EXPECT_EQ(description().raw_buffers, 0u);
}

TEST_F(RawTransfers, ReplyLongerThanABufferComesInSeveral) {
    // 6012 bytes with the header: more than one buffer of 4096, yet within the 8192 asked for.
    std::string long_reply(6000, 'x');
    sim::InstrumentConfig config = sim::stock_instruments()[0];
    config.replies["LONG?"] = long_reply;
    // Replaces the fixture's node before anything is written, as the new one starts with a fresh
    // description.
    node_ = node_of(std::move(config));
    EXPECT_EQ(write(message_out(1, "LONG?") + request_in(2, 8192)), 0);
    std::string in;
    EXPECT_EQ(read(8192, in), 1);
    EXPECT_EQ(in.substr(12, long_reply.size()), long_reply);
}

TEST_F(RawTransfers, CancelledReadFailsOnceWithEcanceled) {
    EXPECT_EQ(node_->call(USBTMC_IOCTL_CANCEL_IO), 0);
    std::string in;
    EXPECT_EQ(read(4096, in), -ECANCELED);
    // The failed read used up the cancellation, so this exchange works without a
    // USBTMC_IOCTL_CLEANUP_IO.
    EXPECT_EQ(write(message_out(1, "*IDN?") + request_in(2, 4096)), 0);
    EXPECT_EQ(read(4096, in), 1);
}

TEST_F(RawTransfers, DeviceClearDropsTheReplyOnItsWay) {
    EXPECT_EQ(write(message_out(1, "*IDN?") + request_in(2, 4096)), 0);
    EXPECT_EQ(node_->call(USBTMC_IOCTL_CLEAR), 0);
    std::string in;
    // The reply was asked for before the clear and is gone with it, so the read waits out its 200
    // ms.
    EXPECT_EQ(read(4096, in), -ETIMEDOUT);
}

class RawTransfersWithFaults : public RawTransfers {
  protected:
    // faults() is static because it runs before the base class is built.
    RawTransfersWithFaults() : RawTransfers(faults()) {}
    static std::vector<sim::Fault> faults() {
        sim::Fault fault;
        // parse_fault returns a value only when it cannot take the text, so an empty result means
        // `fault` is filled in.
        EXPECT_FALSE(sim::parse_fault("write-eio", fault));
        return {fault};
    }
};

TEST_F(RawTransfersWithFaults, FailedWriteIsTheWriteResult) {
    EXPECT_EQ(write(message_out(1, "*IDN?")), -EIO);
    // Kept as a positive errno, while raw_write returns it negated.
    EXPECT_EQ(description().write_error, EIO);
    // An appended write fails at once with the first's error.
    EXPECT_EQ(write(message_out(2, "*IDN?"), USBTMC_FLAG_APPEND), -EIO);
}

} // namespace
