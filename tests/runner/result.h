#pragma once

// What one case did on one transport, as the runner writes it and the comparator
// reads it: JSON, bytes as model/json_bytes.h writes them.
#include "nodes.h"
#include "outcome.h"
#include "transport.h"

#include <array>
#include <string>
#include <vector>

namespace runner {

// What a transport knows of /dev/usbtmcN at one moment.
struct NodeFacts {
    std::string when; // "before runs", "after run 1", "after unplug usbtmc0", ...
    bool exists = false;
    std::string type{}; // "character device", "regular file", ...
    unsigned uid = 0, gid = 0;
    std::string group{}; // the group's name where known
    unsigned mode = 0;   // permission bits
    std::string tags{};  // udev tags (driver only)
};

struct RunResult {
    int status = -1;        // exit status, 128+N for signal N, -1 if it did not end
    std::string out, err;   // empty where the stream was closed or broken
    double seconds = 0;     // wall time of the run
    bool timed_out = false; // the runner's watchdog ended it
    // Instruments whose node the run held open while it waited at its prompt: looked
    // up once the prompt is out and before the input is given, where the input waits
    // for the prompt.
    std::vector<int> open_at_prompt;
    std::vector<std::string> dev_after; // the names in /dev after the run
};

struct Result {
    std::string case_name;
    scenario::Transport transport = scenario::Transport::fuse;
    std::vector<std::string> dev_before;
    std::vector<RunResult> runs;           // the runs that ended, in order; a probe is one run
    std::vector<probes::Outcome> outcomes; // a probe's, one per step it got to
    std::array<std::string, sim::instrument_count>
        transcripts; // each instrument's records, all plugs in order
    std::array<std::vector<NodeFacts>, sim::instrument_count> nodes;
    std::vector<std::string> problems; // what the runner itself hit
};

std::string result_json(const Result& result);
// Throws std::runtime_error on anything that is not a result.
Result parse_result(const std::string& json);

} // namespace runner
