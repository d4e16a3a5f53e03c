// The fault matrix: the real setwave on the simulated bench, plain, under valgrind
// and sanitized, over every scenario on the FUSE transport and every fault case (a
// fault aimed at one exchange of a run). Scenarios are held to what they expect;
// fault cases to what must hold whatever the fault, and to the scenario of the same
// setup where there is one.
// Each test records its figures as properties, for tests/reliability/figures.py.
// Usage: fault_matrix_test [GTEST-OPTION]... SETWAVE-RUNNER SETWAVE-BENCH SETWAVE
#include "compare.h"
#include "fault_cases.h"
#include "fuse.h"
#include "memory_check.h"
#include "properties.h"
#include "scenario.h"
#include "setup_key.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

namespace {

#ifdef MATRIX_VALGRIND
const std::string valgrind = MATRIX_VALGRIND;
#else
const std::string valgrind; // not found: no valgrind runs
#endif

std::string runner_program; // setwave-runner, from the command line
std::string bench;          // setwave-bench, from the command line
std::string setwave;        // the binary under test, from the command line

// The instruments' read timeout.
const std::chrono::milliseconds timeout{100};

// One test: a case, how setwave runs in it, and what it is judged by.
struct Entry {
    Mode mode;
    std::string kind;
    std::shared_ptr<const scenario::Scenario> c;
    std::shared_ptr<const FaultCase> fault_case;       // none for a scenario
    std::shared_ptr<const scenario::Scenario> held_to; // the scenario it is held to, if any
};

void PrintTo(const Entry& entry, std::ostream* os) {
    *os << entry.c->name;
}

const scenario::Scenarios& scenarios() {
    static const scenario::Scenarios loaded = [] {
        try {
            return scenario::load_scenarios(WHOLE_RUNS_SCENARIOS);
        } catch (const std::exception&) {
            return scenario::Scenarios{}; // its own test says why
        }
    }();
    return loaded;
}

TEST(FaultMatrixScenarios, Load) {
    EXPECT_NO_THROW(scenario::load_scenarios(WHOLE_RUNS_SCENARIOS));
}

std::vector<scenario::Scenario> fuse_cases() {
    return scenario::cases_for(scenarios(), scenario::Transport::fuse);
}

std::vector<Entry> scenario_entries(Mode mode) {
    std::vector<Entry> entries;
    for (const scenario::Scenario& c : fuse_cases()) {
        auto shared = std::make_shared<const scenario::Scenario>(c);
        entries.push_back({mode, "scenario", shared, nullptr, shared});
    }
    return entries;
}

std::vector<Entry> fault_case_entries(Mode mode) {
    std::map<std::string, std::shared_ptr<const scenario::Scenario>> by_setup;
    for (const scenario::Scenario& c : fuse_cases()) {
        by_setup.emplace(setup_key(c), std::make_shared<const scenario::Scenario>(c));
    }
    std::vector<Entry> entries;
    if (scenarios().cases.empty()) {
        return entries;
    }
    for (const FaultCase& fault_case : fault_cases(scenarios())) {
        auto shared = std::make_shared<const FaultCase>(fault_case);
        auto same = by_setup.find(setup_key(fault_case.setup));
        entries.push_back({mode, fault_case.kind,
                           std::shared_ptr<const scenario::Scenario>(shared, &shared->setup),
                           shared, same == by_setup.end() ? nullptr : same->second});
    }
    return entries;
}

std::string fresh_dir(const Entry& entry) {
    std::string pattern = ::testing::TempDir() + "fault_matrix_" + mode_name(entry.mode) + "_" +
                          entry.c->name + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a directory at " << pattern;
    }
    return pattern;
}

std::size_t setwave_runs(const runner::Result& result, const scenario::Scenario& c) {
    std::size_t runs = 0;
    for (std::size_t i = 0; i < result.runs.size(); ++i) {
        runs += c.runs[i].argv[0] == scenario::setwave_word;
    }
    return runs;
}

Verdict judge(const Entry& entry, const runner::Result& result, const runner::FuseSettings& s) {
    const std::string& dir = s.dir;
    Verdict verdict = judge_safety(*entry.c, result);
    std::optional<int> found = findings(entry.mode, dir, setwave_runs(result, *entry.c));
    if (!found) {
        verdict.problems.emplace_back("the memory checker's report is missing");
    } else if (*found > 0) {
        verdict.findings = *found;
        verdict.problems.push_back(std::to_string(*found) + " memory checker findings");
    }
    if (entry.fault_case) {
        judge_properties(verdict, *entry.fault_case, result, scenarios());
    }
    if (entry.held_to) {
        // Time is the whole-run tests' to judge: here runs go under memory checkers and
        // many at once, so only the watchdog bounds them.
        for (const std::string& difference :
             runner::mismatches(*entry.held_to, result, timeout, s.execute.start_up)) {
            verdict.problems.push_back("scenario " + entry.held_to->name + ": " + difference);
        }
    }
    return verdict;
}

void record(const Entry& entry, const Verdict& verdict) {
    ::testing::Test::RecordProperty("kind", entry.kind);
    ::testing::Test::RecordProperty("case", entry.c->name);
    ::testing::Test::RecordProperty("mode", mode_name(entry.mode));
    ::testing::Test::RecordProperty("crashed", verdict.crashed);
    ::testing::Test::RecordProperty("hung", verdict.hung);
    ::testing::Test::RecordProperty("new_dev_file", verdict.new_dev_file);
    ::testing::Test::RecordProperty("held_open", verdict.held_open);
    ::testing::Test::RecordProperty("findings", verdict.findings);
    ::testing::Test::RecordProperty("scenario", entry.held_to ? entry.held_to->name : "");
}

class Matrix : public ::testing::TestWithParam<Entry> {};

TEST_P(Matrix, Holds) {
    const Entry& entry = GetParam();
    std::string dir = fresh_dir(entry);
    runner::FuseSettings settings;
    settings.bench = bench;
    settings.runner = runner_program;
    settings.scenarios = WHOLE_RUNS_SCENARIOS;
    settings.execute.setwave = checked_setwave(entry.mode, setwave, valgrind, dir);
    settings.execute.timeout = timeout;
    settings.execute.start_up = std::chrono::seconds(entry.mode == Mode::valgrind ? 60 : 20);
    // The bench's and the runner's own leaks are not setwave's.
    settings.bench_environment = {"ASAN_OPTIONS=detect_leaks=0"};
    settings.dir = dir;
    runner::Result result = runner::run_on_fuse(*entry.c, settings);
    Verdict verdict = judge(entry, result, settings);
    record(entry, verdict);
    for (const std::string& problem : verdict.problems) {
        ADD_FAILURE() << problem;
    }
    if (verdict.problems.empty()) {
        std::filesystem::remove_all(dir);
    } else {
        std::cout << entry.c->shows << "\nthe case's files are kept in " << dir << "\n";
    }
}

std::string test_name(const ::testing::TestParamInfo<Entry>& info) {
    return info.param.c->name;
}

#ifdef MATRIX_SANITIZED
INSTANTIATE_TEST_SUITE_P(SanitizedScenario, Matrix,
                         ::testing::ValuesIn(scenario_entries(Mode::sanitized)), test_name);
INSTANTIATE_TEST_SUITE_P(SanitizedFaultCase, Matrix,
                         ::testing::ValuesIn(fault_case_entries(Mode::sanitized)), test_name);
#else
INSTANTIATE_TEST_SUITE_P(PlainScenario, Matrix, ::testing::ValuesIn(scenario_entries(Mode::plain)),
                         test_name);
INSTANTIATE_TEST_SUITE_P(PlainFaultCase, Matrix,
                         ::testing::ValuesIn(fault_case_entries(Mode::plain)), test_name);
#ifdef MATRIX_VALGRIND
INSTANTIATE_TEST_SUITE_P(ValgrindScenario, Matrix,
                         ::testing::ValuesIn(scenario_entries(Mode::valgrind)), test_name);
INSTANTIATE_TEST_SUITE_P(ValgrindFaultCase, Matrix,
                         ::testing::ValuesIn(fault_case_entries(Mode::valgrind)), test_name);
#endif
#endif

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 4 && !::testing::GTEST_FLAG(list_tests)) {
        std::cerr << "Usage: fault_matrix_test [GTEST-OPTION]... SETWAVE-RUNNER SETWAVE-BENCH "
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
