#pragma once

#include "ioctls.h"

#include <linux/usb/tmc.h>

#include <cstddef>
#include <string>

namespace sim {

// The most a control request's data stage may hold: the driver refuses more with
// EMSGSIZE before it looks at the data.
constexpr std::size_t largest_control_data = 4096;

// USBTMC_IOCTL_CTRL_REQUEST: a request on the control endpoint, made as the caller
// sets it up. The instrument answers USBTMC's and USB488's class requests to its
// interface as on the wire, with their effects on its transfers; any other request
// stalls. `data` holds the data stage: the caller's for an OUT request, the
// instrument's once an IN request is answered. Returns the bytes the data stage
// moved, or the negated error the call fails with.
int control_request(IoctlCall& call, const usbtmc_request& setup, std::string& data);

} // namespace sim
