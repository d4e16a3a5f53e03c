// The probes on the real driver: what the rig's guest recorded in its one boot
// (tests/rig/boot.sh), one test a probe the driver runs: its result held to it by the
// probes' comparator, and the nodes udev left under the package's rule by what must
// hold of them. Beside them, on the same boot, each probe the CUSE bench runs, held
// to the driver's outcomes or to those the differences occurring under cuse give.
//
// Usage: driver_probe_test RESULTS (the guest's results, unpacked)
#include "probe.h"
#include "probe_compare.h"
#include "rig_results.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>

namespace probes {
// Names a probe in the test's messages, instead of dumping its bytes.
void PrintTo(const Probe& p, std::ostream* os) {
    *os << p.name;
}
} // namespace probes

namespace {

std::string results;

// The probe's result in the folder, held to it and its nodes checked.
void judge(const probes::Probe& p, const std::string& folder) {
    runner::Result result = runner::result_in(results + "/" + folder + "/" + p.name + ".json");
    std::set<std::string> occurring =
        probes::occurring_under(sim::load_differences(BENCH_DIFFERENCES), result.transport);
    for (const std::string& mismatch : probes::mismatches(p, result, occurring)) {
        ADD_FAILURE() << mismatch;
    }
    for (const auto& [node, facts] : runner::nodes_there(result)) {
        if (!p.without_rule) {
            EXPECT_EQ(runner::node_problems(facts, result.transport), std::vector<std::string>{})
                << "the operator's node, " << node;
        }
    }
}

std::vector<probes::Probe> probes_on(scenario::Transport transport) {
    return probes::cases_for(probes::load_probes(PROBES_FILE), transport);
}

class DriverProbe : public ::testing::TestWithParam<probes::Probe> {};

TEST_P(DriverProbe, GivesTheMeasuredOutcomes) {
    judge(GetParam(), "cases");
}

INSTANTIATE_TEST_SUITE_P(Probes, DriverProbe,
                         ::testing::ValuesIn(probes_on(scenario::Transport::driver)),
                         [](const auto& info) { return info.param.name; });

class CuseProbe : public ::testing::TestWithParam<probes::Probe> {};

TEST_P(CuseProbe, GivesTheDriversOutcomesOrTheListedOnes) {
    judge(GetParam(), "cuse");
}

INSTANTIATE_TEST_SUITE_P(Probes, CuseProbe,
                         ::testing::ValuesIn(probes_on(scenario::Transport::cuse)),
                         [](const auto& info) { return info.param.name; });

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = ::testing::GTEST_FLAG(list_tests);
    if (argc != 2 && !listing) {
        std::cerr << "Usage: driver_probe_test [GTEST-OPTION]... RESULTS\n";
        return 2;
    }
    if (argc == 2) {
        results = argv[1];
    }
    return RUN_ALL_TESTS();
}
