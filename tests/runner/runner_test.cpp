// What the runner's halves hand each other: a case's name going into the bench, a
// result coming out, which reads back as it was written, bytes of any kind included.
#include "command_line.h"
#include "description.h"
#include "instrument_arguments.h"
#include "result.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

// Comparing the two JSON texts covers whatever the writer writes, but not a loss that the writer
// itself makes: had it cut err at a NUL, both texts would still agree. The checks on single fields
// after it compare with the values put in.
TEST(RunnerFiles, AResultReadsBackAsItWasWritten) {
    runner::Result result;
    result.case_name = "any";
    result.transport = scenario::Transport::driver;
    result.dev_before = {"null", "usbtmc0"};
    runner::RunResult run;
    run.status = 1;
    run.out = "prompt\n";
    // The length of 12 counts the 11 bytes up to "text" and the NUL after them; without it the
    // string would end before the NUL.
    run.err = std::string("\xff\xfe not text\0", 12);
    run.seconds = 0.25;
    run.open_at_prompt = {1};
    run.dev_after = {"null"};
    // The second run keeps its defaults, so a status of -1 and empty lists make the round trip
    // too.
    result.runs = {run, runner::RunResult{}};
    result.transcripts = {"open read-only\n", std::string("\x80", 1)};
    result.nodes[0] = {{"before runs", true, "regular file", 0, 0, "root", 0666, ""},
                       {"after run 1", false, "", 0, 0, "", 0, ""}};
    result.problems = {"one"};
    runner::Result read = runner::parse_result(runner::result_json(result));
    EXPECT_EQ(runner::result_json(read), runner::result_json(result));
    EXPECT_EQ(read.runs[0].err, run.err);
    EXPECT_EQ(read.transcripts[1], "\x80");
    EXPECT_FALSE(read.nodes[0][1].exists);
}

// Both halves of the FUSE transport, and the driver's, find a case by its name: in
// the file, or among the fault cases generated from it.
TEST(RunnerCases, AreFoundByNameInTheFileOrAmongTheGeneratedOnes) {
    // The case describes no instrument of its own, so both are stock ones, which need the two
    // model texts.
    scenario::Scenarios scenarios = scenario::parse_scenarios(R"(
texts:
  generator_model: &generator_model "AKIP-3409-4"
  oscilloscope_model: "AKIP-4131/1"
errors: {}
cases:
  - name: only
    shows: one run
    input: "SINE\n"
    runs: [{argv: [setwave], status: 0}]
    received0: []
    received1: []
)",
                                                              "cases.yaml");
    EXPECT_EQ(runner::find_case(scenarios, "only").input, "SINE\n");
    scenario::Scenario generated =
        runner::find_case(scenarios, "gen1_waveform_command_short_write_stdout_closed");
    EXPECT_TRUE(generated.stdout_closed);
    // ASSERT, not EXPECT: with no fault in the list the next line would index past its end.
    ASSERT_EQ(generated.instruments[1].faults.size(), 1u);
    EXPECT_EQ(generated.instruments[1].faults[0].kind, sim::Fault::Kind::short_write);
    // The prefix of a generated case is not enough; the whole name has to match.
    EXPECT_THROW(runner::find_case(scenarios, "gen1_nothing_of_the_kind"), std::runtime_error);
}

// One text is valid JSON that lacks the rest of a result, the other is no JSON at all; both must
// end in the same exception type.
TEST(RunnerFiles, WhatIsNoResultIsRefused) {
    EXPECT_THROW(runner::parse_result("{\"case\": \"x\"}"), std::runtime_error);
    EXPECT_THROW(runner::parse_result("not json"), std::runtime_error);
}

// Builds an argv as main gets it: the first word is the program's name, and a null pointer that
// argc does not count ends it. The pointers lead into words, which is taken by value so that its
// characters are writable and outlive the call.
runner::CommandLine read(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    return runner::read_command_line(
        static_cast<int>(words.size()), argv.data(), "test",
        {{"needed", runner::required}, {"timeout", "100"}, {"either", ""}, {"or", ""}});
}

// A tool's words come as "--tool X" or "--tool=X" and keep their order; the second form lets a
// word that itself starts with dashes through. The timeout is not given, so its default of 100 is
// what milliseconds converts.
TEST(RunnerCommandLine, TakesValuesToolsAndDefaults) {
    runner::CommandLine line =
        read({"test", "--needed", "x", "--tool", "env", "--tool=--leak-check=full"});
    EXPECT_EQ(line.values.at("needed"), "x");
    EXPECT_EQ(runner::milliseconds(line, "timeout"), std::chrono::milliseconds(100));
    EXPECT_EQ(line.tools, (std::vector<std::string>{"env", "--leak-check=full"}));
}

// EXPECT_EXIT runs its statement in a child process, so the exit with status 2 does not end the
// test, and matches the text against what the child wrote to stderr. A bad number gets past read
// and throws only when milliseconds converts it.
TEST(RunnerCommandLine, RefusesWhatItDoesNotTake) {
    EXPECT_EXIT(read({"test"}), ::testing::ExitedWithCode(2), "--needed is required");
    EXPECT_EXIT(read({"test", "--needed", "x", "--colour", "red"}), ::testing::ExitedWithCode(2),
                "unknown option --colour");
    EXPECT_EXIT(read({"test", "--needed", "x", "extra"}), ::testing::ExitedWithCode(2),
                "unexpected argument extra");
    EXPECT_THROW(
        runner::milliseconds(read({"test", "--needed", "x", "--timeout", "soon"}), "timeout"),
        std::runtime_error);
}

// Both options default to an empty value in read, and one_of gives the name of the one that was
// set, not its value.
TEST(RunnerCommandLine, TakesOneOfTwoOptionsAndNotBoth) {
    EXPECT_EQ(runner::one_of(read({"test", "--needed", "x", "--or", "y"}), {"either", "or"}), "or");
    EXPECT_THROW(runner::one_of(read({"test", "--needed", "x"}), {"either", "or"}),
                 std::runtime_error);
    EXPECT_THROW(runner::one_of(read({"test", "--needed", "x", "--either", "a", "--or", "b"}),
                                {"either", "or"}),
                 std::runtime_error);
}

// A case's instrument reaches setwave-bench and usbtmc-gadget alike: a pyvisa-sim
// file by its own name, with the device where the case names one, and any other as
// a description written for it that reads back as the same instrument.
TEST(InstrumentArguments, NameAPyvisaFileOrWriteTheDescription) {
    sim::InstrumentConfig pyvisa;
    pyvisa.pyvisa = sim::PyvisaSource{"/cases/supply.yaml", "GPIB0::1::INSTR"};
    EXPECT_EQ(runner::instrument_arguments(pyvisa, "1", "/unwritten"),
              (std::vector<std::string>{"--instrument1", "/cases/supply.yaml", "--device1",
                                        "GPIB0::1::INSTR"}));
    // Without a device the device option is left out, and an empty suffix gives the plain option
    // name.
    pyvisa.pyvisa->device.clear();
    EXPECT_EQ(runner::instrument_arguments(pyvisa, "", "/unwritten"),
              (std::vector<std::string>{"--instrument", "/cases/supply.yaml"}));

    char dir[] = "/tmp/instrument_arguments.XXXXXX";
    // mkdtemp writes the name it chose over the X's, so dir has to be a writable array.
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string written = std::string(dir) + "/instrument0.yaml";
    sim::InstrumentConfig native{"Maker,Model,1,1\n", {{"FREQ?", "10"}}, {}};
    EXPECT_EQ(runner::instrument_arguments(native, "0", written),
              (std::vector<std::string>{"--instrument0", written}));
    // Read over an empty configuration, so the identity and replies compared below can only have
    // come from the written file.
    sim::InstrumentConfig read = sim::load_description(written, sim::InstrumentConfig{});
    EXPECT_EQ(read.identity, native.identity);
    EXPECT_EQ(read.replies, native.replies);
    std::filesystem::remove_all(dir);
}

} // namespace
