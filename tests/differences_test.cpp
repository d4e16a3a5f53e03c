// Each listed difference from the driver still occurs on the bench, as its probe
// shows: a difference that no longer occurs must leave the list. Run with the
// path of setwave-bench as its argument.
#include "differences.h"
#include "process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string bench; // setwave-bench, from the command line

class Difference : public ::testing::TestWithParam<sim::Difference> {};

TEST_P(Difference, StillOccurs) {
    runner::ProcessOptions process;
    process.argv = {"/usr/bin/env", "BENCH=" + bench, "/bin/sh", "-c", GetParam().probe};
    runner::ProcessResult result = runner::run_process(process);
    EXPECT_NE(result.out, GetParam().on_driver) << "the bench now shows what the driver does: take "
                                                << GetParam().name << " out of the list";
    EXPECT_EQ(result.out, GetParam().on_bench) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Listed, Difference,
                         ::testing::ValuesIn(sim::load_differences(BENCH_DIFFERENCES)),
                         [](const auto& info) { return info.param.name; });

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no binary; running them does.
    if (argc > 1) {
        bench = argv[1];
    } else if (!::testing::GTEST_FLAG(list_tests)) {
        std::cerr << "usage: differences_test [GTEST_OPTION]... SETWAVE_BENCH\n";
        return 2;
    }
    return RUN_ALL_TESTS();
}
