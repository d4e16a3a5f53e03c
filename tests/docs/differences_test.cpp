// The bench's listed differences from the driver and the probes that show them:
// every listed difference is named where a probe's outcome on the bench is another
// than the driver's, and every name there is listed. Whether each still occurs is
// the probes' own test.
#include "differences.h"
#include "probe.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

std::set<std::string> named_by_probes() {
    std::set<std::string> named;
    for (const probes::Probe& p : probes::load_probes(PROBES_FILE).cases) {
        if (p.on_bench) {
            named.insert(p.on_bench->differences.begin(), p.on_bench->differences.end());
        }
        for (const probes::Step& step : p.steps) {
            named.insert(step.differences.begin(), step.differences.end());
        }
    }
    return named;
}

std::set<std::string> listed() {
    std::set<std::string> names;
    for (const sim::Difference& d : sim::load_differences(BENCH_DIFFERENCES)) {
        EXPECT_TRUE(names.insert(d.name).second) << d.name << " is listed twice";
    }
    return names;
}

TEST(Differences, AreEachShownByAProbeAndListed) {
    std::set<std::string> named = named_by_probes();
    for (const std::string& name : listed()) {
        EXPECT_EQ(named.count(name), 1u) << "no probe shows the listed difference " << name;
        named.erase(name);
    }
    for (const std::string& name : named) {
        ADD_FAILURE() << "a probe names " << name << ", which is not listed";
    }
}

} // namespace
