// The bulk-in pipe as the driver's reads see it, at given moments: no clock runs.
#include "reply_pipe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = sim::ReplyPipe::Clock;
using std::chrono::milliseconds;

struct PipeRead {
    int starts;                                   // ms after the first read starts
    std::optional<sim::ReplyPipe::Answer> answer; // its request's
    std::string received;                         // "timed out", "rejected" or the bytes
    int returns;                                  // ms after the first read starts
};

struct PipeCase {
    const char* name;
    std::vector<PipeRead> reads; // each times out 100 ms after it starts
};

void PrintTo(const PipeCase& c, std::ostream* os) {
    *os << c.name;
}

class Pipe : public ::testing::TestWithParam<PipeCase> {};

TEST_P(Pipe, GivesEachReadWhatTheDriverReturns) {
    sim::ReplyPipe pipe;
    Clock::time_point start{};
    for (const PipeRead& read : GetParam().reads) {
        Clock::time_point now = start + milliseconds(read.starts);
        sim::ReplyPipe::Received got = pipe.read(read.answer, now, now + milliseconds(100));
        std::string received = got.what == sim::ReplyPipe::Received::What::timed_out  ? "timed out"
                               : got.what == sim::ReplyPipe::Received::What::rejected ? "rejected"
                                                                                      : got.bytes;
        EXPECT_EQ(received, read.received) << "read starting at " << read.starts;
        EXPECT_EQ(got.at, start + milliseconds(read.returns)) << "read starting at " << read.starts;
    }
}

const sim::ReplyPipe::Answer at_once{"A", milliseconds(0), false};
const sim::ReplyPipe::Answer within{"A", milliseconds(60), false};
const sim::ReplyPipe::Answer past{"A", milliseconds(130), false};
const sim::ReplyPipe::Answer far_past{"A", milliseconds(250), false};
const sim::ReplyPipe::Answer wrong_tag{"A", milliseconds(0), true};
const sim::ReplyPipe::Answer second{"B", milliseconds(0), false};

// clang-format off
INSTANTIATE_TEST_SUITE_P(ReplyPipe, Pipe, ::testing::Values(
    PipeCase{"answered_at_once", {{0, at_once, "A", 0}}},
    PipeCase{"unanswered_times_out", {{0, std::nullopt, "timed out", 100}}},
    PipeCase{"late_within_the_timeout_is_slow", {{0, within, "A", 60}}},
    // The reply to the first request comes during the second read, which rejects it.
    PipeCase{"late_past_the_timeout_is_the_next_reads_and_rejected",
        {{0, past, "timed out", 100}, {100, std::nullopt, "rejected", 130},
         {130, std::nullopt, "timed out", 230}}},
    PipeCase{"late_past_two_timeouts_waits_out_both",
        {{0, far_past, "timed out", 100}, {100, std::nullopt, "timed out", 200},
         {200, std::nullopt, "rejected", 250}}},
    // A new query's reply queues behind the stale one: every read is one behind.
    PipeCase{"after_a_stale_reply_each_read_is_one_behind",
        {{0, past, "timed out", 100}, {100, second, "rejected", 130},
         {130, std::nullopt, "rejected", 130}, {130, std::nullopt, "timed out", 230}}},
    PipeCase{"stale_reply_already_come_is_rejected_at_once",
        {{0, past, "timed out", 100}, {500, std::nullopt, "rejected", 500}}},
    PipeCase{"wrong_tag_rejected_at_once",
        {{0, wrong_tag, "rejected", 0}, {0, std::nullopt, "timed out", 100}}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
