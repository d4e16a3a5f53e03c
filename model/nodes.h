#pragma once

#include <string>

namespace sim {

// A bench holds a waveform generator and an oscilloscope, each at a node of its
// own, numbered from 0 as the driver numbers them.
constexpr int instrument_count = 2;

// The instrument's node as the driver names it in /dev: "usbtmc0".
std::string node_name(int index);
// Where the node is: "/dev/usbtmc0".
std::string node_path(int index);

} // namespace sim
