// setwave-bench serving pyvisa-sim files as its users run it: a program that
// opens /dev/usbtmc0 gets, message by message, the bytes pyvisa-sim would give.
// Run with the path of setwave-bench and the model's fixtures as its arguments.
#include "process.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

// Both are set in main from the command line, so they are still empty while static objects such as
// the refusals table are built. That is why the table holds the word SUPPLY and not a call to
// supply().
std::string bench_program;
std::string fixtures;

runner::ProcessResult run_bench(const std::vector<std::string>& args) {
    runner::ProcessOptions process;
    process.argv = {bench_program};
    process.argv.insert(process.argv.end(), args.begin(), args.end());
    return runner::run_process(process);
}

std::string supply() {
    return fixtures + "/pyvisa_supply.yaml";
}

// Each message written, then its reply read and printed, or "-" where none comes.
std::vector<std::string> session(const std::vector<std::string>& messages) {
    // Each message is put between single quotes for the shell, so a message must not contain a
    // single quote itself.
    std::string script = "for m in";
    for (const std::string& message : messages) {
        script += " '" + message + "'";
    }
    // printf %s writes the message as it stands, with no newline added and no escapes read. dd
    // makes one read of up to 200 bytes, so a reply must fit in that. When the read fails, its
    // complaint is dropped and echo prints "-", which keeps the output in step with the messages.
    script += "; do printf %s \"$m\" > /dev/usbtmc0;"
              " dd bs=200 count=1 status=none < /dev/usbtmc0 2>/dev/null || echo -; done";
    // The list starts with an option and ends with the program, so callers must put their own
    // bench options before it.
    return {"--timeout", "100", "--", "/bin/sh", "-c", script};
}

TEST(PyvisaBench, ProgramGetsTheDevicesReplies) {
    runner::ProcessResult result = run_bench(
        {"--instrument0", supply(), "--device0", "GPIB0::1::0::INSTR", "--", "/bin/sh", "-c",
         "printf '?IDN' > /dev/usbtmc0; dd bs=100 count=1 status=none < /dev/usbtmc0"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Teststand Labs,PV-100,0001,1.0\n");
    EXPECT_EQ(result.err, "");
}

TEST(PyvisaBench, PropertiesErrorsAndChannelsKeepTheirStateAcrossMessages) {
    std::vector<std::string> args = {"--instrument0", supply(), "--device0", "GPIB::1::INSTR"};
    // Order matters here. FOO draws ERROR, the first SYST:ERR? reads that error as -100, and the
    // second finds 0 because the first took it away. PING;PING is one message whose single read
    // brings two PONG lines, and *RST has no reply, hence the last "-". So 11 messages give 12
    // lines.
    std::vector<std::string> run =
        session({"VOLT 12.5", "VOLT?", "VOLT 99.0", "FOO", "SYST:ERR?", "SYST:ERR?", "*ESR?",
                 "OUT2 ON", "OUT2?", "PING;PING", "*RST"});
    args.insert(args.end(), run.begin(), run.end());
    runner::ProcessResult result = run_bench(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "OK\n12.500\nRANGE\nERROR\n-100, \"Command error\"\n0, \"No error\"\n"
                          "32\nOK\nON\nPONG\nPONG\n-\n");
}

TEST(PyvisaBench, SummaryNamesTheModelOfTheDevicesIdentity) {
    runner::ProcessResult result =
        run_bench({"--summary", "--instrument1", supply(), "--device1", "supply", "/bin/true"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("/dev/usbtmc1, model \"PV-100\""), std::string::npos) << result.err;
}

TEST(PyvisaBench, KeysPyvisaSimPassesOverAreWarnedOf) {
    runner::ProcessResult result = run_bench(
        {"--instrument0", fixtures + "/pyvisa_misspelt.yaml", "--", "/bin/sh", "-c",
         "printf 'COUNT?\\n' > /dev/usbtmc0; dd bs=100 count=1 status=none < /dev/usbtmc0"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "42\n");
    std::string file = fixtures + "/pyvisa_misspelt.yaml";
    // The whole of standard error is compared, so the numbers 12, 6 and 9 tie this test to the
    // fixture's layout: a line added near its top shifts them. The repeated key is reported before
    // the unknown one, though it stands lower in the file.
    EXPECT_EQ(result.err,
              "setwave-bench: warning: " + file +
                  ":12: dialogues: given again, after line 6; this value is taken\n"
                  "setwave-bench: warning: " +
                  file +
                  ":9: devices.counter.dialogue: unknown key, which pyvisa-sim passes over (the "
                  "bench reads eom, error, dialogues, properties, channels, delimiter, bases, "
                  "headers)\n");
}

struct Refusal {
    // Also used as the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> args;
    std::string err; // the start of standard error
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal.
void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class PyvisaRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(PyvisaRefusal, EndsTheBenchWith125) {
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) {
        // Only an argument that is exactly SUPPLY is replaced; the lower-case "supply" is a device
        // name and passes through.
        if (arg == "SUPPLY") {
            arg = supply();
        }
    }
    // This program would exit with 0, so a status of 125 can't come from it.
    args.push_back("/bin/true");
    runner::ProcessResult result = run_bench(args);
    EXPECT_EQ(result.status, 125);
    std::string err = GetParam().err;
    if (err.rfind("SUPPLY", 0) == 0) {
        err.replace(0, 6, supply());
    }
    // 15 is the length of "setwave-bench: ". Only that much plus the expected text is compared, so
    // a message may go on after it, as with the list of instruments to choose from.
    EXPECT_EQ(result.err.substr(0, err.size() + 15), "setwave-bench: " + err) << result.err;
}

// clang-format off
const Refusal refusals[] = {
    {"several_instruments_and_none_chosen", {"--instrument0", "SUPPLY"},
        "SUPPLY:4: devices: the file holds several instruments; choose one of GPIB0::1::INSTR, "},
    {"device_not_there", {"--instrument0", "SUPPLY", "--device0", "GPIB::7::INSTR"},
        "SUPPLY:4: GPIB::7::INSTR: no resource or device of this name"},
    {"device_without_its_instrument", {"--device1", "supply"},
        "--device1 goes with a pyvisa-sim file as --instrument1"},
    {"device_for_the_other_instrument", {"--instrument0", "SUPPLY", "--device1", "supply"},
        "SUPPLY:4: devices: the file holds several instruments"},
    {"device_twice", {"--device0", "supply", "--device0", "meter"}, "--device0 is given twice"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Options, PyvisaRefusal, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already removed its own flags, so the two paths are argv[1] and argv[2].
    // Listing the tests works without them, since no test body runs then.
    if (argc > 2) {
        bench_program = argv[1];
        fixtures = argv[2];
    } else if (!::testing::GTEST_FLAG(list_tests)) {
        std::cerr << "usage: pyvisa_bench_test [GTEST_OPTION]... SETWAVE_BENCH FIXTURES\n";
        return 2;
    }
    return RUN_ALL_TESTS();
}
