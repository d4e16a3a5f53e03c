#pragma once

// The probes' comparator, for every transport: a result held to its probe.
#include "differences.h"
#include "probe.h"
#include "result.h"

#include <set>
#include <string>
#include <vector>

namespace probes {

// The names of the listed differences that occur under the transport.
std::set<std::string> occurring_under(const std::vector<sim::Difference>& listed,
                                      scenario::Transport transport);

// Every way the result differs from the probe, one line each: what the runner hit,
// transcripts that are no records, files left in /dev and nodes left after an unplug;
// each instrument's messages and timed-out reads; and each call's outcome. On the
// bench the outcome that listed differences give stands for the driver's where they
// are `occurring` (under the result's transport), and one that no longer occurs
// fails with it. Calls are timed one by one, the probe as a whole not at all.
std::vector<std::string> mismatches(const Probe& p, const runner::Result& result,
                                    const std::set<std::string>& occurring);

} // namespace probes
