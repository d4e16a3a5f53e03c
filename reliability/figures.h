#pragma once

#include "case.h"
#include "runner.h"
#include "verdict.h"

#include <ostream>
#include <set>
#include <vector>

struct Result {
    const Case* c;
    Mode mode;
    Verdict verdict;
    double seconds;
};

// The table of figures per fault kind, closed by the line "N passed, N failed".
void print_figures(const std::vector<Result>& results, const std::set<Mode>& modes,
                   std::ostream& out);
