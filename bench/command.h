#pragma once

#include "private_dev.h"

#include <sys/types.h>

#include <array>
#include <string>
#include <vector>

namespace sim {

// The first process of the command's own process and mount namespaces. It makes
// the private /dev there, served by the bench, then runs the command beneath it.
struct Command {
    pid_t init;
    int to_init;   // the CUSE devices' numbers, then the word to run the command
    int from_init; // how far its /dev has come, or what went wrong
};

// SIGTERM and SIGHUP wait until the command can be given them; call before any
// thread starts, so that every thread but the one that waits keeps them blocked.
void hold_passed_signals();

// Starts the command's first process, which makes its /dev by the plan. The
// command's streams named in `closed` are closed for it. Call before any thread
// starts: a process with threads may not fork safely.
Command start_command(const std::vector<std::string>& argv, const std::array<bool, 3>& closed,
                      const DevPlan& plan);

// Waits until the command's first process is ready to have its nodes served,
// then, once they are, until its /dev is whole; each an empty string, or what
// went wrong there.
std::string await_serving(const Command& command);
std::string await_dev(const Command& command);
// Tells the command's first process that its nodes are served, by these numbers
// for CUSE devices. An empty string, or what went wrong.
std::string send_served(const Command& command, const NodeNumbers& numbers);
// Ends the command's first process before the command runs, as the bench cannot
// serve it.
void abandon_command(Command& command);

// Lets the command run, passes SIGTERM and SIGHUP on to it, and returns its exit
// status, or 128+N if signal N ended it; bench_failed, said why, if its first
// process died.
int run_command(const Command& command);

} // namespace sim
