#pragma once

// What both suites' cases share with the transports that run them: which
// transport, and what can be done to an instrument while a case runs.
#include "names.h"

namespace scenario {

// The ways a case reaches the instruments: the simulated bench's FUSE files, the
// same bench's CUSE character devices (`--nodes cuse`, in the driver rig's guest),
// or the kernel's usbtmc driver with USB gadgets behind it.
enum class Transport { fuse, cuse, driver };
inline const Names<Transport> transport_names = {
    {Transport::fuse, "fuse"}, {Transport::cuse, "cuse"}, {Transport::driver, "driver"}};

// Whether the transport is the simulated bench's, whichever nodes it serves.
inline bool on_bench(Transport transport) {
    return transport != Transport::driver;
}

// Something done to an instrument while a case runs.
struct Action {
    enum class Kind { unplug, plug } kind;
    int instrument;
};

} // namespace scenario
