#pragma once

#include <sys/types.h>

#include <array>
#include <string>
#include <vector>

namespace sim {

// The first process of the command's own process and mount namespaces. It waits
// until the bench serves, then runs the command beneath it.
struct Command {
    pid_t init;
    int go; // written once the bench serves; closed unwritten if it cannot
};

// SIGTERM and SIGHUP wait until the command can be given them; call before any
// thread starts, so that every thread but the one that waits keeps them blocked.
void hold_passed_signals();

// Starts the command's first process. The command's streams named in `closed`
// are closed for it. Call before any thread starts: a process with threads may
// not fork safely.
Command start_command(const std::vector<std::string>& argv, const std::array<bool, 3>& closed);

// Lets the command run, passes SIGTERM and SIGHUP on to it, and returns its exit
// status, or 128+N if signal N ended it; bench_failed, said why, if its first
// process died.
int run_command(const Command& command);

} // namespace sim
