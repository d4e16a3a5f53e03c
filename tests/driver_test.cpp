// The real driver: what the rig's guest recorded in its one boot (rig/boot.sh),
// judged against the whole-run scenarios. Each scenario on the driver transport is
// a test: every run's status, stdout and stderr and each instrument's messages,
// exactly; the nodes
// udev left by what must hold of them. Then the package's udev rule, the rules
// udev must not take, and the package's life cycle.
//
// Usage: driver_test RESULTS (the guest's results, unpacked)
#include "records.h"
#include "scenario.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Compares the files under `results` with what the scenarios and the rule table expect; it touches
// no device itself. The case generators run inside InitGoogleTest, before main sets `results`, so
// they read just the scenario file and the table, and `results` is left to the test bodies.
// node_problems serves both ways: nodes from a scenario must show no problem, nodes under a
// misapplied rule must show one each.
fs::path results;

// A file that can't be opened reads as "", the same as an empty one, so a test that must tell the
// two apart first asserts that the directory exists or that the text isn't empty.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A newline at the end adds no empty line: "a\nb\n" gives "a" and "b", and "" gives nothing.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The messages in a transcript the guest copied back.
std::vector<std::string> messages_in(const fs::path& transcript) {
    return sim::messages_of(sim::parse_records(read_file(transcript)));
}

// What is wrong with one node as udev left it: "usbtmcN TYPE|GROUP|MODE|TAGS".
std::vector<std::string> node_problems(const std::string& facts) {
    std::vector<std::string> fields;
    // Skips the node's name. With no space in the text, npos + 1 wraps to 0 and the whole text is
    // split.
    std::istringstream stream(facts.substr(facts.find(' ') + 1));
    for (std::string field; std::getline(stream, field, '|');) {
        fields.push_back(field);
    }
    // getline gives no field after a closing '|', so "usbtmc0 character special file|plugdev|660|"
    // splits into three. Padding to four makes fields[3] an empty string rather than an access
    // past the end.
    fields.resize(4);
    std::vector<std::string> problems;
    if (fields[0] != "character special file") {
        problems.push_back("not a character device: " + fields[0]);
    }
    if (fields[1] != "plugdev") {
        problems.push_back("group " + fields[1] + ", not plugdev");
    }
    if (fields[2] != "660") {
        problems.push_back("mode " + fields[2] + ", not 660");
    }
    // The colons on both sides make it match a whole tag: ":seat:uaccess:" has it, ":uaccess2:"
    // does not.
    if (fields[3].find(":uaccess:") == std::string::npos) {
        problems.push_back("not tagged uaccess: tags " + fields[3]);
    }
    return problems;
}

std::vector<scenario::Scenario> driver_cases() {
    return scenario::cases_for(scenario::load_scenarios(WHOLE_RUNS_SCENARIOS),
                               scenario::Transport::driver);
}

class DriverRun : public ::testing::TestWithParam<scenario::Scenario> {};

TEST_P(DriverRun, MatchesTheScenario) {
    const scenario::Scenario& c = GetParam();
    fs::path dir = results / "cases" / c.name;
    // Stops here because absent files read as "", which the log checks below would accept.
    ASSERT_TRUE(fs::is_directory(dir)) << "the guest left no results for " << c.name;
    for (std::size_t k = 0; k < c.runs.size(); ++k) {
        SCOPED_TRACE("run " + std::to_string(k + 1));
        // The guest counts runs from 1, so run/1 holds the outcome of c.runs[0].
        fs::path run = dir / "run" / std::to_string(k + 1);
        EXPECT_EQ(read_file(run / "status"), std::to_string(c.runs[k].status) + "\n");
        EXPECT_EQ(read_file(run / "stdout"), c.runs[k].out);
        EXPECT_EQ(read_file(run / "stderr"), c.runs[k].err);
    }
    // Both instruments are compared in each scenario, so a message that reaches the wrong one
    // shows up as an extra there.
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE("usbtmc" + std::to_string(index));
        EXPECT_EQ(messages_in(dir / ("usbtmc" + std::to_string(index) + ".transcript")),
                  c.received[index]);
        // The rig's instruments have nothing to say when all went well.
        EXPECT_EQ(read_file(dir / ("gadget" + std::to_string(index) + ".log")), "");
    }
    EXPECT_EQ(read_file(dir / "rig"), "") << "the rig itself failed";
}

TEST_P(DriverRun, NodesAreTheOperators) {
    fs::path dir = results / "cases" / GetParam().name;
    for (const std::string& facts : lines_of(read_file(dir / "nodes"))) {
        // Comparing with an empty list, rather than asking empty(), makes a failure print the
        // problems found.
        EXPECT_EQ(node_problems(facts), std::vector<std::string>{}) << facts;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DriverRun, ::testing::ValuesIn(driver_cases()),
                         [](const auto& info) { return info.param.name; });

// One row of the table. A "rejected" rule is one udev's parser must complain about; a "misapplied"
// one parses without complaint but leaves the nodes wrong.
struct UdevRow {
    std::string kind, name, rule;
};

std::vector<UdevRow> udev_rows() {
    std::vector<UdevRow> rows;
    for (const std::string& line : lines_of(read_file(UDEV_RULES_TABLE))) {
        std::istringstream stream(line);
        UdevRow row;
        // The first two words are the kind and the name. std::ws drops the gap after them, so the
        // getline that follows takes the rest of the line as the rule, inner spaces kept.
        stream >> row.kind >> row.name >> std::ws;
        std::getline(stream, row.rule);
        // Other lines are skipped; a blank one leaves kind empty and so falls out here too.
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
    // One udevd log serves all rows, so the rules file's name tells this row's errors from the
    // others'.
    bool in_udevds_log = read_file(results / "udevd.log").find(file) != std::string::npos;
    if (row.kind == "rejected") {
        EXPECT_NE(parser, "") << "udev's parser takes " << row.rule;
        EXPECT_TRUE(in_udevds_log) << "udevd's log does not name " << file;
        return;
    }
    EXPECT_FALSE(in_udevds_log) << "udevd's log names " << file;
    EXPECT_EQ(parser, "") << "udev's parser rejects " << row.rule;
    std::vector<std::string> nodes = lines_of(read_file(results / "udev" / (row.name + ".nodes")));
    // With no nodes the loop below would check nothing and the rule would pass as misapplied.
    ASSERT_FALSE(nodes.empty()) << "no node came up under " << row.rule;
    for (const std::string& facts : nodes) {
        EXPECT_NE(node_problems(facts), std::vector<std::string>{}) << facts;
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
        // Two absent lists would both read as "" and compare equal, so an empty one is refused
        // first.
        ASSERT_NE(before, "");
        EXPECT_EQ(after, before);
        std::vector<std::string> files = lines_of(read_file(package.path() / "files"));
        EXPECT_FALSE(files.empty()) << "dpkg listed no file of the installed package";
        for (const std::string& file : files) {
            // Paths that stood before the install, such as shared directories, may stay; the
            // others must be gone. The newline and the space around the path make the match exact:
            // "/usr/bin/a" is not found in a line for "/usr/bin/ab".
            if (before.find("\n" + file + " ") == std::string::npos) {
                EXPECT_EQ(after.find("\n" + file + " "), std::string::npos) << file << " is left";
            }
        }
    }
    // An empty directory would run the loop zero times and prove nothing.
    EXPECT_GT(packages, 0);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = ::testing::GTEST_FLAG(list_tests);
    // InitGoogleTest has taken its own options out of argv, so argc counts what is left. Listing
    // may go without RESULTS because the test names come from the scenarios and the table.
    if (argc != 2 && !listing) {
        std::cerr << "Usage: driver_test [GTEST-OPTION]... RESULTS\n";
        return 2;
    }
    if (argc == 2) {
        results = argv[1];
    }
    return RUN_ALL_TESTS();
}
