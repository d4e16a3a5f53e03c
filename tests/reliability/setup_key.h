#pragma once

// What a case sets up, as one string: two cases with the same key run setwave on the
// same instruments, faults, input and streams. A fault case that shares its key with
// a scenario is held to that scenario's expectations too.
#include "scenario.h"

#include <string>

std::string setup_key(const scenario::Scenario& c);
