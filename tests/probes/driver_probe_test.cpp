// The probes on the real driver: what the rig's guest recorded in its one boot
// (tests/rig/boot.sh), one test a probe the driver runs: its result held to it by the
// probes' comparator, and the nodes udev left under the package's rule by what must
// hold of them.
//
// Usage: driver_probe_test RESULTS (the guest's results, unpacked)
#include "probe.h"
#include "probe_compare.h"
#include "rig_results.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace probes {
// Names a probe in the test's messages, instead of dumping its bytes.
void PrintTo(const Probe& p, std::ostream* os) {
    *os << p.name;
}
} // namespace probes

namespace {

std::string results;

class DriverProbe : public ::testing::TestWithParam<probes::Probe> {};

TEST_P(DriverProbe, GivesTheMeasuredOutcomes) {
    const probes::Probe& p = GetParam();
    runner::Result result = runner::result_in(results + "/cases/" + p.name + ".json");
    for (const std::string& mismatch : probes::mismatches(p, result)) {
        ADD_FAILURE() << mismatch;
    }
    for (const auto& [node, facts] : runner::nodes_there(result)) {
        if (!p.without_rule) {
            EXPECT_EQ(runner::node_problems(facts), std::vector<std::string>{})
                << "the operator's node, " << node;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Probes, DriverProbe,
                         ::testing::ValuesIn(probes::cases_for(probes::load_probes(PROBES_FILE),
                                                               scenario::Transport::driver)),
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
