#pragma once

// The setwave scenarios' comparator, for every transport: a result judged against
// its case; and the checks of a result that the probes' comparator shares.
#include "nodes.h"
#include "result.h"
#include "scenario.h"

#include <array>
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
std::vector<std::string> mismatches(const scenario::Scenario& c, const Result& result,
                                    std::chrono::milliseconds timeout,
                                    std::chrono::milliseconds overhead);
// A healthy run's overhead: well under one timeout, so that one more wait shows.
std::vector<std::string> mismatches(const scenario::Scenario& c, const Result& result,
                                    std::chrono::milliseconds timeout);

// The checks every case's result gets, whichever suite it is of.
// What the runner hit, and each transcript that is no records.
void record_problems(std::vector<std::string>& out, const Result& result);
// Each file that appeared in /dev during a run.
void new_files(std::vector<std::string>& out, const Result& result);
// An unplugged instrument's node goes from /dev, as the driver takes it away: right
// after an unplug by hand, and for good after one the records show, unless the case
// plugs it back.
void nodes_left(std::vector<std::string>& out, const Result& result,
                const std::array<bool, sim::instrument_count>& plugged_back);

// What an instrument should receive and how many of its reads should time out, each
// marked where a listed difference of the bench's makes it so.
struct Expected {
    std::vector<std::string> received;
    bool received_listed = false;
    unsigned read_timeouts = 0;
    bool timeouts_listed = false;
};
void message_mismatches(std::vector<std::string>& out, const Result& result,
                        const std::array<Expected, sim::instrument_count>& expected);

// Bytes as a quoted C string, cut short past a few hundred bytes.
std::string shown(const std::string& bytes);

// The messages an instrument's transcript records, in order; none where it is no
// transcript (soundness says so).
std::vector<std::string> messages(const std::string& transcript);

} // namespace runner
