/*
 * Carries out one control transfer: checks that can refuse it come first, then the instrument's
 * answer, then the effect of that answer on the transfers under way. A stall returns before the
 * effect is applied, so a refused request leaves those transfers as they were.
 */
#include "control_request.h"

#include <linux/usb/ch9.h>

#include <cerrno>

namespace sim {

namespace {

bool is_class_request_to_the_interface(const usbtmc_request& setup) {
    return (setup.bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS &&
           (setup.bRequestType & USB_RECIP_MASK) == USB_RECIP_INTERFACE;
}

// What the instrument's answer does to the transfers the driver has under way.
void take_effect(IoctlCall& call, ClassAnswer::Effect effect) {
    // Ordinary replies and half-assembled messages are held apart from the raw transfers' wire, so
    // each effect has to reach both.
    switch (effect) {
    case ClassAnswer::Effect::none:
        return;
    case ClassAnswer::Effect::clear:
        call.pipe.abort();
        call.device.discard_assembling();
        call.device.wire().clear();
        return;
    case ClassAnswer::Effect::abort_bulk_in:
        call.pipe.abort();
        call.device.wire().abort_in();
        return;
    case ClassAnswer::Effect::abort_bulk_out:
        call.device.discard_assembling();
        call.device.wire().abort_out();
        return;
    }
}

} // namespace

int control_request(IoctlCall& call, const usbtmc_request& setup, std::string& data) {
    if (call.instrument.unplugged()) {
        return -ENODEV;
    }
    if (setup.wLength > largest_control_data) {
        return -EMSGSIZE;
    }
    // A request without a data stage is never IN, whatever its bRequestType says.
    bool in = setup.wLength != 0 && (setup.bRequestType & USB_DIR_IN) != 0;
    if (!is_class_request_to_the_interface(setup)) {
        return -EPIPE;
    }
    ClassAnswer answer =
        call.instrument.class_request(setup.bRequest, setup.wValue, call.device.control_state());
    if (answer.stalls) {
        return -EPIPE;
    }
    take_effect(call, answer.effect);
    // An OUT request counts its whole data stage as moved and leaves the caller's data unchanged.
    if (!in) {
        return static_cast<int>(setup.wLength);
    }
    // wLength is an upper limit: a 24-byte answer to a request for 2 gives 2, and a shorter answer
    // gives what it has.
    data = answer.bytes.substr(0, setup.wLength);
    return static_cast<int>(data.size());
}

} // namespace sim
