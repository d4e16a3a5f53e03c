// What the runner finds a run holding open while it waits at its prompt: shell
// scripts in setwave's place, on a bench served in this process, in a mount
// namespace private to the test.
#include "bench.h"
#include "execute.h"
#include "nodes.h"
#include "private_mounts.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateMounts);

class BenchNodes : public runner::Transport {
  public:
    void act(const scenario::Action&) override {
        throw std::runtime_error("these runs take no actions");
    }
    runner::NodeFacts facts(int index, const std::string& when) override {
        return runner::stat_facts(sim::node_path(index), when);
    }
};

struct PromptCase {
    const char* name;
    std::string script; // in setwave's place, its input a pipe fed once it waits
    std::vector<int> open_at_prompt;
};

void PrintTo(const PromptCase& c, std::ostream* os) {
    *os << c.name;
}

class HeldAtPrompt : public ::testing::TestWithParam<PromptCase> {};

TEST_P(HeldAtPrompt, IsWhatTheRunHoldsOnceItWaitsForItsInput) {
    sim::Bench bench(sim::BenchConfig{});
    ASSERT_EQ(bench.start(), "");
    scenario::Scenario c;
    c.name = GetParam().name;
    c.stdin_kind = scenario::Stdin::pipe;
    c.input = "word\n";
    scenario::Run run;
    run.argv = {"setwave"};
    c.runs = {run};
    runner::ExecuteSettings settings;
    settings.setwave = {"sh", "-c", GetParam().script};
    settings.timeout = std::chrono::milliseconds(100);
    BenchNodes nodes;
    runner::Result result = runner::execute(c, nodes, settings);
    ASSERT_EQ(result.runs.size(), 1u);
    EXPECT_EQ(result.runs[0].status, 0) << result.runs[0].err;
    EXPECT_EQ(result.runs[0].open_at_prompt, GetParam().open_at_prompt);
    EXPECT_TRUE(result.problems.empty());
}

// The pauses put the opens well after the prompt has reached the runner.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Runner, HeldAtPrompt, ::testing::Values(
    PromptCase{"opened_after_the_prompt",
        "echo asked; sleep 0.2; exec 3</dev/usbtmc0; read w", {0}},
    PromptCase{"opened_by_the_child_that_reads",
        "echo asked; sh -c 'sleep 0.2; exec 3</dev/usbtmc1; read w'; true", {1}},
    PromptCase{"closed_before_reading",
        "exec 3</dev/usbtmc0; echo asked; sleep 0.2; exec 3<&-; read w", {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
