/*
 * Builds the GET_CAPABILITIES answer and guards changes to the four bytes it reports. One static
 * table pairs each byte's name with a pointer to its member and its mask of defined bits;
 * comparing and setting go through that table, while the response places the bytes at fixed
 * offsets itself.
 */
#include "capabilities.h"

#include <linux/usb/tmc.h>

#include <cstdio>

namespace sim {

bool operator==(const Capabilities& a, const Capabilities& b) {
    for (const CapabilityByte& byte : capability_bytes()) {
        if (a.*byte.member != b.*byte.member) {
            return false;
        }
    }
    return true;
}

const std::array<CapabilityByte, 4>& capability_bytes() {
    static const std::array<CapabilityByte, 4> bytes = {{
        {"interface_capabilities", &Capabilities::interface_capabilities, 0x07},
        {"device_capabilities", &Capabilities::device_capabilities, 0x01},
        {"usb488_interface_capabilities", &Capabilities::usb488_interface_capabilities, 0x07},
        {"usb488_device_capabilities", &Capabilities::usb488_device_capabilities, 0x0f},
    }};
    return bytes;
}

std::optional<std::string> set_capability(Capabilities& capabilities, const CapabilityByte& byte,
                                          unsigned value) {
    // The mask test refuses reserved bits: device_capabilities defines 0x01, so 2 & ~1 leaves 2
    // and is refused, while 1 passes.
    if (value > 0xff || (value & ~unsigned{byte.defined}) != 0) {
        char defined[8];
        std::snprintf(defined, sizeof defined, "0x%02x", byte.defined);
        return std::string(byte.name) + " is a byte whose bits outside " + defined +
               " are reserved, not " + std::to_string(value);
    }
    capabilities.*byte.member = static_cast<std::uint8_t>(value);
    return std::nullopt;
}

std::string capabilities_response(const Capabilities& capabilities) {
    // Offsets not set below stay 0, among them the low bytes of the two little-endian version
    // numbers, at 2 and 0x0c.
    std::string bytes(0x18, '\0');
    bytes[0] = USBTMC_STATUS_SUCCESS;
    bytes[3] = 0x01; // bcdUSBTMC 1.00
    bytes[4] = static_cast<char>(capabilities.interface_capabilities);
    bytes[5] = static_cast<char>(capabilities.device_capabilities);
    bytes[0x0d] = 0x01; // bcdUSB488 1.00
    bytes[0x0e] = static_cast<char>(capabilities.usb488_interface_capabilities);
    bytes[0x0f] = static_cast<char>(capabilities.usb488_device_capabilities);
    return bytes;
}

} // namespace sim
