#pragma once

// Whole runs of setwave as scenarios: what it is given, what it should do. One
// YAML file holds them (tests/scenarios/whole_runs.yaml, whose header describes the
// schema); every transport's tests read them through this loader.
#include "case_yaml.h"

#include <optional>
#include <string>
#include <vector>

namespace scenario {

enum class User { root, operator_member, outsider };
// Standard input: a regular file, a pipe, closed, a descriptor that read(2) refuses
// (a directory, a file open for writing only), or a pseudo-terminal that the runner
// types the input into, then an end of file.
enum class Stdin { file, pipe, closed, directory, write_only, terminal };
inline const Names<Stdin> stdin_names = {{Stdin::file, "file"},
                                         {Stdin::pipe, "pipe"},
                                         {Stdin::closed, "closed"},
                                         {Stdin::directory, "directory"},
                                         {Stdin::write_only, "write-only"},
                                         {Stdin::terminal, "terminal"}};

struct Run {
    std::vector<std::string> argv; // argv[0] == setwave_word means the binary under test
    std::optional<Action> at_prompt;
    std::vector<Action> then;
    int status = 0;
    std::string out, err;
};

struct Scenario : Case {
    Stdin stdin_kind = Stdin::file;
    std::string input;
    bool stdout_closed = false, stdout_broken = false, stderr_closed = false;
    User user = User::root;
    std::vector<Run> runs;
};

struct Scenarios {
    std::map<std::string, std::string> texts; // every named text, errors included
    std::vector<std::string> error_lines;     // the texts under `errors`
    std::vector<Scenario> cases;
};

// The word in a run's argv that stands for the binary under test.
inline const std::string setwave_word = "setwave";

// What the transport cannot show of the scenario, if anything. FUSE runs as root
// and cannot unplug or plug during a case. Through USB only the faults that the
// vocabulary gives the USB transport show (an absent instrument is one never
// plugged in), and the driver rig captures the outputs.
std::optional<std::string> cannot_show(const Scenario& s, Transport transport);

// Throws sim::YamlError("FILE:LINE: KEY: ...") on the first thing wrong.
Scenarios parse_scenarios(const std::string& text, const std::string& name);
Scenarios load_scenarios(const std::string& path);
std::vector<Scenario> cases_for(const Scenarios& scenarios, Transport transport);

} // namespace scenario
