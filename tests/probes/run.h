#pragma once

// A probe run where the transport holds its instruments: its system calls made in
// order by processes of the probe's own, each call's outcome taken as coarsely as the
// transports agree on.
#include "driver.h"
#include "execute.h"
#include "fuse.h"
#include "probe.h"
#include "result.h"

namespace probes {

// Makes the steps' calls, each process a child of the runner running as
// `settings.user` where given; a call in the background is waited for before its
// process's next step, or at the end. Pauses are the runner's; actions go to the
// transport. The result holds /dev and the nodes' facts before and after, one run,
// and an outcome for each step up to any that went wrong.
runner::Result run_probe(const Probe& p, runner::Transport& transport,
                         const runner::ExecuteSettings& settings);

// The probe on the simulated bench, where this runner's `execute` reads it from `file`.
runner::Result run_on_fuse(const Probe& p, const std::string& file,
                           const runner::FuseSettings& settings);
// The probe on the driver, as the operator (a member of plugdev) makes its calls.
runner::Result run_on_driver(const Probe& p, const runner::DriverSettings& settings,
                             runner::ExecuteSettings execute_settings);

} // namespace probes
