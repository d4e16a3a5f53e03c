#pragma once

#include <cstdint>

namespace sim {

// The capability bytes of an instrument's GET_CAPABILITIES reply that the driver
// keeps, as a stock instrument gives them.
struct Capabilities {
    std::uint8_t interface_capabilities = 0x04;        // 0x04 INDICATOR_PULSE
    std::uint8_t device_capabilities = 0x01;           // 0x01 a reply may end at a term char
    std::uint8_t usb488_interface_capabilities = 0x07; // 0x02 REN, GTL and LLO; 0x01 TRIGGER
    std::uint8_t usb488_device_capabilities = 0x07;    // 0x04 SR1, 0x02 RL1, 0x01 DT1
};

// As USB488_GET_CAPS gives them: USB488's interface bits low, its device bits high.
std::uint8_t usb488_caps(const Capabilities& capabilities);

} // namespace sim
