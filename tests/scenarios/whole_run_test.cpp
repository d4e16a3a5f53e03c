// Whole runs of the real setwave on the simulated bench, one test per scenario on
// the FUSE transport: setwave-runner runs the scenario and writes its result, which
// the comparator holds to the scenario. Beside them, a run no scenario describes: a
// standard input that whoever started setwave left non-blocking, whose word comes
// only after the prompt.
// Usage: whole_run_test [GTEST-OPTION]... SETWAVE-RUNNER SETWAVE-BENCH SETWAVE
#include "compare.h"
#include "process.h"
#include "records.h"
#include "result.h"
#include "scenario.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

namespace scenario {
// Names a scenario in the test's messages, instead of dumping its bytes.
void PrintTo(const Scenario& c, std::ostream* os) {
    *os << c.name;
}
} // namespace scenario

namespace {

std::string runner_program; // setwave-runner, from the command line
std::string bench;          // setwave-bench, from the command line
std::string setwave;        // the binary under test, from the command line

// The instruments' read timeout. A healthy run is held to half of it beyond the
// timeouts its case expects: room for a sanitized run that reads a pipe byte by byte
// on a machine running a test on every core, and still short enough that one more
// wait shows.
const std::chrono::milliseconds timeout{2000};

// The scenarios for this transport; a file that does not load fails its own test.
std::vector<scenario::Scenario> fuse_cases() {
    try {
        return scenario::cases_for(scenario::load_scenarios(WHOLE_RUNS_SCENARIOS),
                                   scenario::Transport::fuse);
    } catch (const std::exception&) {
        return {};
    }
}

TEST(WholeRunScenarios, Load) {
    EXPECT_NO_THROW(scenario::load_scenarios(WHOLE_RUNS_SCENARIOS));
}

std::string fresh_dir(const std::string& name) {
    std::string pattern = ::testing::TempDir() + "whole_run_" + name + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a directory at " << pattern;
    }
    return pattern;
}

class WholeRun : public ::testing::TestWithParam<scenario::Scenario> {};

TEST_P(WholeRun, DoesWhatTheScenarioSays) {
    const scenario::Scenario& c = GetParam();
    std::string dir = fresh_dir(c.name);
    std::string result_file = dir + "/result.json";
    runner::ProcessOptions process;
    process.argv = {runner_program, "fuse",
                    "--bench",      bench,
                    "--setwave",    setwave,
                    "--scenarios",  WHOLE_RUNS_SCENARIOS,
                    "--case",       c.name,
                    "--result",     result_file,
                    "--timeout",    std::to_string(timeout.count())};
    process.timeout = std::chrono::minutes(2);
    runner::ProcessResult ran = runner::run_process(process);
    ASSERT_EQ(ran.status, 0) << "setwave-runner said " << ran.err;
    runner::Result result = runner::parse_result(runner::read_file(result_file));
    std::vector<std::string> mismatches = runner::mismatches(c, result, timeout);
    for (const std::string& mismatch : mismatches) {
        ADD_FAILURE() << mismatch;
    }
    if (mismatches.empty()) {
        std::filesystem::remove_all(dir);
    } else {
        std::cout << "the result is kept in " << result_file << "\n";
    }
}

TEST(NonBlockingInput, WaitsForAWordThatComesAfterThePrompt) {
    scenario::Scenarios scenarios = scenario::load_scenarios(WHOLE_RUNS_SCENARIOS);
    std::string dir = fresh_dir("non_blocking_input");
    std::string transcript = dir + "/t0";
    runner::ProcessOptions process;
    process.argv = {bench, "--transcript0", transcript, "--", setwave};
    process.in = runner::Input::late_pipe;
    process.input = "SINE\n";
    runner::ProcessResult result = runner::run_process(process);
    ASSERT_FALSE(result.timed_out) << "the watchdog ended it";
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, scenarios.texts.at("prompt"));
    EXPECT_EQ(result.err, "");
    const std::string& idn = scenarios.texts.at("idn");
    EXPECT_EQ(
        sim::messages_of(sim::parse_records(runner::read_file(transcript))),
        (std::vector<std::string>{idn, idn, scenarios.texts.at("waveform_command") + "SINE"}));
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WholeRun, ::testing::ValuesIn(fuse_cases()),
                         [](const auto& info) { return info.param.name; });

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = ::testing::GTEST_FLAG(list_tests);
    if (argc != 4 && !listing) {
        std::cerr << "Usage: whole_run_test [GTEST-OPTION]... SETWAVE-RUNNER SETWAVE-BENCH "
                     "SETWAVE\n";
        return 2;
    }
    if (argc == 4) {
        runner_program = argv[1];
        bench = argv[2];
        setwave = argv[3];
    }
    return RUN_ALL_TESTS();
}
