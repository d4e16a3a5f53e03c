#pragma once

// A program message as IEEE 488.2 and SCPI read it: units apart by ';', each a header
// and its arguments, a header without a leading ':' or '*' after a ';' taken from the
// path of the header before it.
#include <string>
#include <vector>

namespace sim {

struct ProgramUnit {
    // The header with its path, and without a leading ':': "C1:BSWV", "SYST:ERR?", "*IDN?".
    std::string header;
    std::string arguments; // what follows the header and its white space
    bool query() const { return !header.empty() && header.back() == '?'; }
};

// The units of a message, in order, less its terminator and empty units. A ';' inside
// a quoted string or a block of bytes ("#15a;b;c") does not end a unit.
std::vector<ProgramUnit> program_units(const std::string& message);

} // namespace sim
