#pragma once

#include <string>

namespace rig {

// The bulk endpoints' largest packets; dummy_hcd runs at high speed.
constexpr unsigned full_speed_packet = 64;
constexpr unsigned high_speed_packet = 512;

// What FunctionFS wants written to ep0 before it creates the endpoint files: one
// USBTMC (USB488) interface with a bulk OUT endpoint (ep1) and a bulk IN one (ep2),
// at full and high speed.
std::string function_descriptors();
std::string function_strings();

// The reply to GET_CAPABILITIES: the driver refuses an instrument without one.
std::string capabilities_reply();

} // namespace rig
