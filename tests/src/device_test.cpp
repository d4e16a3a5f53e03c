// Device and Generator against simulated instruments served in this process,
// at /dev/usbtmc0 and /dev/usbtmc1 of a mount namespace private to the test.
#include "bench.h"
#include "instruments.h"
#include "private_mounts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace {

// Drives Device and Generator through real opens, writes and reads, and checks their results
// against three things: return values, captured standard error and the bench's transcript. A
// BenchFixture has to start before a Device is built, since the constructor already talks to the
// instrument to learn its model. The command tests therefore snapshot the transcript after
// construction and expect that prefix plus the new records. The mount environment is registered
// during static initialization, so it is set up before the first test runs.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateMounts);

// Collects what the code under test writes to standard error.
class StderrCapture {
  public:
    // The members initialize in declaration order, so saved_ keeps the original standard error
    // before dup2 in the body replaces it.
    StderrCapture() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        restore();
        std::fclose(file_);
    }
    // Ends the capture, so whatever is written afterwards goes to the original standard error. The
    // rewind is needed because the writes left the shared file offset at the end; it also lets a
    // second call return the same text.
    std::string text() {
        restore();
        std::string text;
        std::rewind(file_);
        // An int keeps EOF distinct from a 0xff byte in the captured text.
        for (int c; (c = std::fgetc(file_)) != EOF;) {
            text += static_cast<char>(c);
        }
        return text;
    }

  private:
    void restore() {
        // saved_ becomes -1 once restored, so the destructor running after text() does not close
        // the descriptor a second time.
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    std::FILE* file_;
    int saved_;
};

// One instrument on usbtmc0 with the given identity reply and faults.
struct BenchFixture {
    explicit BenchFixture(std::string identity, std::vector<sim::Fault> faults = {})
        : bench(make_config(std::move(identity), std::move(faults))) {
        // A constructor can't use ASSERT, so a failed start is recorded as a failure and the test
        // body still runs.
        std::string error = bench.start();
        EXPECT_EQ(error, "");
    }
    // Static because it runs in the initializer list, before bench exists.
    static sim::BenchConfig make_config(std::string identity, std::vector<sim::Fault> faults) {
        sim::BenchConfig config;
        config.instruments[0].identity = std::move(identity);
        config.instruments[0].faults = std::move(faults);
        config.instruments[1].faults = {{sim::Fault::Kind::absent}};
        config.transcribed[0] = true;
        // A read with nothing pending ends in ETIMEDOUT, so a short timeout keeps those cases
        // quick.
        config.timeout = std::chrono::milliseconds(50);
        return config;
    }
    std::string transcript() { return bench.instrument(0).transcript(); }
    sim::Bench bench;
};

struct ReadCase {
    const char* name;
    std::string identity;
    std::string model;
};

class DeviceModel : public ::testing::TestWithParam<ReadCase> {};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

// What the constructor takes the model from is the first line as read from the file.
TEST_P(DeviceModel, ComesFromTheFirstLineAsRead) {
    // Declared before the device so that the instrument is served for the device's whole lifetime.
    BenchFixture fixture(GetParam().identity);
    StderrCapture err;
    Device device("usbtmc0");
    EXPECT_EQ(device.model, GetParam().model);
    EXPECT_EQ(device.path, "/dev/usbtmc0");
    EXPECT_EQ(err.text(), "");
}

// Defined above the table that copies it: initialization within a file follows definition order.
const std::string big(1 << 20, 'x');

// clang-format off
const ReadCase reads[] = {
    // name, identity reply, model
    {"only_first_line", "a,b,c\nd,e,f\n", "b"},
    {"comma_only_on_second_line", "a\nb,c,d\n", ""},
    {"no_newline_keeps_what_arrived", "a,b,c", "b"},
    {"nothing_to_read", "", ""},
    {"megabyte_without_newline", "a,b," + big, "b"},
    {"newline_after_many_chunks", "a," + big + ",c\n", big},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Replies, DeviceModel, ::testing::ValuesIn(reads),
                         [](const auto& info) { return std::string(info.param.name); });

struct CommandCase {
    const char* name;
    std::vector<sim::Fault> faults;
    bool delivered;
    std::string err;
    // Only what the command adds after identification. In short_write the 8 bytes of "OUTP ON\n"
    // are offered and 4 arrive, so the record holds "OUTP" and the command counts as undelivered.
    std::string transcript;
};

class DeviceCommand : public ::testing::TestWithParam<CommandCase> {};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

// The fault applies from the second write or open on, after identification.
TEST_P(DeviceCommand, ReportsWhetherTheMessageArrived) {
    const CommandCase& c = GetParam();
    BenchFixture fixture("M,X,S\n", c.faults);
    // Keeps what the constructor may print, for instance with an absent instrument, out of the
    // text compared below. It is released before err begins, so the two captures never nest.
    std::optional<StderrCapture> identification_errors(std::in_place);
    Device device("usbtmc0");
    identification_errors.reset();
    std::string identification = fixture.transcript();
    StderrCapture err;
    EXPECT_EQ(device.command("OUTP ON\n"), c.delivered);
    EXPECT_EQ(err.text(), c.err);
    EXPECT_EQ(fixture.transcript(), identification + c.transcript);
}

using Kind = sim::Fault::Kind;

// The program's own texts: the whole-run table holds them byte for byte.
const std::string not_open = not_open_to_output + "\n";
const std::string failed_write = write_failed + "\n";

// Records as the transcript holds them.
const std::string opened_to_write = R"({"event":"open","access":"write-only","truncate":false})"
                                    "\n";
const std::string opened_to_read = R"({"event":"open","access":"read-only","truncate":false})"
                                   "\n";
const std::string closed = R"({"event":"close"})"
                           "\n";

// clang-format off
const CommandCase outcomes[] = {
    // name, faults, delivered, standard error, what the command adds to the transcript
    {"delivered_exactly", {}, true, "",
        opened_to_write + R"({"event":"message","text":"OUTP ON\n"})" "\n" + closed},
    {"absent", {{Kind::absent}}, false, not_open, ""},
    {"refused", {{Kind::refuse_open, 3}}, false, not_open, ""},
    {"write_fails", {{Kind::write_error, 2}}, false, failed_write,
        opened_to_write + R"({"event":"write-failed","error":"EIO","text":"OUTP ON\n"})" "\n" +
        closed},
    {"short_write", {{Kind::short_write, 2, 4}}, false, failed_write,
        opened_to_write + R"({"event":"message","text":"OUTP","offered":8})" "\n" + closed},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Outcomes, DeviceCommand, ::testing::ValuesIn(outcomes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Generator, SetsTheWaveformOnItsChannelInOneMessage) {
    BenchFixture fixture("M," + generator_model + ",S\n");
    Generator generator("usbtmc0");
    std::string identification = fixture.transcript();
    const std::string setting = generator_channel + waveform_command;
    EXPECT_EQ(generator.channel, generator_channel);
    EXPECT_TRUE(generator.set_waveform("SINE"));
    EXPECT_EQ(fixture.bench.instrument(0).waveform_command().value().bytes, setting + "SINE");
    // An empty waveform still sends a message, made of the channel and command prefix alone.
    EXPECT_TRUE(generator.set_waveform(""));
    auto message = [](const std::string& text) {
        return R"({"event":"message","text":")" + text + "\"}\n";
    };
    // Each call opens the device, writes one message without a trailing newline and closes it
    // again.
    EXPECT_EQ(fixture.transcript(), identification + opened_to_write + message(setting + "SINE") +
                                        closed + opened_to_write + message(setting) + closed);
}

TEST(Device, QueryReadsAfterAnUndeliveredCommand) {
    // Identification uses the first write, so the fault first hits the query's own.
    BenchFixture fixture("M,X,S\n", {{Kind::write_error, 2}});
    Device device("usbtmc0");
    std::string identification = fixture.transcript();
    StderrCapture err;
    EXPECT_EQ(device.query("*IDN?"), "");
    EXPECT_EQ(err.text(), failed_write);
    // The failed write doesn't stop the query: it still opens for reading, finds nothing pending
    // and returns an empty string. Only the write failure reaches standard error.
    EXPECT_EQ(fixture.transcript(),
              identification + opened_to_write +
                  R"({"event":"write-failed","error":"EIO","text":"*IDN?"})"
                  "\n" +
                  closed + opened_to_read +
                  R"({"event":"read","answer":"nothing-pending","error":"ETIMEDOUT"})"
                  "\n" +
                  closed);
}

// A message of the largest size arrives whole even from a buffer that starts at
// the last byte of a page; a larger one may arrive in pieces.
TEST(Bench, LargestMessageArrivesWholeFromAnyBuffer) {
    BenchFixture fixture("");
    // start lies at most 8191 bytes in, and the longer write adds 4096 to the largest size, so
    // three spare pages cover both.
    std::vector<char> buffer(sim::largest_message + 3 * 4096, 'x');
    // Rounds down to a page boundary and moves up one page. With data() at 20496 this gives 24576,
    // and start is 28671.
    auto page = reinterpret_cast<std::uintptr_t>(buffer.data()) / 4096 * 4096 + 4096;
    // Starting on a page's last byte makes the write span as many pages as its size can.
    const char* start = reinterpret_cast<const char*>(page + 4095);
    int fd = open("/dev/usbtmc0", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (std::size_t size : {sim::largest_message, sim::largest_message + 4096}) {
        EXPECT_EQ(write(fd, start, size), static_cast<ssize_t>(size));
    }
    close(fd);
    std::vector<std::string> messages = sim::messages_of(sim::parse_records(fixture.transcript()));
    // One message from the first write and two from the second; the assertion also guards the
    // indexing below.
    ASSERT_EQ(messages.size(), 3u) << "the larger write should arrive in two pieces";
    EXPECT_EQ(messages[0], std::string(sim::largest_message, 'x')) << "the first write was split";
    // Only the sum is checked, so the point where the larger write splits stays open.
    EXPECT_EQ(messages[1].size() + messages[2].size(), sim::largest_message + 4096);
}

} // namespace
