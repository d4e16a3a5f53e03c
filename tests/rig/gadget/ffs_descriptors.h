#pragma once

#include <string>

namespace rig {

// The bulk endpoints' largest packets; dummy_hcd runs at high speed.
constexpr unsigned full_speed_packet = 64;
constexpr unsigned high_speed_packet = 512;
// The interrupt endpoint's: a notification is two bytes.
constexpr unsigned interrupt_packet = 2;

// What FunctionFS wants written to ep0 before it creates the endpoint files: one
// USB488 interface with a bulk OUT endpoint (ep1), a bulk IN one (ep2) and an
// interrupt IN one (ep3), at full and high speed.
std::string function_descriptors();
std::string function_strings();

} // namespace rig
