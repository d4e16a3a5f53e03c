#pragma once

#include "bench.h"
#include "option_table.h"

#include <array>
#include <string>
#include <vector>

namespace sim {

struct BenchOptions {
    BenchConfig bench;
    std::array<std::string, instrument_count> transcripts;
    bool summary = false;
    std::vector<std::string> command; // never empty
};

// setwave-bench's options, each setting its part of `into`.
OptionTable bench_option_table(BenchOptions& into);

// Reads setwave-bench's command line. --help and --version print and exit; a bad
// option is reported and ends the bench.
BenchOptions parse_bench_options(int argc, char** argv);

} // namespace sim
