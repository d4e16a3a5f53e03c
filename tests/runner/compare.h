#pragma once

// One comparator for every transport: a result judged against its case.
#include "result.h"
#include "scenario.h"

#include <chrono>
#include <string>
#include <vector>

namespace runner {

// What must hold of any result, whatever the case expects; one line per breach.
struct Soundness {
    std::vector<std::string> unfinished; // runs that did not end, what the runner hit,
                                         // transcripts that are no records
    std::vector<std::string> held_open;  // a node open across an exchange or at the prompt
    std::vector<std::string> new_files;  // a file that appeared in /dev
    std::vector<std::string> nodes_left; // an unplugged instrument's node still in /dev
    std::vector<std::string> lines() const;
};
Soundness soundness(const scenario::Scenario& c, const Result& result);

// Every way the result differs from the case, one line each: what soundness finds;
// each run's status, stdout and stderr; each instrument's messages and how many of its
// reads timed out; and each run's time, which may hold the timeouts the case expects (its
// timed-out reads, the writes the records show timed out, and one for each late reply
// its instruments give) and `overhead` besides.
std::vector<std::string> differences(const scenario::Scenario& c, const Result& result,
                                     std::chrono::milliseconds timeout,
                                     std::chrono::milliseconds overhead);
// A healthy run's overhead: well under one timeout, so that one more wait shows.
std::vector<std::string> differences(const scenario::Scenario& c, const Result& result,
                                     std::chrono::milliseconds timeout);

// Bytes as a quoted C string, cut short past a few hundred bytes.
std::string shown(const std::string& bytes);

// The messages an instrument's transcript records, in order; none where it is no
// transcript (soundness says so).
std::vector<std::string> messages(const std::string& transcript);

} // namespace runner
