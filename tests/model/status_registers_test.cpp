// The IEEE 488.2 status of an instrument: what its status byte says after each
// change, when a service request is made, and its error queue.
#include "error_queue.h"
#include "status_registers.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using sim::StatusRegisters;

// Popping an empty queue is allowed and gives no_error. That holds before the first push as well
// as after the last error has been taken.
TEST(ErrorQueue, GivesItsErrorsOldestFirstThenNoError) {
    sim::ErrorQueue queue;
    EXPECT_EQ(queue.pop(), sim::scpi::no_error);
    queue.push(sim::scpi::undefined_header);
    queue.push(sim::scpi::query_interrupted);
    EXPECT_EQ(queue.pop(), sim::scpi::undefined_header);
    EXPECT_EQ(queue.pop(), sim::scpi::query_interrupted);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.pop(), sim::scpi::no_error);
}

// Full, the queue keeps its oldest errors; its newest place says errors were lost.
TEST(ErrorQueue, OverflowReplacesTheNewestEntry) {
    sim::ErrorQueue queue;
    // Fills all places but one. With a depth of 4, say, i would run from 0 to 2 and push three
    // errors.
    for (std::size_t i = 0; i + 1 < sim::ErrorQueue::depth; ++i) {
        EXPECT_EQ(queue.push(sim::scpi::undefined_header), sim::scpi::undefined_header);
    }
    // Takes the last free place. The return value of push is the entry that was really stored,
    // which is how a caller learns of an overflow.
    EXPECT_EQ(queue.push(sim::scpi::data_out_of_range), sim::scpi::data_out_of_range);
    // The queue is now full, so the overflow entry takes the place of data_out_of_range, the
    // newest. The push after it finds the same state and changes nothing, which is why the codes
    // below hold a single -350 and no trace of the error it replaced.
    EXPECT_EQ(queue.push(sim::scpi::query_interrupted), sim::scpi::queue_overflow);
    EXPECT_EQ(queue.push(sim::scpi::query_unterminated), sim::scpi::queue_overflow);
    std::vector<int> codes;
    while (!queue.empty()) {
        codes.push_back(queue.pop().code);
    }
    // The parentheses matter: they ask for depth - 1 copies of -113, where braces would ask for a
    // list of two numbers.
    std::vector<int> expected(sim::ErrorQueue::depth - 1, -113);
    expected.push_back(-350);
    EXPECT_EQ(codes, expected);
}

TEST(ErrorQueue, AnswersAsSystErrDoes) {
    EXPECT_EQ(sim::error_response(sim::scpi::no_error), "0,\"No error\"");
    EXPECT_EQ(sim::error_response(sim::scpi::query_unterminated), "-420,\"Query UNTERMINATED\"");
}

// Tests both ends of each class of a hundred codes, such as -100 and -199 for command errors, and
// the codes just outside. Those, along with 0 and a positive code, raise no event.
TEST(StatusRegisters, EachErrorClassRaisesItsEvent) {
    struct Row {
        int code;
        std::uint8_t event;
    };
    for (Row row : {Row{-100, sim::esr::command_error}, Row{-199, sim::esr::command_error},
                    Row{-200, sim::esr::execution_error}, Row{-299, sim::esr::execution_error},
                    Row{-300, sim::esr::device_error}, Row{-399, sim::esr::device_error},
                    Row{-400, sim::esr::query_error}, Row{-499, sim::esr::query_error}, Row{-99, 0},
                    Row{-500, 0}, Row{0, 0}, Row{150, 0}}) {
        EXPECT_EQ(sim::event_of({row.code, "x"}), row.event) << row.code;
    }
}

// The expected values stand in the order in which the test reads them. That order counts, because
// taking a request, polling and reading the events each change what is read later.
struct StatusCase {
    const char* name;
    std::function<void(StatusRegisters&)> steps;
    std::uint8_t status_byte;                    // *STB? after the steps
    std::optional<std::uint8_t> service_request; // the one to announce, if any
    std::uint8_t serial_poll;                    // a poll after that
    std::uint8_t events;                         // *ESR? after that
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class Status : public ::testing::TestWithParam<StatusCase> {};

TEST_P(Status, ByteRequestAndEvents) {
    StatusRegisters status;
    // New registers already hold the power-on event. Taking it first keeps it out of the events
    // that each row expects.
    status.take_events();
    GetParam().steps(status);
    EXPECT_EQ(status.status_byte(), GetParam().status_byte);
    // Comes after status_byte, which leaves the request in place: a row can show 0x50 there and
    // still have 0x50 to announce here.
    EXPECT_EQ(status.take_service_request(), GetParam().service_request);
    EXPECT_EQ(status.take_service_request(), std::nullopt) << "a request is announced once";
    // Announcing the request did not clear it, so the first poll still shows bit 0x40; only the
    // next poll finds it gone.
    EXPECT_EQ(status.serial_poll(), GetParam().serial_poll);
    EXPECT_EQ(status.serial_poll() & sim::stb::service_request, 0) << "the poll clears RQS";
    EXPECT_EQ(status.take_events(), GetParam().events);
    EXPECT_EQ(status.take_events(), 0) << "reading the events clears them";
}

const auto mav_on = [](StatusRegisters& s) { s.set_message_available(true); };

// clang-format off
INSTANTIATE_TEST_SUITE_P(StatusRegisters, Status, ::testing::Values(
    StatusCase{"nothing", [](StatusRegisters&) {}, 0x00, std::nullopt, 0x00, 0x00},
    StatusCase{"reply_waiting_sets_mav", mav_on, 0x10, std::nullopt, 0x10, 0x00},
    StatusCase{"mav_enabled_requests_service", [](StatusRegisters& s) {
        s.set_service_request_enable(sim::stb::message_available);
        // Message available is 0x10, and being enabled it adds the summary bit 0x40, giving 0x50.
        s.set_message_available(true);
    }, 0x50, 0x50, 0x50, 0x00},
    StatusCase{"enabled_after_the_fact_requests_too", [](StatusRegisters& s) {
        s.set_message_available(true);
        // The bit was set before it was enabled. The summary rises at this call, so the request
        // has to be looked for here too and not only when a status bit changes.
        s.set_service_request_enable(sim::stb::message_available);
    }, 0x50, 0x50, 0x50, 0x00},
    StatusCase{"mav_gone_withdraws_the_request", [](StatusRegisters& s) {
        s.set_service_request_enable(sim::stb::message_available);
        s.set_message_available(true);
        // The only reason for the request goes before it was announced, so there is nothing left
        // to announce or poll.
        s.set_message_available(false);
    }, 0x00, std::nullopt, 0x00, 0x00},
    StatusCase{"error_sets_eav_and_its_event", [](StatusRegisters& s) {
        s.report(sim::scpi::undefined_header);
    }, 0x04, std::nullopt, 0x04, sim::esr::command_error},
    StatusCase{"error_read_clears_eav", [](StatusRegisters& s) {
        s.report(sim::scpi::query_interrupted);
        // Takes the only error out of the queue, which drops bit 0x04. The query-error event is
        // kept apart from the queue and stays until the events are read.
        s.next_error();
    }, 0x00, std::nullopt, 0x00, sim::esr::query_error},
    StatusCase{"enabled_event_sets_esb", [](StatusRegisters& s) {
        s.set_event_enable(sim::esr::operation_complete);
        s.raise(sim::esr::operation_complete);
    }, 0x20, std::nullopt, 0x20, sim::esr::operation_complete},
    StatusCase{"event_not_enabled_sets_no_esb", [](StatusRegisters& s) {
        s.set_event_enable(sim::esr::command_error);
        s.raise(sim::esr::operation_complete);
    }, 0x00, std::nullopt, 0x00, sim::esr::operation_complete},
    StatusCase{"esb_enabled_requests_service", [](StatusRegisters& s) {
        s.set_service_request_enable(sim::stb::event_summary);
        s.set_event_enable(sim::esr::execution_error);
        // Three bits come together: 0x04 for the queued error, 0x20 for the enabled event and 0x40
        // for the request, which makes 0x64.
        s.report(sim::scpi::data_out_of_range);
    }, 0x64, 0x64, 0x64, sim::esr::execution_error},
    StatusCase{"a_second_reason_makes_no_second_request", [](StatusRegisters& s) {
        s.set_service_request_enable(sim::stb::message_available | sim::stb::error_available);
        s.set_message_available(true);
        // Takes the first request, so that a second one would show in the test. The error reported
        // next adds 0x04 while the summary is already up, and only a rise makes a request.
        s.take_service_request();
        s.report(sim::scpi::undefined_header);
    }, 0x54, std::nullopt, 0x54, sim::esr::command_error},
    StatusCase{"a_new_rise_makes_a_new_request", [](StatusRegisters& s) {
        s.set_service_request_enable(sim::stb::message_available);
        s.set_message_available(true);
        s.take_service_request();
        // The summary must fall before it can rise again; without this step, setting message
        // available twice would make one request.
        s.set_message_available(false);
        s.set_message_available(true);
    }, 0x50, 0x50, 0x50, 0x00},
    StatusCase{"a_request_polled_is_not_announced", [](StatusRegisters& s) {
        s.set_service_request_enable(sim::stb::message_available);
        s.set_message_available(true);
        // The poll clears the request but not its reason. So the status byte still reads 0x50,
        // while the next poll gives 0x10 and nothing is left to announce.
        s.serial_poll();
    }, 0x50, std::nullopt, 0x10, 0x00},
    StatusCase{"cls_empties_events_and_errors_and_keeps_mav", [](StatusRegisters& s) {
        s.set_event_enable(0xff);
        s.report(sim::scpi::undefined_header);
        s.set_message_available(true);
        // Before this the byte held 0x04, 0x20 and 0x10. Clearing empties the queue and the
        // events, and leaves the waiting message as 0x10.
        s.clear();
    }, 0x10, std::nullopt, 0x10, 0x00}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(StatusRegisters, PowerOnIsAnEvent) {
    StatusRegisters status;
    EXPECT_EQ(status.take_events(), sim::esr::power_on);
}

// Bit 0x40 sums up the other bits, so it cannot be a reason for itself: 0xff is kept as 0xbf. The
// event enable has no such bit and keeps all eight.
TEST(StatusRegisters, ServiceRequestEnableCannotEnableItsOwnSummary) {
    StatusRegisters status;
    status.set_service_request_enable(0xff);
    EXPECT_EQ(status.service_request_enable(), 0xbf);
    status.set_event_enable(0xff);
    EXPECT_EQ(status.event_enable(), 0xff);
}

TEST(StatusRegisters, OverflowIsADeviceErrorToo) {
    StatusRegisters status;
    status.take_events();
    // The <= makes one report more than the queue has places. The last becomes the overflow entry,
    // whose code -350 lies in the device-error class, so that event joins the query error.
    for (std::size_t i = 0; i <= sim::ErrorQueue::depth; ++i) {
        status.report(sim::scpi::query_interrupted);
    }
    EXPECT_EQ(status.take_events(), sim::esr::query_error | sim::esr::device_error);
}

} // namespace
