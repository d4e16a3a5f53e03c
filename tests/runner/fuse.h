#pragma once

// The FUSE transport: a case's instruments served by setwave-bench, and inside the
// bench this runner's `execute`, which runs the case's runs there.
#include "execute.h"
#include "result.h"
#include "scenario.h"

#include <string>
#include <vector>

namespace runner {

struct FuseSettings {
    std::string bench;     // setwave-bench
    std::string runner;    // setwave-runner, whose `execute` runs inside the bench
    std::string scenarios; // the file the case is in, which `execute` reads too
    ExecuteSettings execute;
    std::vector<std::string> bench_environment; // NAME=VALUE for the bench
    std::string dir;                            // an empty directory of the case's own
};

// Runs the case on the simulated bench and adds the bench's transcripts.
Result run_on_fuse(const scenario::Scenario& c, const FuseSettings& settings);

// The subcommands, with their arguments after the subcommand's name.
int fuse_command(int argc, char** argv);
int execute_command(int argc, char** argv);

} // namespace runner
