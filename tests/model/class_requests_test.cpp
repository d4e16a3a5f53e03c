// The instrument's answers to USBTMC's and USB488's class requests, by request and by
// the state of its pipes and of the split transaction in progress.
#include "class_requests.h"

#include <linux/usb/tmc.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using sim::ClassAnswer;
using sim::ControlState;
using Split = ControlState::Split;
using Effect = ClassAnswer::Effect;
using Bytes = std::vector<int>;

// Goes through unsigned char so that a byte such as 0xff compares as 255 and not as -1 where char
// is signed. As ints, the bytes also print as numbers when an expectation fails.
Bytes bytes(const std::string& text) {
    Bytes out;
    for (char c : text) {
        out.push_back(static_cast<unsigned char>(c));
    }
    return out;
}

// One row of the table: state prepares a fresh ControlState, the request is asked once, and the
// remaining fields are what must come of it. An empty answer can stand for a stall because each
// request that is accepted answers with at least a status byte.
struct RequestCase {
    const char* name;
    std::function<void(ControlState&)> state; // the pipes, and any split in progress
    std::uint8_t request;
    std::uint16_t value;
    Bytes answer; // empty: the request stalls
    Effect effect;
    Split split; // in progress afterwards
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

class Answers : public ::testing::TestWithParam<RequestCase> {};

// answer_class_request() both returns the answer and updates the state it is given, so the split
// is read from the same object after the call. The empty braces stand for the default
// capabilities, under which the optional requests are accepted.
TEST_P(Answers, FollowTheTable) {
    ControlState state;
    GetParam().state(state);
    sim::StatusRegisters status;
    ClassAnswer answer =
        sim::answer_class_request(GetParam().request, GetParam().value, {}, status, state);
    EXPECT_EQ(answer.stalls, GetParam().answer.empty());
    EXPECT_EQ(bytes(answer.bytes), GetParam().answer);
    EXPECT_EQ(answer.effect, GetParam().effect);
    EXPECT_EQ(state.split, GetParam().split);
}

const auto idle = [](ControlState&) {};
// The first number is the transfer's tag, which an abort has to match. When a transfer is under
// way in the pipe asked about, the answer carries that transfer's tag and not the requested one:
// asking to abort 8 here gives back 7.
const auto writing_7 = [](ControlState& s) { s.bulk_out = sim::BulkTransfer{7, 100}; };
const auto reading_9 = [](ControlState& s) { s.bulk_in = sim::BulkTransfer{9, 300}; };
// Bytes are queued but no transfer has begun, so there is no tag to report and the answer repeats
// the requested one. The abort-in rows use this state too: a request for a reply may still be
// waiting in the bulk-out queue.
const auto queued_out = [](ControlState& s) { s.bulk_out_queued = true; };
// The four bytes of the count all differ, so the answer shows their order: 0x01020304 must come
// out low byte first, as 4, 3, 2, 1. The lambda captures by copy because it runs long after this
// function has returned.
auto in_split(Split split, bool bulk_in_queued = false) {
    return [=](ControlState& s) {
        s.split = split;
        s.aborted_bytes = 0x01020304;
        s.bulk_in_queued = bulk_in_queued;
    };
}

// From a check request, this status also ends the split: the rows that get it expect Split::none
// afterwards. From an initiate request that names a split, it begins one.
constexpr int success = USBTMC_STATUS_SUCCESS;
// The split stays in progress, so the host has to ask again. It is given while bytes are left in
// the bulk-in queue, and the 1 after it says so.
constexpr int pending = USBTMC_STATUS_PENDING;
// An abort gets this when its pipe has neither a transfer under way nor anything queued. With a
// transfer of another tag, or with bytes queued, it gets not_in_progress instead, and in neither
// case does a split begin.
constexpr int failed = USBTMC_STATUS_FAILED;
constexpr int not_in_progress = USBTMC_STATUS_TRANSFER_NOT_IN_PROGRESS;
// A check gets this when no split was begun. If a split of another kind is under way, it gets
// split_in_progress and leaves that split as it was, so a mistaken check can't end somebody else's
// abort or clear.
constexpr int split_not_in_progress = USBTMC_STATUS_SPLIT_NOT_IN_PROGRESS;
constexpr int split_in_progress = USBTMC_STATUS_SPLIT_IN_PROGRESS;

// clang-format off
INSTANTIATE_TEST_SUITE_P(ClassRequests, Answers, ::testing::Values(
    RequestCase{"abort_out_of_the_transfer_under_way", writing_7,
        USBTMC_REQUEST_INITIATE_ABORT_BULK_OUT, 7, {success, 7}, Effect::abort_bulk_out,
        Split::abort_bulk_out},
    RequestCase{"abort_out_of_another_tag", writing_7,
        USBTMC_REQUEST_INITIATE_ABORT_BULK_OUT, 8, {not_in_progress, 7}, Effect::none, Split::none},
    RequestCase{"abort_out_with_bytes_queued", queued_out,
        USBTMC_REQUEST_INITIATE_ABORT_BULK_OUT, 8, {not_in_progress, 8}, Effect::none, Split::none},
    RequestCase{"abort_out_of_nothing", idle,
        USBTMC_REQUEST_INITIATE_ABORT_BULK_OUT, 8, {failed, 8}, Effect::none, Split::none},
    RequestCase{"abort_out_of_a_bulk_in_transfer", reading_9,
        USBTMC_REQUEST_INITIATE_ABORT_BULK_OUT, 9, {failed, 9}, Effect::none, Split::none},
    RequestCase{"abort_out_takes_the_low_byte_as_its_tag", writing_7,
        USBTMC_REQUEST_INITIATE_ABORT_BULK_OUT, 0x0107, {success, 7}, Effect::abort_bulk_out,
        Split::abort_bulk_out},
    RequestCase{"abort_out_during_a_clear", in_split(Split::clear),
        USBTMC_REQUEST_INITIATE_ABORT_BULK_OUT, 7, {split_in_progress, 7}, Effect::none,
        Split::clear},
    RequestCase{"check_abort_out_reports_the_bytes_received", in_split(Split::abort_bulk_out),
        USBTMC_REQUEST_CHECK_ABORT_BULK_OUT_STATUS, 0, {success, 0, 0, 0, 4, 3, 2, 1},
        Effect::none, Split::none},
    RequestCase{"check_abort_out_without_one", idle,
        USBTMC_REQUEST_CHECK_ABORT_BULK_OUT_STATUS, 0, {split_not_in_progress, 0, 0, 0, 0, 0, 0, 0},
        Effect::none, Split::none},
    RequestCase{"check_abort_out_during_an_abort_in", in_split(Split::abort_bulk_in),
        USBTMC_REQUEST_CHECK_ABORT_BULK_OUT_STATUS, 0, {split_in_progress, 0, 0, 0, 0, 0, 0, 0},
        Effect::none, Split::abort_bulk_in},
    RequestCase{"abort_in_of_the_transfer_under_way", reading_9,
        USBTMC_REQUEST_INITIATE_ABORT_BULK_IN, 9, {success, 9}, Effect::abort_bulk_in,
        Split::abort_bulk_in},
    RequestCase{"abort_in_of_another_tag", reading_9,
        USBTMC_REQUEST_INITIATE_ABORT_BULK_IN, 3, {not_in_progress, 9}, Effect::none, Split::none},
    RequestCase{"abort_in_with_a_request_still_queued", queued_out,
        USBTMC_REQUEST_INITIATE_ABORT_BULK_IN, 3, {not_in_progress, 3}, Effect::none, Split::none},
    RequestCase{"abort_in_of_nothing", idle,
        USBTMC_REQUEST_INITIATE_ABORT_BULK_IN, 3, {failed, 3}, Effect::none, Split::none},
    RequestCase{"check_abort_in_with_bytes_left_to_read", in_split(Split::abort_bulk_in, true),
        USBTMC_REQUEST_CHECK_ABORT_BULK_IN_STATUS, 0, {pending, 1, 0, 0, 4, 3, 2, 1},
        Effect::none, Split::abort_bulk_in},
    RequestCase{"check_abort_in_done", in_split(Split::abort_bulk_in),
        USBTMC_REQUEST_CHECK_ABORT_BULK_IN_STATUS, 0, {success, 0, 0, 0, 4, 3, 2, 1},
        Effect::none, Split::none},
    RequestCase{"check_abort_in_without_one", idle,
        USBTMC_REQUEST_CHECK_ABORT_BULK_IN_STATUS, 0, {split_not_in_progress, 0, 0, 0, 0, 0, 0, 0},
        Effect::none, Split::none},
    RequestCase{"clear", writing_7, USBTMC_REQUEST_INITIATE_CLEAR, 0, {success}, Effect::clear,
        Split::clear},
    RequestCase{"clear_during_an_abort", in_split(Split::abort_bulk_out),
        USBTMC_REQUEST_INITIATE_CLEAR, 0, {split_in_progress}, Effect::none, Split::abort_bulk_out},
    RequestCase{"check_clear_with_bytes_left_to_read", in_split(Split::clear, true),
        USBTMC_REQUEST_CHECK_CLEAR_STATUS, 0, {pending, 1}, Effect::none, Split::clear},
    RequestCase{"check_clear_done", in_split(Split::clear),
        USBTMC_REQUEST_CHECK_CLEAR_STATUS, 0, {success, 0}, Effect::none, Split::none},
    RequestCase{"check_clear_without_one", idle,
        USBTMC_REQUEST_CHECK_CLEAR_STATUS, 0, {split_not_in_progress, 0}, Effect::none, Split::none},
    RequestCase{"check_clear_during_an_abort", in_split(Split::abort_bulk_in),
        USBTMC_REQUEST_CHECK_CLEAR_STATUS, 0, {split_in_progress, 0}, Effect::none,
        Split::abort_bulk_in},
    RequestCase{"capabilities_during_a_clear", in_split(Split::clear),
        USBTMC_REQUEST_GET_CAPABILITIES, 0,
        {success, 0, 0, 1, 0x04, 0x01, 0, 0, 0, 0, 0, 0, 0, 1, 0x07, 0x07, 0, 0, 0, 0, 0, 0, 0, 0},
        Effect::none, Split::clear},
    RequestCase{"indicator_pulse", idle, USBTMC_REQUEST_INDICATOR_PULSE, 0, {success},
        Effect::none, Split::none},
    RequestCase{"ren_asserted", idle, USBTMC488_REQUEST_REN_CONTROL, 1, {success}, Effect::none,
        Split::none},
    RequestCase{"ren_released", idle, USBTMC488_REQUEST_REN_CONTROL, 0, {success}, Effect::none,
        Split::none},
    RequestCase{"ren_with_reserved_bits", idle, USBTMC488_REQUEST_REN_CONTROL, 3, {},
        Effect::none, Split::none},
    RequestCase{"go_to_local", idle, USBTMC488_REQUEST_GOTO_LOCAL, 0, {success}, Effect::none,
        Split::none},
    RequestCase{"go_to_local_takes_no_value", idle, USBTMC488_REQUEST_GOTO_LOCAL, 1, {},
        Effect::none, Split::none},
    RequestCase{"local_lockout", idle, USBTMC488_REQUEST_LOCAL_LOCKOUT, 0, {success},
        Effect::none, Split::none},
    RequestCase{"local_lockout_takes_no_value", idle, USBTMC488_REQUEST_LOCAL_LOCKOUT, 0x100, {},
        Effect::none, Split::none},
    RequestCase{"unknown_request", idle, 8, 0, {}, Effect::none, Split::none},
    RequestCase{"vendor_request_number", idle, 192, 0, {}, Effect::none, Split::none}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A clear, its check while the host has bytes to read, the check once it has read
// them: the driver's loop, as the instrument answers it.
TEST(ClassRequests, ClearEndsOnceTheBulkInFifoIsRead) {
    // One state serves the whole sequence, since each answer depends on what the requests before
    // it left there. The lambda holds it by reference, so the test can also change it between
    // requests.
    ControlState state;
    state.bulk_in = sim::BulkTransfer{5, 10};
    state.bulk_in_queued = true;
    sim::StatusRegisters status;
    auto ask = [&](std::uint8_t request) {
        return bytes(sim::answer_class_request(request, 0, {}, status, state).bytes);
    };
    EXPECT_EQ(ask(USBTMC_REQUEST_INITIATE_CLEAR), (Bytes{success}));
    EXPECT_FALSE(state.bulk_in) << "the clear ends the transfer under way";
    // A clear can't be begun twice: until a check ends the first one, a second is refused even
    // though it is the same kind of split.
    EXPECT_EQ(ask(USBTMC_REQUEST_INITIATE_CLEAR), (Bytes{split_in_progress}));
    EXPECT_EQ(ask(USBTMC_REQUEST_CHECK_CLEAR_STATUS), (Bytes{pending, 1}));
    // The test plays the host here, reading the last bytes. Beginning the clear did not reset this
    // flag, which is why the check above was still pending.
    state.bulk_in_queued = false;
    EXPECT_EQ(ask(USBTMC_REQUEST_CHECK_CLEAR_STATUS), (Bytes{success, 0}));
    // The successful check has already ended the split, so repeating it finds none, and the next
    // clear is accepted as a new one.
    EXPECT_EQ(ask(USBTMC_REQUEST_CHECK_CLEAR_STATUS), (Bytes{split_not_in_progress, 0}));
    EXPECT_EQ(ask(USBTMC_REQUEST_INITIATE_CLEAR), (Bytes{success}));
}

// The value is the request's tag, and the rows accept 2 and 127 but refuse 0, 1 and 0x82. With an
// Interrupt-IN endpoint the status byte travels there and the answer holds 0 in its place; without
// one, the answer holds the byte itself.
struct StatusByteCase {
    const char* name;
    bool interrupt_in;
    bool interrupt_in_busy;
    std::uint16_t value;
    Bytes answer;                      // empty: the request stalls
    std::optional<Bytes> notification; // on the Interrupt-IN endpoint
    bool polled;                       // the poll took the service request
};

void PrintTo(const StatusByteCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusByte : public ::testing::TestWithParam<StatusByteCase> {};

// The instrument has a reply waiting and MAV enabled: RQS stands until a poll reads it.
TEST_P(StatusByte, IsASerialPoll) {
    const StatusByteCase& c = GetParam();
    ControlState state;
    state.interrupt_in = c.interrupt_in;
    state.interrupt_in_busy = c.interrupt_in_busy;
    sim::StatusRegisters status;
    // With this bit enabled, a waiting reply raises a service request, so the status byte is 0x50:
    // 0x10 for the message available and 0x40 for the request.
    status.set_service_request_enable(sim::stb::message_available);
    status.set_message_available(true);
    ClassAnswer answer =
        sim::answer_class_request(USBTMC488_REQUEST_READ_STATUS_BYTE, c.value, {}, status, state);
    EXPECT_EQ(answer.stalls, c.answer.empty());
    EXPECT_EQ(bytes(answer.bytes), c.answer);
    // Stops the test on a mismatch, because the notification is dereferenced below. Its first byte
    // is the tag with the top bit set, so tag 127 gives 0xff.
    ASSERT_EQ(answer.notification.has_value(), c.notification.has_value());
    if (c.notification) {
        EXPECT_EQ(bytes(*answer.notification), *c.notification);
        // Sending a notification leaves the endpoint busy. A request that finds it busy gets
        // status 0x20 and no notification, as the interrupt_endpoint_busy row has it.
        EXPECT_TRUE(state.interrupt_in_busy);
    }
    // This poll clears the service request itself, so it has to come last. It gives 0x10 if the
    // class request already took the service request, and 0x50 if a refused one left it standing.
    EXPECT_EQ(status.serial_poll(), c.polled ? 0x10 : 0x50);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ClassRequests, StatusByte, ::testing::Values(
    StatusByteCase{"in_the_answer", false, false, 2, {success, 2, 0x50}, std::nullopt, true},
    StatusByteCase{"on_the_interrupt_endpoint", true, false, 127, {success, 127, 0},
        Bytes{0xff, 0x50}, true},
    StatusByteCase{"interrupt_endpoint_busy", true, true, 5, {0x20, 5, 0}, std::nullopt, false},
    StatusByteCase{"tag_1_is_a_service_requests", false, false, 1, {}, std::nullopt, false},
    StatusByteCase{"tag_0", true, false, 0, {}, std::nullopt, false},
    StatusByteCase{"reserved_bits", false, false, 0x82, {}, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Requests an interface without the capability stalls, as USB488 has it.
TEST(ClassRequests, OptionalRequestsStallWithoutTheirCapability) {
    sim::Capabilities without{};
    without.interface_capabilities = 0;
    // The default 0x07 without 0x02, so the other two bits stay set and can't be what lets the
    // three USB488 requests through. The indicator pulse depends on interface_capabilities,
    // cleared above.
    without.usb488_interface_capabilities = 0x05;
    for (std::uint8_t request : {USBTMC_REQUEST_INDICATOR_PULSE, USBTMC488_REQUEST_REN_CONTROL,
                                 USBTMC488_REQUEST_GOTO_LOCAL, USBTMC488_REQUEST_LOCAL_LOCKOUT}) {
        // The state is fresh for each request, so nothing carries over from the one before. The
        // value 0 is one that all four accept, and the second call, with the default capabilities,
        // shows that the stall comes from the missing capability alone.
        ControlState state;
        sim::StatusRegisters status;
        // The request is turned into an int for the message because a std::uint8_t would print as
        // a character.
        EXPECT_TRUE(sim::answer_class_request(request, 0, without, status, state).stalls)
            << int{request};
        EXPECT_FALSE(sim::answer_class_request(request, 0, {}, status, state).stalls)
            << int{request};
    }
}

// The first byte is 0x80 with tag 1 in the low bits. That tag belongs to service requests, so a
// status byte request that uses it stalls.
TEST(ClassRequests, ServiceRequestNotificationCarriesTheStatusByte) {
    EXPECT_EQ(bytes(sim::service_request_notification(0x50)), (Bytes{0x81, 0x50}));
}

TEST(Capabilities, ReservedBitsAreRefusedAndChangeNothing) {
    sim::Capabilities capabilities;
    const sim::CapabilityByte& device = sim::capability_bytes()[1];
    // No value means the byte was accepted; a refusal returns the message to show. This call
    // changes the device byte from its default 0x01 to 0, so the later checks can tell a kept
    // value from a default.
    EXPECT_EQ(sim::set_capability(capabilities, device, 0), std::nullopt);
    EXPECT_EQ(capabilities.device_capabilities, 0);
    // 2 fits in a byte but lies outside the mask 0x01. The 256 below doesn't fit at all: cut down
    // to a byte it would be 0 and pass the mask, so it has to be refused before any narrowing.
    EXPECT_EQ(sim::set_capability(capabilities, device, 2),
              "device_capabilities is a byte whose bits outside 0x01 are reserved, not 2");
    EXPECT_EQ(sim::set_capability(capabilities, sim::capability_bytes()[3], 256),
              "usb488_device_capabilities is a byte whose bits outside 0x0f are reserved, not 256");
    // Compares all the fields, so a refused value that reached another byte would show as well.
    // Only the second differs from the defaults, through the one accepted call.
    EXPECT_EQ(capabilities, (sim::Capabilities{0x04, 0x00, 0x07, 0x07}));
    // Byte 5 of the response carries the device capabilities. It is 0x01 in the
    // capabilities_during_a_clear row, so the 0 here shows that the response is built from the
    // object passed in.
    EXPECT_EQ(bytes(sim::capabilities_response(capabilities))[5], 0);
}

} // namespace
