#pragma once

// What a case sets up, as one string: two cases with the same key run setwave on the
// same instruments, faults, input and streams. A fault case that shares its key with
// a row of the table is held to that row's expectations too.
#include "case_table.h"

#include <string>

std::string setup_key(const cases::Case& c);
