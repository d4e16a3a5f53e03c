// The real driver: what the rig's guest recorded in its one boot (tests/rig/boot.sh),
// judged against the whole-run scenarios. Each scenario on the driver transport is
// a test: its result (setwave-runner's, one file a case) held to it by the
// comparator every transport shares, and the nodes udev left by what must hold of
// them. Then the package's udev rule, the rules udev must not take, and the
// package's life cycle. Beside the driver, on the same boot, the bench with CUSE
// nodes: each scenario on the cuse transport held to it by the same comparator, and
// what a SIGKILLed bench leaves.
//
// Usage: driver_test RESULTS (the guest's results, unpacked)
#include "compare.h"
#include "killed_bench.h"
#include "process.h"
#include "result.h"
#include "rig_results.h"
#include "scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace scenario {
// Names a case in the test's messages, instead of dumping its bytes.
void PrintTo(const Scenario& c, std::ostream* os) {
    *os << c.name;
}
} // namespace scenario

namespace {

namespace fs = std::filesystem;

fs::path results;

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

using runner::node_problems;
using runner::nodes_there;
using runner::result_in;

std::vector<scenario::Scenario> cases_on(scenario::Transport transport) {
    return scenario::cases_for(scenario::load_scenarios(WHOLE_RUNS_SCENARIOS), transport);
}

// The case's result, held to it by the comparator, and its nodes by what must hold
// of them on the transport.
void judge(const scenario::Scenario& c, const fs::path& file, std::chrono::milliseconds timeout) {
    runner::Result result = result_in(file.string());
    for (const std::string& mismatch : runner::mismatches(c, result, timeout)) {
        ADD_FAILURE() << mismatch;
    }
    for (const auto& [node, facts] : nodes_there(result)) {
        EXPECT_EQ(node_problems(facts, result.transport), std::vector<std::string>{})
            << "the operator's node, " << node;
    }
}

class DriverRun : public ::testing::TestWithParam<scenario::Scenario> {};

// One test a case, the nodes' checks with the comparator's: each test process
// loads the scenarios, which costs much on a busy machine.
TEST_P(DriverRun, MatchesTheScenario) {
    judge(GetParam(), results / "cases" / (GetParam().name + ".json"), runner::driver_timeout);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DriverRun,
                         ::testing::ValuesIn(cases_on(scenario::Transport::driver)),
                         [](const auto& info) { return info.param.name; });

class CuseRun : public ::testing::TestWithParam<scenario::Scenario> {};

TEST_P(CuseRun, MatchesTheScenario) {
    judge(GetParam(), results / "cuse" / (GetParam().name + ".json"), runner::cuse_timeout);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CuseRun,
                         ::testing::ValuesIn(cases_on(scenario::Transport::cuse)),
                         [](const auto& info) { return info.param.name; });

// What a call on a node of a killed CUSE bench fails with, as measured in the rig.
const std::string killed_node_error = "ENOTCONN";

runner::KilledBench killed_bench() {
    std::string json = runner::read_file((results / "cuse-killed.json").string());
    if (json.empty()) {
        throw std::runtime_error("the guest killed no CUSE bench");
    }
    return runner::parse_killed_bench(json);
}

// Inside a --nodes cuse bench the nodes are character devices, as the driver's, but
// of CUSE's major: the listed difference device_number.
TEST(CuseBench, NodesAreCharacterDevicesOfAnotherMajor) {
    runner::KilledBench killed = killed_bench();
    EXPECT_EQ(killed.problems, std::vector<std::string>{});
    EXPECT_EQ(killed.test_c, 0) << "test -c /dev/usbtmc0 fails inside the bench";
    EXPECT_NE(killed.node_major, 0u);
    EXPECT_NE(killed.node_major, 180u) << "the node has the driver's major";
}

// A SIGKILLed bench takes its CUSE devices, their /sys/class/cuse entries and its
// mounts with it while its command still runs, and the node that command holds
// fails from then on.
TEST(CuseBench, KilledLeavesNothingAndItsNodeFails) {
    runner::KilledBench killed = killed_bench();
    EXPECT_EQ(killed.problems, std::vector<std::string>{});
    auto served = [&](const std::string& where) {
        return std::count_if(killed.served.begin(), killed.served.end(),
                             [&](const auto& entry) { return entry.rfind(where, 0) == 0; });
    };
    EXPECT_EQ(served("/dev/setwave-bench-"), 2) << "the running bench's CUSE devices";
    EXPECT_EQ(served("/sys/class/cuse/setwave-bench-"), 2) << "the running bench's entries";
    EXPECT_EQ(killed.left, std::vector<std::string>{});
    EXPECT_EQ(killed.held_write, killed_node_error) << "a write on the held node";
    EXPECT_EQ(killed.held_read, killed_node_error) << "a read on the held node";
}

struct UdevRow {
    std::string kind, name, rule;
};

std::vector<UdevRow> udev_rows() {
    std::vector<UdevRow> rows;
    for (const std::string& line : lines_of(read_file(UDEV_RULES_TABLE))) {
        std::istringstream stream(line);
        UdevRow row;
        stream >> row.kind >> row.name >> std::ws;
        std::getline(stream, row.rule);
        if (row.kind == "rejected" || row.kind == "misapplied") {
            rows.push_back(row);
        }
    }
    return rows;
}

class UdevRule : public ::testing::TestWithParam<UdevRow> {};

TEST_P(UdevRule, NeverReachesTheNodes) {
    const UdevRow& row = GetParam();
    std::string parser = read_file(results / "udev" / (row.name + ".parser"));
    std::string file = "80-rig-" + row.name + ".rules:";
    bool in_udevds_log = read_file(results / "udevd.log").find(file) != std::string::npos;
    if (row.kind == "rejected") {
        EXPECT_NE(parser, "") << "udev's parser takes " << row.rule;
        EXPECT_TRUE(in_udevds_log) << "udevd's log does not name " << file;
        return;
    }
    EXPECT_FALSE(in_udevds_log) << "udevd's log names " << file;
    EXPECT_EQ(parser, "") << "udev's parser rejects " << row.rule;
    // The guest ran a case under the rule: its nodes are what the rule leaves.
    std::vector<std::pair<std::string, runner::NodeFacts>> nodes;
    std::error_code none;
    for (const fs::directory_entry& file :
         fs::directory_iterator(results / "udev" / row.name, none)) {
        for (const auto& node : nodes_there(result_in(file.path().string()))) {
            nodes.push_back(node);
        }
    }
    ASSERT_FALSE(nodes.empty()) << "no node came up under " << row.rule;
    for (const auto& [node, facts] : nodes) {
        EXPECT_NE(node_problems(facts, scenario::Transport::driver), std::vector<std::string>{})
            << node;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UdevRule, ::testing::ValuesIn(udev_rows()),
                         [](const auto& info) { return info.param.name; });

TEST(PackageRule, UdevdReportsNoError) {
    std::string log = read_file(results / "udevd.log");
    EXPECT_EQ(log.find("70-setwave.rules"), std::string::npos) << log;
}

// As piuparts checks it: once purged, no file of the package is left, and the root's
// file list is the one before the install.
TEST(LifeCycle, PurgeLeavesTheRootAsItWas) {
    fs::path dir = results / "life-cycle";
    ASSERT_TRUE(fs::is_directory(dir)) << "the guest took no package through its life cycle";
    int packages = 0;
    for (const fs::directory_entry& package : fs::directory_iterator(dir)) {
        SCOPED_TRACE(package.path().filename().string());
        ++packages;
        std::string before = read_file(package.path() / "before");
        std::string after = read_file(package.path() / "after");
        ASSERT_NE(before, "");
        EXPECT_EQ(after, before);
        std::vector<std::string> files = lines_of(read_file(package.path() / "files"));
        EXPECT_FALSE(files.empty()) << "dpkg listed no file of the installed package";
        for (const std::string& file : files) {
            if (before.find("\n" + file + " ") == std::string::npos) {
                EXPECT_EQ(after.find("\n" + file + " "), std::string::npos) << file << " is left";
            }
        }
    }
    EXPECT_GT(packages, 0);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = ::testing::GTEST_FLAG(list_tests);
    if (argc != 2 && !listing) {
        std::cerr << "Usage: driver_test [GTEST-OPTION]... RESULTS\n";
        return 2;
    }
    if (argc == 2) {
        results = argv[1];
    }
    return RUN_ALL_TESTS();
}
