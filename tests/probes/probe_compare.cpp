/*
 * Holds a finished run to its probe and returns one line for each difference. mismatches first
 * collects what the shared runner checks report, then compares the call outcomes step by step. On
 * the FUSE transport an expectation listed for the bench replaces the driver's, decided separately
 * for each instrument's messages, its read timeouts and each step's outcome.
 */
#include "probe_compare.h"

#include "compare.h"
#include "nodes.h"

namespace probes {

namespace {

bool on_bench(const runner::Result& result) {
    return result.transport == scenario::Transport::fuse;
}

// An instrument counts as plugged back if some step plugs it, wherever in the probe that step
// stands.
std::array<bool, sim::instrument_count> plugged_back(const Probe& p) {
    std::array<bool, sim::instrument_count> plugged{};
    for (const Step& step : p.steps) {
        if (step.call == Step::Call::plug) {
            plugged[static_cast<std::size_t>(step.instrument)] = true;
        }
    }
    return plugged;
}

std::array<runner::Expected, sim::instrument_count>
expected_messages(const Probe& p, const runner::Result& result) {
    std::array<runner::Expected, sim::instrument_count> expected;
    // Null on the driver and where the probe lists nothing, so the lookups below test it before
    // they read the optionals.
    const Probe::OnBench* bench = on_bench(result) && p.on_bench ? &*p.on_bench : nullptr;
    for (std::size_t n = 0; n < sim::instrument_count; ++n) {
        runner::Expected& e = expected[n];
        e.received_listed = bench != nullptr && bench->received[n];
        e.received = e.received_listed ? *bench->received[n] : p.received[n];
        e.timeouts_listed = bench != nullptr && bench->read_timeouts[n];
        e.read_timeouts = e.timeouts_listed ? *bench->read_timeouts[n] : p.read_timeouts[n];
    }
    return expected;
}

void outcome_mismatches(std::vector<std::string>& out, const Probe& p,
                        const runner::Result& result) {
    // Stops at the shorter list: steps without an outcome give no line here.
    for (std::size_t k = 0; k < p.steps.size() && k < result.outcomes.size(); ++k) {
        const Step& step = p.steps[k];
        bool listed = on_bench(result) && step.on_bench;
        const Outcome& expected = listed ? *step.on_bench : step.expected;
        // Pauses and actions hold a place in outcomes, which keeps k right for both lists.
        if (step.is_call() && !matches(expected, result.outcomes[k])) {
            out.push_back("step " + std::to_string(k + 1) + " (" + step_text(step) + ") returned " +
                          outcome_text(result.outcomes[k]) + ", expected " +
                          outcome_text(expected) + (listed ? " (a listed difference)" : ""));
        }
    }
}

} // namespace

std::vector<std::string> mismatches(const Probe& p, const runner::Result& result) {
    std::vector<std::string> out;
    runner::record_problems(out, result);
    if (result.runs.size() != 1) {
        out.push_back("the probe did not end");
    }
    runner::new_files(out, result);
    runner::nodes_left(out, result, plugged_back(p));
    runner::message_mismatches(out, result, expected_messages(p, result));
    outcome_mismatches(out, p, result);
    return out;
}

} // namespace probes
