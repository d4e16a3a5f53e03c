#pragma once

#include <string>
#include <vector>

namespace testing_support {

// How a child's standard stream is set up.
enum class Stream { piped, closed, broken_pipe };

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1; // the exit status, or 128 + the signal that ended it
    bool timed_out = false;
};

struct ProcessOptions {
    std::vector<std::string> argv;
    std::string input;
    Stream in = Stream::piped;
    Stream out = Stream::piped;
    Stream err = Stream::piped;
    int timeout_seconds = 30;
};

// Runs a program to its end, feeding it `input` and collecting what it writes.
ProcessResult run_process(const ProcessOptions& process);

std::string read_file(const std::string& path);

} // namespace testing_support
