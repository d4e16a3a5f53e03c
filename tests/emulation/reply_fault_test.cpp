// The bench's nodes under the reply faults, call by call, as the usbtmc driver
// was measured to return them with usbtmc-gadget making each fault on the wire,
// and the records of each read.
// Served in this process, in a mount namespace private to the test.
#include "bench.h"
#include "fault.h"
#include "nodes.h"
#include "private_mounts.h"
#include "records.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateMounts);

const std::string node = sim::node_path(0);
const std::string identity = "Teststand Labs,AKIP-3409-4,TS0001,1.0\n";

// What poll(2) finds at once, for reading or writing.
std::string polled(int fd) {
    pollfd entry{fd, POLLIN | POLLOUT, 0};
    if (poll(&entry, 1, 0) < 0) {
        return strerrorname_np(errno);
    }
    std::string events;
    for (auto [bit, name] :
         {std::pair{POLLIN, "in"}, {POLLOUT, "out"}, {POLLHUP, "hup"}, {POLLERR, "err"}}) {
        events += (entry.revents & bit) != 0 ? std::string(events.empty() ? "" : " ") + name : "";
    }
    return "poll " + events;
}

// One call on the node, as a row writes it: "w" writes "*IDN?", "rN" reads N
// bytes, "open" opens the node anew, "poll" polls it.
std::string call(int fd, const std::string& step) {
    ssize_t got = -1;
    std::string bytes;
    if (step == "poll") {
        return polled(fd);
    }
    if (step == "w") {
        got = write(fd, "*IDN?", 5);
    } else if (step == "open") {
        int other = open(node.c_str(), O_RDWR | O_CLOEXEC);
        got = other < 0 ? -1 : close(other);
    } else {
        bytes.resize(std::stoul(step.substr(1)));
        got = read(fd, bytes.data(), bytes.size());
        bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    }
    if (got < 0) {
        return strerrorname_np(errno);
    }
    return step == "w" || step == "open" ? std::to_string(got) : "\"" + bytes + "\"";
}

struct ReplyFaultProbe {
    const char* name;
    std::string fault;
    std::vector<std::pair<std::string, std::string>> calls; // each call and what it returns
};

void PrintTo(const ReplyFaultProbe& p, std::ostream* os) {
    *os << p.name;
}

class ReplyFault : public ::testing::TestWithParam<ReplyFaultProbe> {};

// A bench whose usbtmc0 has the fault and keeps its records.
sim::BenchConfig faulty(const std::string& text) {
    sim::BenchConfig config;
    config.instruments[0].identity = identity;
    sim::Fault fault{sim::Fault::Kind::absent};
    EXPECT_EQ(sim::parse_fault(text, fault), std::nullopt);
    config.instruments[0].faults = {fault};
    config.transcribed[0] = true;
    config.timeout = std::chrono::milliseconds(200);
    return config;
}

// The records of usbtmc0's reads.
std::vector<sim::Record> reads_of(sim::Bench& bench) {
    std::vector<sim::Record> reads;
    for (const sim::Record& record : sim::parse_records(bench.instrument(0).transcript())) {
        if (record.event == sim::Record::Event::read) {
            reads.push_back(record);
        }
    }
    return reads;
}

// What a read returned, as call() gives it less the bytes: an error's name, or
// how many bytes.
std::string returned(const std::string& outcome) {
    return outcome[0] == '"' ? std::to_string(outcome.size() - 2) + " bytes" : outcome;
}

std::string returned(const sim::Record& read) {
    return read.returned ? std::to_string(*read.returned) + " bytes" : read.error;
}

// Each read's record says what that read returned; a read of a gone instrument
// reaches none, and has no record.
TEST_P(ReplyFault, ReturnsWhatTheDriverDoes) {
    sim::Bench bench(faulty(GetParam().fault));
    ASSERT_EQ(bench.start(), "");
    int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<std::string> reads;
    for (const auto& [step, returns] : GetParam().calls) {
        std::string outcome = call(fd, step);
        EXPECT_EQ(outcome, returns) << step;
        if (step[0] == 'r' && outcome != "ENODEV") {
            reads.push_back(returned(outcome));
        }
    }
    close(fd);
    std::vector<std::string> recorded;
    for (const sim::Record& read : reads_of(bench)) {
        recorded.push_back(returned(read));
    }
    EXPECT_EQ(recorded, reads);
}

const std::string replied = "\"" + identity + "\"";

// Timeout 200 ms; on the driver 5 s, with 1000 and 7000 for the late replies.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Bench, ReplyFault, ::testing::Values(
    ReplyFaultProbe{"late_within_the_timeout", "late-reply=100",
        {{"w", "5"}, {"r4096", replied}, {"r4096", "ETIMEDOUT"}}},
    // The reply comes during the next read, which rejects it: it answers the
    // first read's request.
    ReplyFaultProbe{"late_past_the_timeout", "late-reply=300",
        {{"w", "5"}, {"r4096", "ETIMEDOUT"}, {"r4096", "\"\""}, {"r4096", "ETIMEDOUT"}}},
    // Each later reply is on time, and one behind: each read gets the one before.
    ReplyFaultProbe{"after_a_late_reply_each_query_one_behind", "late-reply=300",
        {{"w", "5"}, {"r4096", "ETIMEDOUT"}, {"w", "5"}, {"r4096", "\"\""}, {"w", "5"},
         {"r4096", "\"\""}, {"r4096", "\"\""}, {"w", "5"}, {"r4096", replied}}},
    ReplyFaultProbe{"wrong_tag", "wrong-tag",
        {{"w", "5"}, {"r4096", "\"\""}, {"r4096", "ETIMEDOUT"}, {"w", "5"}, {"r4096", "\"\""}}},
    ReplyFaultProbe{"wrong_tag_from_the_second", "wrong-tag@2",
        {{"w", "5"}, {"r4096", replied}, {"w", "5"}, {"r4096", "\"\""}, {"r4096", "ETIMEDOUT"}}},
    ReplyFaultProbe{"no_end_of_message_unseen", "no-eom",
        {{"w", "5"}, {"r10", "\"Teststand \""}, {"r10", "\"Labs,AKIP-\""},
         {"r4096", "\"3409-4,TS0001,1.0\n\""}, {"w", "5"}, {"r4096", replied},
         {"r4096", "ETIMEDOUT"}}},
    ReplyFaultProbe{"halt_at_once", "halt",
        {{"w", "5"}, {"r4096", "EPIPE"}, {"r4096", "EPIPE"}, {"w", "5"}, {"r4096", "EPIPE"}}},
    ReplyFaultProbe{"halt_from_the_second", "halt@2",
        {{"w", "5"}, {"r4096", replied}, {"w", "5"}, {"r4096", "EPIPE"}, {"r4096", "EPIPE"},
         {"w", "5"}, {"r4096", "EPIPE"}}},
    ReplyFaultProbe{"unplug_in_reply", "unplug-in-reply",
        {{"poll", "poll out"}, {"w", "5"}, {"r4096", "EPROTO"}, {"open", "ENOENT"},
         {"r4096", "ENODEV"}, {"w", "ENODEV"}, {"poll", "poll hup err"}}},
    // A reply is never readable to poll(2): the driver fetches it only in read(2).
    ReplyFaultProbe{"poll_idle_and_after_a_query", "no-reply@2",
        {{"poll", "poll out"}, {"w", "5"}, {"poll", "poll out"}, {"r4096", replied}}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct SentCase {
    const char* name;
    std::string fault;
    std::vector<std::string> steps; // as ReplyFaultProbe's
    std::vector<std::string> reads; // the reads' records
};

void PrintTo(const SentCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadRecord : public ::testing::TestWithParam<SentCase> {};

// What the instrument sent is told apart from what the read returned.
TEST_P(ReadRecord, SaysWhatTheInstrumentSent) {
    sim::Bench bench(faulty(GetParam().fault));
    ASSERT_EQ(bench.start(), "");
    int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const std::string& step : GetParam().steps) {
        call(fd, step);
    }
    close(fd);
    std::string reads;
    for (const sim::Record& read : reads_of(bench)) {
        reads += sim::record_line(read);
    }
    std::string expected;
    for (const std::string& read : GetParam().reads) {
        expected += read + "\n";
    }
    EXPECT_EQ(reads, expected);
}

const std::string sent = R"({"event":"read","text":"Teststand Labs,AKIP-3409-4,TS0001,1.0\n",)";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Bench, ReadRecord, ::testing::Values(
    SentCase{"late_past_the_timeout", "late-reply=300", {"w", "r4096", "r4096"},
        {sent + R"("late":300,"error":"ETIMEDOUT"})",
         R"({"event":"read","answer":"nothing-pending","returned":0})"}},
    SentCase{"wrong_tag", "wrong-tag", {"w", "r4096"},
        {sent + R"("wrong-tag":true,"returned":0})"}},
    SentCase{"halt", "halt", {"w", "r4096"},
        {R"({"event":"read","answer":"halt","error":"EPIPE"})"}},
    SentCase{"unplugged_in_the_reply", "unplug-in-reply", {"w", "r4096"},
        {sent + R"("unplugged":true,"error":"EPROTO"})"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Another program's open unplugs the instrument while this one's read waits.
TEST(Bench, ReadWaitingAtAnUnplugFailsWithEproto) {
    sim::BenchConfig config;
    config.instruments[0].faults = {{sim::Fault::Kind::unplug, 2}};
    config.transcribed[0] = true;
    config.timeout = std::chrono::milliseconds(5000);
    sim::Bench bench(config);
    ASSERT_EQ(bench.start(), "");
    int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string read_ended;
    std::thread reader([&] { read_ended = call(fd, "r4096"); });
    // The read waits out the timeout unless the unplug ends it; the open comes
    // well within it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(call(fd, "open"), "ENOENT");
    reader.join();
    EXPECT_EQ(read_ended, "EPROTO");
    EXPECT_EQ(call(fd, "r4096"), "ENODEV");
    close(fd);
    std::vector<sim::Record> reads = reads_of(bench);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(sim::record_line(reads[0]),
              R"({"event":"read","answer":"nothing-pending","error":"EPROTO"})"
              "\n");
}

} // namespace
