// What the runner's halves hand each other: a case's runs going into the bench, a
// result coming out; both read back as they were written, bytes of any kind included.
#include "command_line.h"
#include "fuse.h"
#include "result.h"

#include <gtest/gtest.h>

namespace {

TEST(RunnerFiles, AResultReadsBackAsItWasWritten) {
    runner::Result result;
    result.case_name = "any";
    result.transport = scenario::Transport::driver;
    result.dev_before = {"null", "usbtmc0"};
    runner::RunResult run;
    run.status = 1;
    run.out = "prompt\n";
    run.err = std::string("\xff\xfe not text\0", 12);
    run.seconds = 0.25;
    run.open_at_prompt = {1};
    run.dev_after = {"null"};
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

TEST(RunnerFiles, ACasesRunsReadBackAsTheyWereWritten) {
    scenario::Scenario c;
    c.name = "any";
    c.stdin_kind = scenario::Stdin::terminal;
    c.input = std::string("SINE\0\xff\n", 7);
    c.stdout_broken = true;
    scenario::Run first;
    first.argv = {"setwave"};
    first.at_prompt = scenario::Action{scenario::Action::Kind::unplug, 1};
    first.then = {{scenario::Action::Kind::plug, 1}, {scenario::Action::Kind::unplug, 0}};
    scenario::Run second;
    second.argv = {"head", "-c", "5"};
    c.runs = {first, second};
    scenario::Scenario read = runner::runs_of(runner::runs_json(c));
    EXPECT_EQ(runner::runs_json(read), runner::runs_json(c));
    EXPECT_EQ(read.input, c.input);
    ASSERT_EQ(read.runs.size(), 2u);
    ASSERT_TRUE(read.runs[0].at_prompt.has_value());
    EXPECT_EQ(read.runs[0].at_prompt->instrument, 1);
    EXPECT_EQ(read.runs[0].then[0].kind, scenario::Action::Kind::plug);
    EXPECT_EQ(read.runs[1].argv, second.argv);
}

TEST(RunnerFiles, WhatIsNoResultIsRefused) {
    EXPECT_THROW(runner::parse_result("{\"case\": \"x\"}"), std::runtime_error);
    EXPECT_THROW(runner::parse_result("not json"), std::runtime_error);
    EXPECT_THROW(runner::runs_of("{}"), std::runtime_error);
}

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

TEST(RunnerCommandLine, TakesValuesToolsAndDefaults) {
    runner::CommandLine line =
        read({"test", "--needed", "x", "--tool", "env", "--tool=--leak-check=full"});
    EXPECT_EQ(line.values.at("needed"), "x");
    EXPECT_EQ(runner::milliseconds(line, "timeout"), std::chrono::milliseconds(100));
    EXPECT_EQ(line.tools, (std::vector<std::string>{"env", "--leak-check=full"}));
}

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

TEST(RunnerCommandLine, TakesOneOfTwoOptionsAndNotBoth) {
    EXPECT_EQ(runner::one_of(read({"test", "--needed", "x", "--or", "y"}), {"either", "or"}), "or");
    EXPECT_THROW(runner::one_of(read({"test", "--needed", "x"}), {"either", "or"}),
                 std::runtime_error);
    EXPECT_THROW(runner::one_of(read({"test", "--needed", "x", "--either", "a", "--or", "b"}),
                                {"either", "or"}),
                 std::runtime_error);
}

} // namespace
