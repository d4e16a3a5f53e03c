#pragma once

// The runs of one case, on whatever transport holds the instruments; and what the
// probes' runs share with them there.
#include "process.h"
#include "result.h"
#include "scenario.h"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

namespace runner {

// A transport that holds a case's instruments: its hands on them while the runs go on.
class Transport {
  public:
    virtual ~Transport() = default;
    // Unplugs or plugs usbtmcN; throws std::runtime_error where the transport cannot.
    virtual void act(const scenario::Action& action) = 0;
    virtual NodeFacts facts(int index, const std::string& when) = 0;
};

struct ExecuteSettings {
    std::vector<std::string> setwave;  // what a run's "setwave" becomes: a tool's words, then it
    std::chrono::milliseconds timeout; // the instruments' read timeout
    std::chrono::milliseconds start_up{20000}; // each run's watchdog's room beyond the timeouts
    std::optional<Credentials> user;           // who the runs run as, where not as the runner
};

// How long the watchdog lets one run go on: the longest proper run waits out about
// nine timeouts.
std::chrono::milliseconds run_watchdog(const ExecuteSettings& settings);

// Runs the case's runs in this mount namespace: standard input as the case says
// (shared by the runs, as one input a script's commands read in turn), the streams
// closed or broken as it says, each run timed. Where the input waits for a run's
// prompt (a pipe or a terminal, with standard output read), the runner looks at what
// the run holds open once it is blocked reading that input, takes the action at the
// prompt and only then gives the input.
// Fills runs, dev_before, nodes and problems.
Result execute(const scenario::Scenario& c, Transport& transport, const ExecuteSettings& settings);

// The names in /dev, in order.
std::vector<std::string> dev_names();
// Adds each node's facts at the moment `when` to the result.
void note_facts(Result& result, Transport& transport, const std::string& when);
// Takes the action on the transport, and notes the nodes' facts after it.
void act(Result& result, Transport& transport, const scenario::Action& action);

// Whether the task, a process's /proc/PID or a thread's /proc/PID/task/TID, is blocked
// in read(2) on the descriptor.
bool blocked_reading(const std::string& task, int fd);

// The facts of a node as stat(2) shows them.
NodeFacts stat_facts(const std::string& path, const std::string& when);
// The same facts of what stat(2) or fstat(2) filled in.
NodeFacts facts_of(const struct stat& st, const std::string& when);

} // namespace runner
