#pragma once

#include "case.h"
#include "runner.h"

#include <string>
#include <vector>

struct Verdict {
    std::vector<std::string> problems; // none: the run passed
    bool crashed = false;
    bool hung = false;
    bool stray_files = false;
    bool held_open = false; // an open not closed before the next
    int findings = 0;
};

Verdict judge(const Case& c, const Outcome& outcome);
