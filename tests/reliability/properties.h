#pragma once

// What must hold of a run on the bench whatever its faults, without working out
// what setwave should have done.
#include "fault_cases.h"
#include "result.h"
#include "scenario.h"

#include <string>
#include <vector>

struct Verdict {
    std::vector<std::string> problems; // none: the case passed
    bool crashed = false;
    bool hung = false;
    bool new_dev_file = false;
    bool held_open = false;
    int findings = 0; // what the memory checker reported
};

// No crash (the end by SIGPIPE at the prompt when standard output is a broken pipe
// is none), no hang, and what the comparator holds of any result: every run ended,
// no new file in /dev, no device file held open across an exchange or at the
// prompt, no unplugged node left in /dev.
Verdict judge_safety(const scenario::Scenario& c, const runner::Result& result);

// Status 0 exactly when the generator received the waveform command whole; the
// waveform command sent to the generator alone and nothing but the identification
// query to the other; every line on standard error one of the scenarios' errors;
// the prompt at most once and nothing else on standard output.
void judge_properties(Verdict& verdict, const FaultCase& fault_case, const runner::Result& result,
                      const scenario::Scenarios& scenarios);
