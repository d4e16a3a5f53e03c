// Each ioctl of the driver's emulation against an instrument, as the driver's
// code serves it: the values it takes and refuses, what it gives, and the state
// of the open file description it leaves.
#include "ioctl_node.h"
#include "ioctls.h"

#include <gtest/gtest.h>

#include <linux/usb/tmc.h>
#include <sys/ioctl.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

namespace {

using std::chrono::milliseconds;

// Calls ioctls by number through a Node, whose call() hands them to sim::serve_ioctl, and checks
// the 0 or positive errno that comes back, the argument's bytes and what the description, device
// and reply pipe then hold. States an ioctl depends on, such as a pending reply, a service request
// or an unplug, are first made directly on the Node's parts. The value-setting ioctls run from a
// table, each row compared with a fresh description edited to what the ioctl should leave. That
// comparison needs this timeout to equal the one a Node opens its description with by default.
const milliseconds bench_timeout{5000};

using emulation_test::Node;

// What the value-setting ioctls may change.
auto settings(const sim::Description& d) {
    // Fields that other calls change, such as `written` and `transfer_attributes`, are not
    // compared.
    return std::make_tuple(d.timeout, d.end_of_message, d.term_char, d.term_char_enabled,
                           d.auto_abort);
}

TEST(Ioctls, AreEachServedOnceByNumberAndByName) {
    const auto& table = sim::served_ioctls();
    // A fixed count, so an ioctl added to the table or dropped from it must change it here too.
    EXPECT_EQ(table.size(), 25u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(_IOC_TYPE(table[i].number), USBTMC_IOC_NR) << table[i].name;
        for (std::size_t j = i + 1; j < table.size(); ++j) {
            EXPECT_NE(table[i].number, table[j].number) << table[i].name << " " << table[j].name;
            // Compares the characters: the names are C strings, and two equal ones could have
            // different addresses.
            EXPECT_STRNE(table[i].name, table[j].name);
        }
    }
}

// setwave-bench(1)'s section of them names each one served, and no other.
TEST(Ioctls, AreTheOnesTheManualLists) {
    std::ifstream file(BENCH_MANUAL_SOURCE);
    std::stringstream text;
    text << file.rdbuf();
    std::string page = text.str();
    // A manual that could not be opened gives an empty page, so the missing heading stops the test
    // here.
    std::size_t start = page.find("[IOCTLS]");
    ASSERT_NE(start, std::string::npos);
    // The section ends before the next line that starts with a bracket. If it is the last one,
    // find gives npos, and substr cuts the huge count to the end of the page.
    std::string section = page.substr(start, page.find("\n[", start) - start);
    std::set<std::string> listed;
    // With multiline, ^ and $ match at each line, so a name counts only when it stands alone after
    // .B; \w+ takes in the USBTMC488 names as well.
    std::regex listing("^\\.B (USBTMC\\w+)$", std::regex::multiline);
    // The iterator refers to both `section` and `listing`, so neither may be a temporary.
    for (auto it = std::sregex_iterator(section.begin(), section.end(), listing);
         it != std::sregex_iterator(); ++it) {
        listed.insert((*it)[1]);
    }
    std::set<std::string> served;
    for (const sim::Ioctl& ioctl : sim::served_ioctls()) {
        served.insert(ioctl.name);
    }
    // Fails for a name missing on either side, but a name the manual repeats passes.
    EXPECT_EQ(listed, served);
}

TEST(Ioctls, UnknownNumberIsEbadrqc) {
    Node node;
    // The driver's type with a number that is not served, then another type altogether: both get
    // the same error.
    EXPECT_EQ(node.call(_IO(USBTMC_IOC_NR, 5)), EBADRQC);
    EXPECT_EQ(node.call(_IO('T', 1)), EBADRQC);
}

TEST(Ioctls, AfterAnUnplugEveryOneIsEnodev) {
    Node node;
    node.instrument().unplug();
    // A timeout of zero would be refused with EINVAL, so ENODEV from USBTMC_IOCTL_SET_TIMEOUT
    // shows that the unplug outranks a bad argument.
    std::array<unsigned char, 8> data{};
    for (const sim::Ioctl& ioctl : sim::served_ioctls()) {
        EXPECT_EQ(node.call(ioctl.number, data.data()), ENODEV) << ioctl.name;
    }
    // Not EBADRQC: the unplug outranks an unknown number too.
    EXPECT_EQ(node.call(_IO(USBTMC_IOC_NR, 5)), ENODEV);
}

struct Setting {
    const char* name;
    unsigned int number;
    // The bytes as they lie in memory: four for a timeout, the character and then its enable flag
    // for USBTMC_IOCTL_CONFIG_TERMCHAR.
    std::vector<unsigned char> argument;
    int error;
    // What the description then holds, from a fresh one.
    std::function<void(sim::Description&)> expected;
    // Rows that leave this out get the default capabilities, which let the termination character
    // be enabled.
    sim::Capabilities capabilities{};
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing row in
// place of the struct's raw bytes.
void PrintTo(const Setting& s, std::ostream* os) {
    *os << s.name;
}

class Settings : public ::testing::TestWithParam<Setting> {};

TEST_P(Settings, TakeTheDriversValuesAndRefuseTheOthersChangingNothing) {
    Node node(GetParam().capabilities);
    sim::Description expected(bench_timeout);
    GetParam().expected(expected);
    // A copy, since the parameter is const and call() takes a pointer it may write through.
    std::vector<unsigned char> argument = GetParam().argument;
    EXPECT_EQ(node.call(GetParam().number, argument.data()), GetParam().error);
    // Compared for refused rows too: {',', 2} must not store the comma before its flag is refused.
    EXPECT_EQ(settings(node.description()), settings(expected));
}

// In the host's byte order, as a caller's own integer would lie in memory.
std::vector<unsigned char> u32(std::uint32_t value) {
    std::vector<unsigned char> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// For rows that are refused and for those that set what a fresh description already holds, such as
// eom_on and auto_abort_off.
void unchanged(sim::Description&) {}

// Without the capability just the enabling is refused: {',', 1} gives EINVAL, while {',', 0}
// succeeds and stores the comma.
sim::Capabilities without_term_char() {
    sim::Capabilities capabilities;
    capabilities.device_capabilities = 0;
    return capabilities;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Ioctls, Settings, ::testing::Values(
    Setting{"timeout_shortest", USBTMC_IOCTL_SET_TIMEOUT, u32(100), 0,
        [](sim::Description& d) { d.timeout = milliseconds(100); }},
    Setting{"timeout_too_short", USBTMC_IOCTL_SET_TIMEOUT, u32(99), EINVAL, unchanged},
    Setting{"timeout_zero", USBTMC_IOCTL_SET_TIMEOUT, u32(0), EINVAL, unchanged},
    Setting{"timeout_without_bound", USBTMC_IOCTL_SET_TIMEOUT, u32(0xffffffff), 0,
        [](sim::Description& d) { d.timeout = milliseconds(0xffffffff); }},
    Setting{"eom_off", USBTMC_IOCTL_EOM_ENABLE, {0}, 0,
        [](sim::Description& d) { d.end_of_message = false; }},
    Setting{"eom_on", USBTMC_IOCTL_EOM_ENABLE, {1}, 0, unchanged},
    Setting{"eom_out_of_range", USBTMC_IOCTL_EOM_ENABLE, {2}, EINVAL, unchanged},
    Setting{"term_char_on", USBTMC_IOCTL_CONFIG_TERMCHAR, {',', 1}, 0,
        [](sim::Description& d) { d.term_char = ','; d.term_char_enabled = true; }},
    Setting{"term_char_off_kept", USBTMC_IOCTL_CONFIG_TERMCHAR, {';', 0}, 0,
        [](sim::Description& d) { d.term_char = ';'; }},
    Setting{"term_char_out_of_range", USBTMC_IOCTL_CONFIG_TERMCHAR, {',', 2}, EINVAL, unchanged},
    Setting{"term_char_without_the_capability", USBTMC_IOCTL_CONFIG_TERMCHAR, {',', 1}, EINVAL,
        unchanged, without_term_char()},
    Setting{"term_char_off_without_the_capability", USBTMC_IOCTL_CONFIG_TERMCHAR, {',', 0}, 0,
        [](sim::Description& d) { d.term_char = ','; }, without_term_char()},
    Setting{"auto_abort_any_nonzero", USBTMC_IOCTL_AUTO_ABORT, {7}, 0,
        [](sim::Description& d) { d.auto_abort = true; }},
    Setting{"auto_abort_off", USBTMC_IOCTL_AUTO_ABORT, {0}, 0, unchanged}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

std::uint32_t got_u32(Node& node, unsigned int number) {
    std::uint32_t value = 0;
    EXPECT_EQ(node.call(number, &value), 0);
    return value;
}

std::uint8_t got_byte(Node& node, unsigned int number) {
    // Not zero, so an ioctl that returns 0 without writing the byte cannot pass for one that gives
    // a zero.
    std::uint8_t value = 0xee;
    EXPECT_EQ(node.call(number, &value), 0);
    return value;
}

TEST(Ioctls, GiveWhatTheDriverKeeps) {
    Node node;
    EXPECT_EQ(got_u32(node, USBTMC_IOCTL_GET_TIMEOUT), 5000u);
    std::uint32_t timeout = 250;
    ASSERT_EQ(node.call(USBTMC_IOCTL_SET_TIMEOUT, &timeout), 0);
    EXPECT_EQ(got_u32(node, USBTMC_IOCTL_GET_TIMEOUT), 250u);
    EXPECT_EQ(got_u32(node, USBTMC_IOCTL_API_VERSION), 3u);
    EXPECT_EQ(got_byte(node, USBTMC488_IOCTL_GET_CAPS), 0x77);
    EXPECT_EQ(got_byte(node, USBTMC_IOCTL_MSG_IN_ATTR), 0);
    // Set by hand, as no read is made here to change it.
    node.description().transfer_attributes = 0x03;
    EXPECT_EQ(got_byte(node, USBTMC_IOCTL_MSG_IN_ATTR), 0x03);
}

TEST(Ioctls, RemoteAndLocalNeedTheCapability) {
    sim::Capabilities none;
    none.usb488_interface_capabilities = 0x05;
    none.interface_capabilities = 0;
    for (unsigned int number : std::initializer_list<unsigned int>{USBTMC488_IOCTL_REN_CONTROL,
                                                                   USBTMC488_IOCTL_GOTO_LOCAL,
                                                                   USBTMC488_IOCTL_LOCAL_LOCKOUT}) {
        unsigned char on = 1;
        // A Node made for each call keeps the effect of one ioctl from the next.
        EXPECT_EQ(Node().call(number, &on), 0) << number;
        EXPECT_EQ(Node(none).call(number, &on), EINVAL) << number;
    }
    EXPECT_EQ(Node().call(USBTMC_IOCTL_INDICATOR_PULSE), 0);
    // The refusal is another error here: EPERM, where the three ioctls above give EINVAL.
    EXPECT_EQ(Node(none).call(USBTMC_IOCTL_INDICATOR_PULSE), EPERM);
}

TEST(Ioctls, ServiceRequestMarksTheDescriptionsOpenAtItsTime) {
    Node node;
    // This reference is used again after `later` is opened, so the device must not move its
    // descriptions when it adds one.
    sim::Description& earlier = node.device().open(bench_timeout);
    std::uint8_t status = 0;
    EXPECT_EQ(node.call(USBTMC_IOCTL_GET_SRQ_STB, &status), ENOMSG);
    node.device().notify_service_request(0x50);
    sim::Description& later = node.device().open(bench_timeout);
    EXPECT_EQ(node.call(later, USBTMC_IOCTL_GET_SRQ_STB, &status), ENOMSG);
    ASSERT_EQ(node.call(earlier, USBTMC_IOCTL_GET_SRQ_STB, &status), 0);
    EXPECT_EQ(status, 0x50);
    // Taking the status byte used up this description's mark. The Node's own description was open
    // at the request too and has not asked, so it keeps its mark.
    EXPECT_EQ(node.call(earlier, USBTMC_IOCTL_GET_SRQ_STB, &status), ENOMSG);
    EXPECT_TRUE(node.device().service_requested(node.description()));
}

TEST(Ioctls, ReadStbAsksTheInstrumentAndAddsAPendingRequestOnce) {
    Node node;
    // The reply left unread is what puts 0x10 in the status byte.
    ASSERT_EQ(node.instrument().write("*IDN?").error, 0);
    EXPECT_EQ(got_byte(node, USBTMC488_IOCTL_READ_STB), 0x10);
    node.device().notify_service_request(0x50);
    // USBTMC_IOCTL_GET_STB neither reports the request nor uses it up, so the next call still
    // finds it: 0x50 once, then 0x10 again.
    EXPECT_EQ(got_byte(node, USBTMC_IOCTL_GET_STB), 0x10);
    EXPECT_EQ(got_byte(node, USBTMC488_IOCTL_READ_STB), 0x50);
    EXPECT_EQ(got_byte(node, USBTMC488_IOCTL_READ_STB), 0x10);
    std::uint8_t status = 0;
    EXPECT_EQ(node.call(USBTMC_IOCTL_GET_SRQ_STB, &status), ENOMSG);
}

TEST(Ioctls, WaitSrqEndsAtTheRequestLettingOthersTakeTheirTurn) {
    Node node;
    // The Node has held the turn since it was built, so this thread gets on only once the wait
    // below gives the turn up. A wait that kept it would end in ETIMEDOUT after 10 s, and the join
    // would then block on a turn still held.
    std::thread requester([&] {
        std::lock_guard<sim::Turn> turn(node.turn());
        node.device().notify_service_request(0x50);
    });
    std::uint32_t timeout = 10000;
    EXPECT_EQ(node.call(USBTMC488_IOCTL_WAIT_SRQ, &timeout), 0);
    requester.join();
    // The request stands until the status byte is taken.
    timeout = 0;
    EXPECT_EQ(node.call(USBTMC488_IOCTL_WAIT_SRQ, &timeout), 0);
    std::uint8_t status = 0;
    EXPECT_EQ(node.call(USBTMC_IOCTL_GET_SRQ_STB, &status), 0);
    // With the request taken and a timeout of 0, the wait gives up at once.
    EXPECT_EQ(node.call(USBTMC488_IOCTL_WAIT_SRQ, &timeout), ETIMEDOUT);
}

TEST(Ioctls, WaitSrqEndsWithEtimedoutEnodevOrTheStop) {
    Node node;
    std::uint32_t timeout = 100;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(node.call(USBTMC488_IOCTL_WAIT_SRQ, &timeout), ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(100));
    // The Node's stop callback reads this member whenever it is called; a value other than 0 ends
    // the wait and becomes its error.
    node.stop = EINTR;
    EXPECT_EQ(node.call(USBTMC488_IOCTL_WAIT_SRQ, &timeout), EINTR);
    // Left at EINTR, it would compete with the ENODEV expected after the flush.
    node.stop = 0;
    node.device().flush(node.description());
    EXPECT_EQ(node.call(USBTMC488_IOCTL_WAIT_SRQ, &timeout), ENODEV);
}

TEST(Ioctls, ClearDropsTheReplyTheRepliesOnTheirWayAndAMessageUnfinished) {
    Node node;
    // Three things are set up for the clear to drop: this reply pending in the instrument, an
    // answer 1000 ms late in the pipe, and "*ID", three bytes of a message that its transfer did
    // not end.
    ASSERT_EQ(node.instrument().write("*IDN?").error, 0);
    auto now = sim::ReplyPipe::Clock::now();
    node.pipe().read(sim::ReplyPipe::Answer{"late", milliseconds(1000)}, now, now);
    node.device().transfer("*ID", false);
    EXPECT_EQ(node.call(USBTMC_IOCTL_ABORT_BULK_IN), ENOMSG);
    EXPECT_EQ(node.call(USBTMC_IOCTL_CLEAR), 0);
    // The 0x10 of a pending reply is gone.
    EXPECT_EQ(got_byte(node, USBTMC_IOCTL_GET_STB), 0);
    EXPECT_FALSE(node.pipe().in_flight());
    EXPECT_EQ(node.device().assembling(), 0u);
    EXPECT_EQ(node.call(USBTMC_IOCTL_ABORT_BULK_IN), 0);
    EXPECT_EQ(node.call(USBTMC_IOCTL_ABORT_BULK_OUT), EPERM);
}

TEST(Ioctls, WriteResultGivesTheLastWriteUntilCancelledOrCleanedUp) {
    Node node;
    node.description().written = 20;
    EXPECT_EQ(got_u32(node, USBTMC_IOCTL_WRITE_RESULT), 20u);
    EXPECT_EQ(node.call(USBTMC_IOCTL_CANCEL_IO), 0);
    // Called directly, because got_u32 expects success.
    std::uint32_t written = 0;
    EXPECT_EQ(node.call(USBTMC_IOCTL_WRITE_RESULT, &written), ECANCELED);
    // The cleanup drops the count along with the cancellation: the 20 does not come back.
    EXPECT_EQ(node.call(USBTMC_IOCTL_CLEANUP_IO), 0);
    EXPECT_EQ(got_u32(node, USBTMC_IOCTL_WRITE_RESULT), 0u);
}

TEST(DriverDevice, AssemblesAMessageUntilATransferEndsIt) {
    sim::DriverDevice device{sim::Capabilities{}};
    EXPECT_EQ(device.transfer("*ID", false), std::nullopt);
    EXPECT_EQ(device.transfer("N", false), std::nullopt);
    // Three bytes and one more, counted across the transfers.
    EXPECT_EQ(device.assembling(), 4u);
    EXPECT_EQ(device.transfer("?", true), "*IDN?");
    EXPECT_EQ(device.assembling(), 0u);
    // Nothing of the previous message may be left in front of this one.
    EXPECT_EQ(device.transfer("*RST", true), "*RST");
}

} // namespace
