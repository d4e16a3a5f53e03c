#pragma once

// Runs a scenario on the simulated bench, and compares what happened with what
// the scenario expects.
#include "records.h"
#include "scenario.h"

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace bench_run {

struct Settings {
    std::string bench;                // setwave-bench
    std::vector<std::string> setwave; // what a run's "setwave" becomes: a tool's words, then it
    std::vector<std::string> bench_environment; // NAME=VALUE for the bench
    int timeout_ms = 100;                       // the bench's read timeout
    std::chrono::milliseconds start_up{20000};  // the watchdog's room beyond the timeouts
    std::string dir;                            // an empty directory of the case's own
};

struct RunResult {
    int status = -1;
    std::string out, err;
    std::string dev_after; // the names in /dev when the run had ended
};

struct CaseResult {
    bool timed_out = false;
    int bench_status = -1;
    std::string bench_err;       // what the bench itself said
    std::vector<RunResult> runs; // the runs that ended, in order
    std::string dev_before;      // the names in /dev before the first run
    std::array<std::string, 2> transcripts;
    std::array<std::vector<sim::Record>, 2> records;  // the transcripts read
    std::array<std::vector<std::string>, 2> received; // their messages
    double seconds = 0;
};

CaseResult run_case(const scenario::Scenario& c, const Settings& settings);

// Each way the result differs from the case's expectations, one line each.
std::vector<std::string> differences(const scenario::Scenario& c, const CaseResult& result);

// What the bench's own records show went wrong: a run that did not end, a device
// file held open across an exchange, a file that appeared in /dev.
struct RecordProblems {
    bool runs_missing = false;
    bool held_open = false;
    bool stray_file = false;
    std::vector<std::string> lines;
};
RecordProblems record_problems(const scenario::Scenario& c, const CaseResult& result);

// Bytes as a quoted C string, cut short past a few hundred bytes.
std::string shown(const std::string& bytes);

} // namespace bench_run
