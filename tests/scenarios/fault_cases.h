#pragma once

// The fault matrix's generated cases: every kind of fault in the vocabulary aimed at
// every exchange of a run it can strike, on either arrangement, under each setup of
// the standard streams.
#include "scenario.h"

#include <string>
#include <vector>

struct FaultCase {
    scenario::Scenario setup; // one run of setwave; expectations left empty
    std::string kind;         // the fault's kind, the row of the figures it counts in
    int generator = 0;        // the instrument that identifies as the generator
    std::string word;         // the word its input holds
};

// Built from the scenarios' stock models.
std::vector<FaultCase> fault_cases(const scenario::Scenarios& scenarios);
