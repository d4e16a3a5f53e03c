#pragma once

// What an instrument's USBTMC interface says it can do, in the four bytes of its
// GET_CAPABILITIES answer that the driver keeps and shows in sysfs under these names.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

struct Capabilities {
    // 0x04 INDICATOR_PULSE, 0x02 talk-only, 0x01 listen-only.
    std::uint8_t interface_capabilities = 0x04;
    // 0x01 a term char ends a reply where REQUEST_DEV_DEP_MSG_IN asks.
    std::uint8_t device_capabilities = 0x01;
    // 0x04 a USB488.2 interface, 0x02 REN_CONTROL, GO_TO_LOCAL and LOCAL_LOCKOUT,
    // 0x01 the TRIGGER message.
    std::uint8_t usb488_interface_capabilities = 0x07;
    // 0x08 every command SCPI requires, 0x04 service requests (SR1), 0x02 remote and
    // local (RL1), 0x01 device trigger (DT1). The stock instruments know too few of
    // SCPI's commands to claim them.
    std::uint8_t usb488_device_capabilities = 0x07;
};

bool operator==(const Capabilities& a, const Capabilities& b);

namespace capability {
constexpr std::uint8_t indicator_pulse = 0x04;
constexpr std::uint8_t term_char = 0x01;
constexpr std::uint8_t remote_local = 0x02; // REN_CONTROL, GO_TO_LOCAL, LOCAL_LOCKOUT
} // namespace capability

// One of the four bytes, by the name the driver gives it.
struct CapabilityByte {
    const char* name;                   // "usb488_interface_capabilities"
    std::uint8_t Capabilities::*member; // where it is kept
    std::uint8_t defined;               // the bits that mean something; the others are reserved
};

// The four, in the order of the answer.
const std::array<CapabilityByte, 4>& capability_bytes();

// Sets one byte; on error returns what is wrong (a reserved bit) and changes nothing.
std::optional<std::string> set_capability(Capabilities& capabilities, const CapabilityByte& byte,
                                          unsigned value);

// The 0x18 bytes of the GET_CAPABILITIES answer, its status success.
std::string capabilities_response(const Capabilities& capabilities);

} // namespace sim
