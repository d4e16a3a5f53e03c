#pragma once

// An instrument's answer to a program message, as IEEE 488.2 has it: its units run in
// order, their responses one response message.
#include "instrument.h"
#include "status_registers.h"

#include <chrono>
#include <optional>
#include <string>

namespace sim {

// Runs each unit of the message: a query with a reply configured for its header gets
// that reply, one a dialogue's pattern matches the dialogue's; the common commands and
// SYSTem:ERRor[:NEXT]? do what 488.2 and SCPI say; a header the instrument accepts does nothing;
// any other is an undefined header. Errors go to the status. The response message is the units'
// responses joined by ';' and ended by a newline, or nothing when no unit responded. A configured
// text keeps its own ending: one ending in a newline is joined without it, and one last in the
// message that has none ends the message without one.
struct Interpretation {
    bool queried = false; // a unit of the message is a query
    std::optional<std::string> response;
    std::chrono::milliseconds delay{0}; // the dialogues' delays, added up
};

Interpretation interpret(const std::string& message, const InstrumentConfig& config,
                         StatusRegisters& status);

// A message of the status's own commands alone (the common commands but *IDN?, and
// SYSTem:ERRor[:NEXT]?) run as interpret runs them, its response without a
// terminator; nothing, and nothing done, where a unit is another. A responder's
// device hands on what it does not define itself.
std::optional<Interpretation> interpret_status_commands(const std::string& message,
                                                        StatusRegisters& status);

} // namespace sim
