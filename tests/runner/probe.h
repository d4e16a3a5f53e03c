#pragma once

// A probe: system calls on the instruments' nodes, made in order by processes of
// the probe's own, each call's outcome taken as coarsely as the transports agree on.
#include "execute.h"
#include "scenario.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace runner {

struct ProbeResult {
    std::vector<scenario::Outcome> outcomes; // one per step; a default one for a pause or
                                             // an action, none past a step that hung
    std::vector<std::string> problems;       // what the runner itself hit
};

// Makes the steps' calls, each process a child of the runner running as
// `settings.user` where given; a call in the background is waited for before its
// process's next step, or at the end. Pauses are the runner's; actions go to `act`.
ProbeResult run_probe(const std::vector<scenario::Step>& steps, const ExecuteSettings& settings,
                      const std::function<void(const scenario::Action&)>& act);

// How long a call took, as a class of the instruments' timeout: at once is within
// half of it, a timeout within half again.
scenario::Outcome::Took took_class(std::chrono::duration<double> took,
                                   std::chrono::milliseconds timeout);

// "read 64 on usbtmc0 by a", and "-1 ETIMEDOUT after the timeout": as the comparator
// shows a step and an outcome.
std::string step_text(const scenario::Step& step);
std::string outcome_text(const scenario::Outcome& outcome);

// The JSON form of an outcome, as the result holds it.
nlohmann::ordered_json outcome_json(const scenario::Outcome& outcome);
scenario::Outcome outcome_of(const nlohmann::ordered_json& json);

} // namespace runner
