#pragma once

// The bench's transports: a case's instruments served by setwave-bench, its nodes
// FUSE files (the fuse transport) or CUSE character devices (cuse), and inside the
// bench this runner's `execute`, which finds the case by its file and name and runs
// it there.
#include "execute.h"
#include "nodes.h"
#include "result.h"
#include "scenario.h"

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace runner {

struct FuseSettings {
    std::string bench; // setwave-bench
    // fuse or cuse: which nodes the bench serves, and the results' transport
    scenario::Transport transport = scenario::Transport::fuse;
    std::string runner;    // setwave-runner, whose `execute` runs inside the bench
    std::string scenarios; // the scenarios' file, which `execute` reads too
    ExecuteSettings execute;
    std::vector<std::string> bench_environment; // NAME=VALUE for the bench
    std::string dir;                            // an empty directory of the case's own
};

// What the bench serves for a case, and what this runner's `execute` runs inside it.
struct FuseCase {
    std::string name;
    std::array<sim::InstrumentConfig, sim::instrument_count> instruments;
    bool rootless = false;              // the bench in a user namespace of its own
    std::vector<std::string> inside;    // execute's options that name the case: its file and name
    std::chrono::milliseconds watchdog; // how long the bench may take, its start included
};

// Runs the case on the simulated bench and adds the bench's transcripts.
Result run_on_fuse(const FuseCase& c, const FuseSettings& settings);
// A scenario of the file settings.scenarios names, or generated from it.
Result run_on_fuse(const scenario::Scenario& c, const FuseSettings& settings);

// Inside the bench the instruments stay as the case set them up: they can be looked
// at, not unplugged by hand.
class FuseTransport : public Transport {
  public:
    void act(const scenario::Action& action) override;
    NodeFacts facts(int index, const std::string& when) override;
};

} // namespace runner
