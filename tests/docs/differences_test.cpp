// The bench's listed differences from the driver and the probes that show them:
// every listed difference is named where a probe's outcome on the bench is another
// than the driver's, or names the test that shows it where no probe can, and every
// name there is listed. Whether each still occurs is the probes' own test.
#include "differences.h"
#include "probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

std::set<std::string> named_by_probes() {
    std::set<std::string> named;
    for (const probes::Probe& p : probes::load_probes(PROBES_FILE).cases) {
        for (const probes::Probe::OnBench& bench : p.on_bench) {
            named.insert(bench.differences.begin(), bench.differences.end());
        }
        for (const probes::Step& step : p.steps) {
            for (const probes::Step::Listed& listed : step.on_bench) {
                named.insert(listed.differences.begin(), listed.differences.end());
            }
        }
    }
    return named;
}

std::vector<sim::Difference> listed() {
    std::vector<sim::Difference> differences = sim::load_differences(BENCH_DIFFERENCES);
    std::set<std::string> names;
    for (const sim::Difference& d : differences) {
        EXPECT_TRUE(names.insert(d.name).second) << d.name << " is listed twice";
    }
    return differences;
}

// Whether the source file named by "FILE: SUITE.NAME" defines that test.
bool defines_test(const std::string& shown_by) {
    std::size_t colon = shown_by.find(": ");
    std::size_t dot = shown_by.find('.', colon);
    if (colon == std::string::npos || dot == std::string::npos) {
        return false;
    }
    std::ifstream file(std::string(SOURCE_DIR) + "/" + shown_by.substr(0, colon));
    std::string source(std::istreambuf_iterator<char>(file), {});
    std::string suite = shown_by.substr(colon + 2, dot - colon - 2);
    return source.find("(" + suite + ", " + shown_by.substr(dot + 1) + ")") != std::string::npos;
}

TEST(Differences, AreEachShownByAProbeAndListed) {
    std::set<std::string> named = named_by_probes();
    for (const sim::Difference& d : listed()) {
        if (d.shown_by.empty()) {
            EXPECT_EQ(named.count(d.name), 1u) << "no probe shows the listed difference " << d.name;
        } else {
            EXPECT_EQ(named.count(d.name), 0u)
                << "a probe shows " << d.name << ": drop its shown_by";
            EXPECT_TRUE(defines_test(d.shown_by)) << d.name << ": no test " << d.shown_by;
        }
        named.erase(d.name);
    }
    for (const std::string& name : named) {
        ADD_FAILURE() << "a probe names " << name << ", which is not listed";
    }
}

// An outcome that names several differences stands under the transports they occur
// under: all of them, or the outcome would stand where one of them does not occur.
// Of several listed outcomes the first whose differences occur stands: each must
// stand under some transport of the bench's, or it is never held to anything.
TEST(Differences, NamedTogetherOccurUnderTheSameTransportsAndEachStandsSomewhere) {
    std::map<std::string, std::vector<std::string>> transports;
    for (const sim::Difference& d : listed()) {
        transports[d.name] = d.transports;
    }
    auto check = [&](const std::string& where,
                     const std::vector<std::vector<std::string>>& outcomes) {
        std::set<std::size_t> standing;
        for (const std::string& transport : sim::bench_transports) {
            for (std::size_t i = 0; i < outcomes.size(); ++i) {
                const std::vector<std::string>& under = transports[outcomes[i].front()];
                if (std::count(under.begin(), under.end(), transport) != 0) {
                    standing.insert(i);
                    break;
                }
            }
        }
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            for (const std::string& name : outcomes[i]) {
                EXPECT_EQ(transports[name], transports[outcomes[i].front()])
                    << where << " names " << outcomes[i].front() << " and " << name;
            }
            EXPECT_EQ(standing.count(i), 1u)
                << where << ": the outcome of " << outcomes[i].front() << " stands nowhere";
        }
    };
    for (const probes::Probe& p : probes::load_probes(PROBES_FILE).cases) {
        std::vector<std::vector<std::string>> outcomes;
        for (const probes::Probe::OnBench& bench : p.on_bench) {
            outcomes.push_back(bench.differences);
        }
        check(p.name, outcomes);
        for (const probes::Step& step : p.steps) {
            outcomes.clear();
            for (const probes::Step::Listed& listed : step.on_bench) {
                outcomes.push_back(listed.differences);
            }
            check(p.name + ": " + probes::step_text(step), outcomes);
        }
    }
}

} // namespace
