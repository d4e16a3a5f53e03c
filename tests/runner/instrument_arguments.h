#pragma once

// How a case's instrument reaches the program that serves it: the description
// options of setwave-bench (suffix "0" or "1") and of usbtmc-gadget (no suffix).
#include "instrument.h"

#include <string>
#include <vector>

namespace runner {

// --instrumentS FILE: a pyvisa-sim file as the case names it, with --deviceS NAME
// where it names a device, or else the description written to `written`.
std::vector<std::string> instrument_arguments(const sim::InstrumentConfig& instrument,
                                              const std::string& suffix,
                                              const std::string& written);

} // namespace runner
