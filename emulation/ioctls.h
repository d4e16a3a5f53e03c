#pragma once

#include "description.h"
#include "driver_device.h"
#include "instrument.h"
#include "reply_pipe.h"
#include "turn.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace sim {

// One ioctl(2) on a node, and what it acts on.
struct IoctlCall {
    Instrument& instrument;
    DriverDevice& device;
    ReplyPipe& pipe;
    Description& description;
    // The instrument's turn, held: the driver serves one call at a time, and
    // lets go of it only while a WAIT_SRQ waits.
    std::unique_lock<Turn>& turn;
    // 0, or the error a wait must end with at once (a signal, an unplug).
    std::function<int()> stop;
};

// An ioctl the driver serves. Its argument is a plain value or a struct without
// pointers, which `data` holds, in and out, as the number's size says.
struct Ioctl {
    unsigned int number;
    const char* name; // as <linux/usb/tmc.h> names it
    // 0, or the error the call fails with.
    int (*serve)(IoctlCall& call, void* data);
};

// The instrument's USB488 capabilities as USBTMC488_IOCTL_GET_CAPS gives them:
// USB488's interface bits low, its device bits high.
std::uint8_t usb488_caps(const Capabilities& capabilities);

// Every ioctl of the driver that the bench serves.
const std::vector<Ioctl>& served_ioctls();

// The ioctl's outcome: 0, or the error it fails with: ENODEV once the instrument
// is unplugged, EBADRQC for a number the driver does not know.
int serve_ioctl(IoctlCall& call, unsigned int number, void* data);

} // namespace sim
