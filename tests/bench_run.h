#pragma once

// Runs a case of the whole-run table on the simulated bench, and compares what
// happened with what the table expects.
#include "case_table.h"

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
    std::array<std::vector<std::string>, 2> received; // the transcripts' messages
    double seconds = 0;
};

CaseResult run_case(const cases::Case& c, const Settings& settings);

// Each way the result differs from the case's expectations, one line each.
std::vector<std::string> differences(const cases::Case& c, const CaseResult& result);

// What the bench's own records show went wrong: a run that did not end, a device
// file held open across an exchange, a file that appeared in /dev.
struct RecordProblems {
    bool runs_missing = false;
    bool held_open = false;
    bool new_dev_file = false;
    std::vector<std::string> lines;
};
RecordProblems record_problems(const cases::Case& c, const CaseResult& result);

// The messages of a transcript, in order: its `message "..."` lines, unquoted.
std::vector<std::string> messages(const std::string& transcript);

// Bytes as a quoted C string, cut short past a few hundred bytes.
std::string shown(const std::string& bytes);

} // namespace bench_run
