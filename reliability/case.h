#pragma once

#include "faults.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

// What an instrument's identity reply makes of it.
enum class Role { generator, oscilloscope, none };

// Where setwave's standard output goes.
enum class Output { captured, closed, broken_pipe };

// One run of setwave on the bench, and what the operator gives it.
struct Case {
    std::string kind;  // the row of the figures it counts in
    std::string shows; // what it shows
    bool swap = false;
    std::array<Fault, 2> faults{};
    std::array<std::optional<std::string>, 2> identities; // instead of the stock reply
    std::array<Role, 2> roles{Role::generator, Role::oscilloscope};
    std::optional<std::string> input = std::string("SINE\n"); // none: standard input closed
    std::string word = "SINE";                                // the word setwave takes from it
    Output out = Output::captured;
    bool err_closed = false;
};

std::vector<Case> all_cases();
