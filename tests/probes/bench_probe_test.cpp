// The probes on the simulated bench, one test a probe on the FUSE transport:
// setwave-runner runs the probe inside setwave-bench and writes its result, which the
// probes' comparator holds to the driver's outcomes, or to those the bench's listed
// differences give.
// Usage: bench_probe_test [GTEST-OPTION]... SETWAVE-RUNNER SETWAVE-BENCH
#include "probe.h"
#include "probe_compare.h"
#include "process.h"
#include "result.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

namespace probes {
// Names a probe in the test's messages, instead of dumping its bytes.
void PrintTo(const Probe& p, std::ostream* os) {
    *os << p.name;
}
} // namespace probes

namespace {

std::string runner_program; // setwave-runner, from the command line
std::string bench;          // setwave-bench, from the command line

// The bench's read timeout: long enough that a call "at once" stays within half of it
// on a machine running a test on every core.
const std::chrono::milliseconds timeout{2000};

// The probes the bench runs; a file that does not load fails its own test.
std::vector<probes::Probe> bench_probes() {
    try {
        return probes::cases_for(probes::load_probes(PROBES_FILE), scenario::Transport::fuse);
    } catch (const std::exception&) {
        return {};
    }
}

TEST(BenchProbes, Load) {
    EXPECT_NO_THROW(probes::load_probes(PROBES_FILE));
}

class BenchProbe : public ::testing::TestWithParam<probes::Probe> {};

TEST_P(BenchProbe, GivesTheDriversOutcomesOrTheListedOnes) {
    const probes::Probe& p = GetParam();
    std::string dir = ::testing::TempDir() + "bench_probe_" + p.name + ".XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr) << "cannot make a directory at " << dir;
    std::string result_file = dir + "/result.json";
    runner::ProcessOptions process;
    process.argv = {runner_program, "fuse",      "--bench",   bench,
                    "--probes",     PROBES_FILE, "--case",    p.name,
                    "--result",     result_file, "--timeout", std::to_string(timeout.count())};
    process.timeout = std::chrono::minutes(2);
    runner::ProcessResult ran = runner::run_process(process);
    ASSERT_EQ(ran.status, 0) << "setwave-runner said " << ran.err;
    runner::Result result = runner::parse_result(runner::read_file(result_file));
    std::vector<std::string> mismatches = probes::mismatches(
        p, result,
        probes::occurring_under(sim::load_differences(BENCH_DIFFERENCES), result.transport));
    for (const std::string& mismatch : mismatches) {
        ADD_FAILURE() << mismatch;
    }
    if (mismatches.empty()) {
        std::filesystem::remove_all(dir);
    } else {
        std::cout << "the result is kept in " << result_file << "\n";
    }
}

INSTANTIATE_TEST_SUITE_P(Probes, BenchProbe, ::testing::ValuesIn(bench_probes()),
                         [](const auto& info) { return info.param.name; });

// With --nodes cuse the runner asks the bench for CUSE nodes and its result is the
// cuse transport's: where this machine has CUSE, the probe's outcomes are those the
// differences occurring under cuse give; where it has none, the bench says why.
TEST(CuseNodes, MakeTheCuseTransportsResult) {
    std::string dir = ::testing::TempDir() + "bench_probe_cuse.XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr) << "cannot make a directory at " << dir;
    std::string result_file = dir + "/result.json";
    const probes::Probes all = probes::load_probes(PROBES_FILE);
    const probes::Probe& p = probes::find_probe(all, "probe_node_facts");
    runner::ProcessOptions process;
    process.argv = {runner_program, "fuse",
                    "--bench",      bench,
                    "--probes",     PROBES_FILE,
                    "--case",       p.name,
                    "--nodes",      "cuse",
                    "--result",     result_file,
                    "--timeout",    std::to_string(timeout.count())};
    process.timeout = std::chrono::minutes(2);
    runner::ProcessResult ran = runner::run_process(process);
    ASSERT_EQ(ran.status, 0) << "setwave-runner said " << ran.err;
    runner::Result result = runner::parse_result(runner::read_file(result_file));
    EXPECT_EQ(result.transport, scenario::Transport::cuse);
    if (std::filesystem::exists("/dev/cuse")) {
        EXPECT_EQ(
            probes::mismatches(p, result,
                               probes::occurring_under(sim::load_differences(BENCH_DIFFERENCES),
                                                       result.transport)),
            std::vector<std::string>{});
    } else {
        ASSERT_EQ(result.problems.size(), 1u);
        EXPECT_NE(result.problems[0].find("/dev/cuse"), std::string::npos) << result.problems[0];
    }
    std::filesystem::remove_all(dir);
    process.argv = {runner_program, "fuse", "--bench", bench,     "--probes", PROBES_FILE,
                    "--case",       p.name, "--nodes", "devices", "--result", result_file};
    ran = runner::run_process(process);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "setwave-runner fuse: --nodes: files or cuse, not devices\n");
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = ::testing::GTEST_FLAG(list_tests);
    if (argc != 3 && !listing) {
        std::cerr << "Usage: bench_probe_test [GTEST-OPTION]... SETWAVE-RUNNER SETWAVE-BENCH\n";
        return 2;
    }
    if (argc == 3) {
        runner_program = argv[1];
        bench = argv[2];
    }
    return RUN_ALL_TESTS();
}
