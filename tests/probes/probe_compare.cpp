/*
 * Judges one run of a probe and returns its disagreements as lines of text, so an empty list means
 * the run matched. The caller turns the known differences into a set of names for the transport
 * with occurring_under, then hands that set to mismatches. There it decides, for the messages and
 * for each step's outcome, whether the driver's expectation stands or one listed for the bench
 * replaces it. The checks append to one list and none stops the others, so a single run can yield
 * several lines.
 */
#include "probe_compare.h"

#include "compare.h"
#include "nodes.h"

#include <algorithm>

namespace probes {

namespace {

// Whether the outcome the differences give stands for the driver's in the result.
bool listed(const std::vector<std::string>& differences, const runner::Result& result,
            const std::set<std::string>& occurring) {
    // One occurring name is enough. An empty list of differences never applies, nor does any list
    // when the transport is not a bench.
    return scenario::on_bench(result.transport) &&
           std::any_of(differences.begin(), differences.end(),
                       [&](const std::string& name) { return occurring.count(name) != 0; });
}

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
expected_messages(const Probe& p, const runner::Result& result,
                  const std::set<std::string>& occurring) {
    std::array<runner::Expected, sim::instrument_count> expected;
    const Probe::OnBench* bench = nullptr;
    for (const Probe::OnBench& given : p.on_bench) {
        // The first entry that applies wins as a whole. If it gives only received[0], then
        // received[1] and both read timeouts come from the probe itself, even where a later entry
        // lists them.
        if (bench == nullptr && listed(given.differences, result, occurring)) {
            bench = &given;
        }
    }
    for (std::size_t n = 0; n < sim::instrument_count; ++n) {
        runner::Expected& e = expected[n];
        e.received_listed = bench != nullptr && bench->received[n];
        e.received = e.received_listed ? *bench->received[n] : p.received[n];
        e.timeouts_listed = bench != nullptr && bench->read_timeouts[n];
        e.read_timeouts = e.timeouts_listed ? *bench->read_timeouts[n] : p.read_timeouts[n];
    }
    return expected;
}

void outcome_mismatches(std::vector<std::string>& out, const Probe& p, const runner::Result& result,
                        const std::set<std::string>& occurring) {
    // Outcomes pair with steps by position, so a pause or an unplug takes up an index too, though
    // it is not compared. Steps beyond the last outcome add no line here.
    for (std::size_t k = 0; k < p.steps.size() && k < result.outcomes.size(); ++k) {
        const Step& step = p.steps[k];
        const Outcome* listed_outcome = nullptr;
        for (const Step::Listed& given : step.on_bench) {
            if (listed_outcome == nullptr && listed(given.differences, result, occurring)) {
                listed_outcome = &given.outcome;
            }
        }
        bool on_bench = listed_outcome != nullptr;
        const Outcome& expected = on_bench ? *listed_outcome : step.expected;
        if (step.is_call() && !matches(expected, result.outcomes[k])) {
            out.push_back("step " + std::to_string(k + 1) + " (" + step_text(step) + ") returned " +
                          outcome_text(result.outcomes[k]) + ", expected " +
                          outcome_text(expected) + (on_bench ? " (a listed difference)" : ""));
        }
    }
}

} // namespace

std::set<std::string> occurring_under(const std::vector<sim::Difference>& listed,
                                      scenario::Transport transport) {
    std::set<std::string> occurring;
    for (const sim::Difference& d : listed) {
        // A difference holds its transports as names, so the enum value is turned into its name
        // before the search.
        if (std::count(d.transports.begin(), d.transports.end(),
                       scenario::name_of(scenario::transport_names, transport)) != 0) {
            occurring.insert(d.name);
        }
    }
    return occurring;
}

std::vector<std::string> mismatches(const Probe& p, const runner::Result& result,
                                    const std::set<std::string>& occurring) {
    std::vector<std::string> out;
    runner::record_problems(out, result);
    // No run at all and more than one are both reported this way, and the comparison still goes on
    // with whatever outcomes there are.
    if (result.runs.size() != 1) {
        out.push_back("the probe did not end");
    }
    runner::new_files(out, result);
    runner::nodes_left(out, result, plugged_back(p));
    runner::message_mismatches(out, result, expected_messages(p, result, occurring));
    outcome_mismatches(out, p, result, occurring);
    return out;
}

} // namespace probes
