/*
 * Packs two capability bytes into one: the defaults, 0x07 and 0x07, give 0x77.
 */
#include "capabilities.h"

namespace sim {

std::uint8_t usb488_caps(const Capabilities& capabilities) {
    return static_cast<std::uint8_t>((capabilities.usb488_interface_capabilities & 0x07) |
                                     ((capabilities.usb488_device_capabilities & 0x0f) << 4));
}

} // namespace sim
