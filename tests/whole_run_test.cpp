// Whole runs of the real setwave on the simulated bench, one test per row of the
// whole-run table: each run's status and outputs, and every message each instrument
// received, exactly; the bench's records of opens, closes and /dev by what must hold.
// Beside them, a run the table cannot describe: a standard input that whoever started
// setwave left non-blocking, whose word comes only after the prompt.
// Usage: whole_run_test [GTEST-OPTION]... SETWAVE-BENCH SETWAVE
#include "bench_run.h"
#include "case_table.h"
#include "process.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <string>

namespace cases {
// Names a row in the test's messages, instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}
} // namespace cases

namespace {

std::string bench;   // setwave-bench, from the command line
std::string setwave; // the binary under test, from the command line

// The table's rows for this bench; a table that does not load fails its own test.
std::vector<cases::Case> sim_cases() {
    try {
        return cases::cases_for(cases::load_table(WHOLE_RUNS_TABLE), cases::Bench::sim);
    } catch (const std::exception&) {
        return {};
    }
}

TEST(WholeRunTable, Loads) {
    EXPECT_NO_THROW(cases::load_table(WHOLE_RUNS_TABLE));
}

std::string fresh_dir(const std::string& name) {
    std::string pattern = ::testing::TempDir() + "whole_run_" + name + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a directory at " << pattern;
    }
    return pattern;
}

class WholeRun : public ::testing::TestWithParam<cases::Case> {};

TEST_P(WholeRun, DoesWhatTheTableSays) {
    const cases::Case& c = GetParam();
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
    cases::Table table = cases::load_table(WHOLE_RUNS_TABLE);
    std::string dir = fresh_dir("non_blocking_input");
    std::string transcript = dir + "/t0";
    testing_support::ProcessOptions process;
    process.argv = {bench, "--transcript0", transcript, "--", setwave};
    process.in = testing_support::Input::late_pipe;
    process.input = "SINE\n";
    testing_support::ProcessResult result = testing_support::run_process(process);
    ASSERT_FALSE(result.timed_out) << "the watchdog ended it";
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, table.texts.at("prompt"));
    EXPECT_EQ(result.err, "");
    const std::string& idn = table.texts.at("idn");
    EXPECT_EQ(bench_run::messages(testing_support::read_file(transcript)),
              (std::vector<std::string>{idn, idn, table.texts.at("set") + "SINE"}));
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, WholeRun, ::testing::ValuesIn(sim_cases()),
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
