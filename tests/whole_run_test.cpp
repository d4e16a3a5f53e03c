// Whole runs of the real setwave on the simulated bench, one test per scenario on
// the FUSE transport: each run's status and outputs, and every message each
// instrument received, exactly; the bench's records of opens, closes and /dev by
// what must hold. Beside them, a run no scenario describes: a standard input that
// whoever started setwave left non-blocking, whose word comes only after the prompt.
// Usage: whole_run_test [GTEST-OPTION]... SETWAVE-BENCH SETWAVE
#include "bench_run.h"
#include "process.h"
#include "records.h"
#include "scenario.h"

#include <gtest/gtest.h>

#include <stdlib.h>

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

std::string bench;   // setwave-bench, from the command line
std::string setwave; // the binary under test, from the command line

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
    bench_run::Settings settings;
    settings.bench = bench;
    settings.setwave = {setwave};
    settings.dir = fresh_dir(c.name);
    bench_run::CaseResult result = bench_run::run_case(c, settings);
    ASSERT_FALSE(result.timed_out) << "the watchdog ended it";
    std::vector<std::string> problems = bench_run::record_problems(c, result).lines;
    for (const std::string& difference : bench_run::differences(c, result)) {
        problems.push_back(difference);
    }
    for (const std::string& problem : problems) {
        ADD_FAILURE() << problem;
    }
    if (problems.empty()) {
        std::filesystem::remove_all(settings.dir);
    } else {
        std::cout << "the case's files are kept in " << settings.dir << "\n";
    }
}

TEST(NonBlockingInput, WaitsForAWordThatComesAfterThePrompt) {
    scenario::Scenarios scenarios = scenario::load_scenarios(WHOLE_RUNS_SCENARIOS);
    std::string dir = fresh_dir("non_blocking_input");
    std::string transcript = dir + "/t0";
    testing_support::ProcessOptions process;
    process.argv = {bench, "--transcript0", transcript, "--", setwave};
    process.in = testing_support::Input::late_pipe;
    process.input = "SINE\n";
    testing_support::ProcessResult result = testing_support::run_process(process);
    ASSERT_FALSE(result.timed_out) << "the watchdog ended it";
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, scenarios.texts.at("prompt"));
    EXPECT_EQ(result.err, "");
    const std::string& idn = scenarios.texts.at("idn");
    EXPECT_EQ(
        sim::messages_of(sim::parse_records(testing_support::read_file(transcript))),
        (std::vector<std::string>{idn, idn, scenarios.texts.at("waveform_command") + "SINE"}));
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WholeRun, ::testing::ValuesIn(fuse_cases()),
                         [](const auto& info) { return info.param.name; });

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = ::testing::GTEST_FLAG(list_tests);
    if (argc != 3 && !listing) {
        std::cerr << "Usage: whole_run_test [GTEST-OPTION]... SETWAVE-BENCH SETWAVE\n";
        return 2;
    }
    if (argc == 3) {
        bench = argv[1];
        setwave = argv[2];
    }
    return RUN_ALL_TESTS();
}
