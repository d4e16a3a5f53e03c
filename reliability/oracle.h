#pragma once

#include "case.h"

#include <array>
#include <string>

struct Expected {
    std::string out;
    std::string err;
    int status = 0;
    std::array<std::string, 2> transcripts;
};

// What the operator and both instruments should see of the case, built exchange by
// exchange from how setwave is meant to behave.
Expected expect(const Case& c);
