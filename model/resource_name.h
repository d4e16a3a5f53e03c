#pragma once

// VISA resource names as pyvisa reads them, which is how pyvisa-sim compares
// them: "GPIB::1::INSTR" is "GPIB0::1::0::INSTR". The interface types are those
// of simulated instruments: GPIB, USB, TCPIP and ASRL.
#include <optional>
#include <string>

namespace sim {

struct ResourceName {
    std::string interface_type; // "GPIB", as the canonical name spells it
    std::string resource_class; // "INSTR"
    std::string canonical;      // "GPIB0::1::0::INSTR"
};

// Reads a resource name, or says why pyvisa cannot.
std::optional<std::string> parse_resource_name(const std::string& name, ResourceName& parsed);

} // namespace sim
