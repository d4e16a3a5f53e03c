#pragma once

// The probes' comparator, for both transports: a result held to its probe.
#include "probe.h"
#include "result.h"

#include <string>
#include <vector>

namespace probes {

// Every way the result differs from the probe, one line each: what the runner hit,
// transcripts that are no records, files left in /dev and nodes left after an unplug;
// each instrument's messages and timed-out reads; and each call's outcome. On the
// bench a listed difference's outcome stands for the driver's, and one that no longer
// occurs fails with it. Calls are timed one by one, the probe as a whole not at all.
std::vector<std::string> mismatches(const Probe& p, const runner::Result& result);

} // namespace probes
