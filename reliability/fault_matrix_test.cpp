// The fault matrix: the real setwave on the simulated bench, plain, under valgrind
// and sanitized, over every row of the whole-run table and every crossing of an
// exchange with a fault. Rows are held to the table; crossings to what must hold
// whatever the fault, and to the table's row for the same setup where it has one.
// Each test records its figures as properties, for reliability/figures.py.
// Usage: fault_matrix_test [GTEST-OPTION]... SETWAVE-RUNNER SETWAVE-BENCH SETWAVE
#include "case_table.h"
#include "compare.h"
#include "crossings.h"
#include "fuse.h"
#include "memory_check.h"
#include "properties.h"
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
    std::shared_ptr<const cases::Case> c;
    std::shared_ptr<const Crossing> crossing;     // none for a row of the table
    std::shared_ptr<const cases::Case> table_row; // the row it is held to, if any
};

void PrintTo(const Entry& entry, std::ostream* os) {
    *os << entry.c->name;
}

const cases::Table& table() {
    static const cases::Table loaded = [] {
        try {
            return cases::load_table(WHOLE_RUNS_TABLE);
        } catch (const std::exception&) {
            return cases::Table{}; // its own test says why
        }
    }();
    return loaded;
}

TEST(FaultMatrixTable, Loads) {
    EXPECT_NO_THROW(cases::load_table(WHOLE_RUNS_TABLE));
}

std::vector<Entry> table_entries(Mode mode) {
    std::vector<Entry> entries;
    for (const cases::Case& c : cases::cases_for(table(), cases::Bench::sim)) {
        auto row = std::make_shared<const cases::Case>(c);
        entries.push_back({mode, "table", row, nullptr, row});
    }
    return entries;
}

std::vector<Entry> crossing_entries(Mode mode) {
    std::map<std::string, std::shared_ptr<const cases::Case>> rows;
    for (const cases::Case& c : cases::cases_for(table(), cases::Bench::sim)) {
        rows.emplace(setup_key(c), std::make_shared<const cases::Case>(c));
    }
    std::vector<Entry> entries;
    if (table().cases.empty()) {
        return entries;
    }
    for (const Crossing& crossing : crossings(table())) {
        auto shared = std::make_shared<const Crossing>(crossing);
        auto row = rows.find(setup_key(crossing.setup));
        entries.push_back({mode, crossing.kind,
                           std::shared_ptr<const cases::Case>(shared, &shared->setup), shared,
                           row == rows.end() ? nullptr : row->second});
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

std::size_t setwave_runs(const runner::Result& result, const cases::Case& c) {
    std::size_t runs = 0;
    for (std::size_t i = 0; i < result.runs.size(); ++i) {
        runs += c.runs[i].argv[0] == cases::setwave_word;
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
    if (entry.crossing) {
        judge_properties(verdict, *entry.crossing, result, table());
    }
    if (entry.table_row) {
        // Time is the whole-run tests' to judge: here runs go under memory checkers and
        // many at once, so only the watchdog bounds them.
        for (const std::string& difference :
             runner::differences(*entry.table_row, result, timeout, s.execute.start_up)) {
            verdict.problems.push_back("row " + entry.table_row->name + ": " + difference);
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
    ::testing::Test::RecordProperty("stray", verdict.stray_file);
    ::testing::Test::RecordProperty("held", verdict.held_open);
    ::testing::Test::RecordProperty("findings", verdict.findings);
    ::testing::Test::RecordProperty("row", entry.table_row ? entry.table_row->name : "");
}

class Matrix : public ::testing::TestWithParam<Entry> {};

TEST_P(Matrix, Holds) {
    const Entry& entry = GetParam();
    std::string dir = fresh_dir(entry);
    runner::FuseSettings settings;
    settings.bench = bench;
    settings.runner = runner_program;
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
INSTANTIATE_TEST_SUITE_P(SanitizedTable, Matrix,
                         ::testing::ValuesIn(table_entries(Mode::sanitized)), test_name);
INSTANTIATE_TEST_SUITE_P(SanitizedCrossing, Matrix,
                         ::testing::ValuesIn(crossing_entries(Mode::sanitized)), test_name);
#else
INSTANTIATE_TEST_SUITE_P(PlainTable, Matrix, ::testing::ValuesIn(table_entries(Mode::plain)),
                         test_name);
INSTANTIATE_TEST_SUITE_P(PlainCrossing, Matrix, ::testing::ValuesIn(crossing_entries(Mode::plain)),
                         test_name);
#ifdef MATRIX_VALGRIND
INSTANTIATE_TEST_SUITE_P(ValgrindTable, Matrix, ::testing::ValuesIn(table_entries(Mode::valgrind)),
                         test_name);
INSTANTIATE_TEST_SUITE_P(ValgrindCrossing, Matrix,
                         ::testing::ValuesIn(crossing_entries(Mode::valgrind)), test_name);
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
