#pragma once

// The fault matrix's generated cases: each exchange of a run crossed with each fault
// that exchange can meet, on either arrangement, under each setup of the streams.
#include "scenario.h"

#include <string>
#include <vector>

struct Crossing {
    scenario::Scenario setup; // one run of setwave; expectations left empty
    std::string kind;         // the fault's kind, the row of the figures it counts in
    int generator = 0;        // the instrument that identifies as the generator
    std::string word;         // the word its input holds
};

// Built from the scenarios' stock models.
std::vector<Crossing> crossings(const scenario::Scenarios& scenarios);
