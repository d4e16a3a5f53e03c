#pragma once

#include "case.h"

#include <array>
#include <optional>
#include <string>

// How setwave is run inside the bench.
enum class Mode { plain, valgrind, sanitized };

struct RunSettings {
    std::string bench;
    std::string setwave;
    Mode mode = Mode::plain;
    int timeout_ms = 100;
    std::string dir; // a fresh directory of the run's own
};

struct Outcome {
    int status = -1;
    bool hung = false; // the watchdog ended it
    double seconds = 0;
    std::string out;
    std::string err;
    std::array<std::string, 2> transcripts;
    // /dev as setwave found it and as it left it; none when the listing is missing.
    std::optional<std::string> dev_before;
    std::optional<std::string> dev_after;
    // What valgrind or the sanitizers reported; none when their report is missing.
    std::optional<int> findings;
};

Outcome run_case(const Case& c, const RunSettings& settings);
