#include "ioctls.h"

#include "raw_transfers.h"

#include <linux/usb/tmc.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace sim {

namespace {

// The driver refuses timeouts shorter than this, in milliseconds.
constexpr std::uint32_t shortest_timeout = 100;
// The version of its ioctls the driver reports.
constexpr std::uint32_t api_version = 3;
// The status byte's bit that says a service request is pending.
constexpr std::uint8_t request_service = 0x40;

template <typename T> T argument(const void* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

template <typename T> void give(void* data, T value) {
    std::memcpy(data, &value, sizeof value);
}

// INITIATE_CLEAR, then CHECK_CLEAR_STATUS until the instrument is done: it drops
// its replies and whatever message it was receiving.
int clear(IoctlCall& call, void*) {
    call.instrument.device_clear();
    call.pipe.abort();
    call.device.discard_assembling();
    call.device.wire().clear();
    return 0;
}

// Each write's transfer is over when write(2) returns, so the instrument answers
// that none is in progress (STATUS_FAILED), which the driver reports as EPERM.
int abort_bulk_out(IoctlCall&, void*) {
    return EPERM;
}

// The driver names the tag of the next request rather than the last, so an
// instrument with a reply on its way answers that no such transfer is in progress
// (ENOMSG), and one with none that there is nothing to abort (0).
int abort_bulk_in(IoctlCall& call, void*) {
    return call.pipe.in_flight() ? ENOMSG : 0;
}

int clear_out_halt(IoctlCall&, void*) {
    return 0;
}

int clear_in_halt(IoctlCall& call, void*) {
    call.instrument.clear_halt();
    return 0;
}

int indicator_pulse(IoctlCall& call, void*) {
    return (call.device.capabilities().interface_capabilities & capability::indicator_pulse) != 0
               ? 0
               : EPERM;
}

int get_timeout(IoctlCall& call, void* data) {
    give(data, static_cast<std::uint32_t>(call.description.timeout.count()));
    return 0;
}

int set_timeout(IoctlCall& call, void* data) {
    auto timeout = argument<std::uint32_t>(data);
    if (timeout < shortest_timeout) {
        return EINVAL;
    }
    call.description.timeout = std::chrono::milliseconds(timeout);
    return 0;
}

int eom_enable(IoctlCall& call, void* data) {
    auto enable = argument<std::uint8_t>(data);
    if (enable > 1) {
        return EINVAL;
    }
    call.description.end_of_message = enable == 1;
    return 0;
}

int config_termchar(IoctlCall& call, void* data) {
    auto termchar = argument<usbtmc_termchar>(data);
    bool capable = (call.device.capabilities().device_capabilities & capability::term_char) != 0;
    if (termchar.term_char_enabled > 1 || (termchar.term_char_enabled == 1 && !capable)) {
        return EINVAL;
    }
    call.description.term_char = termchar.term_char;
    call.description.term_char_enabled = termchar.term_char_enabled == 1;
    return 0;
}

// Its result is given, and the call fails with its error if it had one.
int write_result(IoctlCall& call, void* data) {
    give(data, call.description.written);
    return call.description.write_error;
}

int get_api_version(IoctlCall&, void* data) {
    give(data, api_version);
    return 0;
}

int get_caps(IoctlCall& call, void* data) {
    give(data, usb488_caps(call.device.capabilities()));
    return 0;
}

// The instrument is asked, and a service request this description was notified
// of shows as RQS, then is taken.
int read_stb(IoctlCall& call, void* data) {
    std::uint8_t status = call.instrument.serial_poll();
    if (call.device.take_service_request(call.description)) {
        status |= request_service;
    }
    give(data, status);
    return 0;
}

int get_stb(IoctlCall& call, void* data) {
    give(data, call.instrument.serial_poll());
    return 0;
}

int get_srq_stb(IoctlCall& call, void* data) {
    std::optional<std::uint8_t> status = call.device.take_service_request(call.description);
    if (!status) {
        return ENOMSG;
    }
    give(data, *status);
    return 0;
}

// REN_CONTROL, GO_TO_LOCAL and LOCAL_LOCKOUT, which the driver sends only to an
// instrument that has them.
int remote_local(IoctlCall& call, void*) {
    bool capable =
        (call.device.capabilities().usb488_interface_capabilities & capability::remote_local) != 0;
    return capable ? 0 : EINVAL;
}

int trigger(IoctlCall& call, void*) {
    call.instrument.trigger();
    return 0;
}

int wait_srq(IoctlCall& call, void* data) {
    auto timeout = std::chrono::milliseconds(argument<std::uint32_t>(data));
    call.turn.unlock();
    int error = call.device.wait_service_request(call.description, timeout, call.stop);
    call.turn.lock();
    return error;
}

int get_msg_in_attr(IoctlCall& call, void* data) {
    give(data, call.description.transfer_attributes);
    return 0;
}

int auto_abort(IoctlCall& call, void* data) {
    call.description.auto_abort = argument<std::uint8_t>(data) != 0;
    return 0;
}

// What the driver's asynchronous calls leave, which only a write here makes.
// The raw transfers under way are killed, and the next raw read or appended write
// fails with ECANCELED.
int cancel_io(IoctlCall& call, void*) {
    call.description.write_error = ECANCELED;
    call.description.raw_read_error = ECANCELED;
    return 0;
}

int cleanup_io(IoctlCall& call, void*) {
    call.description.written = 0;
    call.description.write_error = 0;
    clean_up_raw_reads(call.description);
    return 0;
}

} // namespace

std::uint8_t usb488_caps(const Capabilities& capabilities) {
    return static_cast<std::uint8_t>((capabilities.usb488_interface_capabilities & 0x07) |
                                     ((capabilities.usb488_device_capabilities & 0x0f) << 4));
}

const std::vector<Ioctl>& served_ioctls() {
    static const std::vector<Ioctl> table{
        {USBTMC_IOCTL_INDICATOR_PULSE, "USBTMC_IOCTL_INDICATOR_PULSE", indicator_pulse},
        {USBTMC_IOCTL_CLEAR, "USBTMC_IOCTL_CLEAR", clear},
        {USBTMC_IOCTL_ABORT_BULK_OUT, "USBTMC_IOCTL_ABORT_BULK_OUT", abort_bulk_out},
        {USBTMC_IOCTL_ABORT_BULK_IN, "USBTMC_IOCTL_ABORT_BULK_IN", abort_bulk_in},
        {USBTMC_IOCTL_CLEAR_OUT_HALT, "USBTMC_IOCTL_CLEAR_OUT_HALT", clear_out_halt},
        {USBTMC_IOCTL_CLEAR_IN_HALT, "USBTMC_IOCTL_CLEAR_IN_HALT", clear_in_halt},
        {USBTMC_IOCTL_GET_TIMEOUT, "USBTMC_IOCTL_GET_TIMEOUT", get_timeout},
        {USBTMC_IOCTL_SET_TIMEOUT, "USBTMC_IOCTL_SET_TIMEOUT", set_timeout},
        {USBTMC_IOCTL_EOM_ENABLE, "USBTMC_IOCTL_EOM_ENABLE", eom_enable},
        {USBTMC_IOCTL_CONFIG_TERMCHAR, "USBTMC_IOCTL_CONFIG_TERMCHAR", config_termchar},
        {USBTMC_IOCTL_WRITE_RESULT, "USBTMC_IOCTL_WRITE_RESULT", write_result},
        {USBTMC_IOCTL_API_VERSION, "USBTMC_IOCTL_API_VERSION", get_api_version},
        {USBTMC488_IOCTL_GET_CAPS, "USBTMC488_IOCTL_GET_CAPS", get_caps},
        {USBTMC488_IOCTL_READ_STB, "USBTMC488_IOCTL_READ_STB", read_stb},
        {USBTMC488_IOCTL_REN_CONTROL, "USBTMC488_IOCTL_REN_CONTROL", remote_local},
        {USBTMC488_IOCTL_GOTO_LOCAL, "USBTMC488_IOCTL_GOTO_LOCAL", remote_local},
        {USBTMC488_IOCTL_LOCAL_LOCKOUT, "USBTMC488_IOCTL_LOCAL_LOCKOUT", remote_local},
        {USBTMC488_IOCTL_TRIGGER, "USBTMC488_IOCTL_TRIGGER", trigger},
        {USBTMC488_IOCTL_WAIT_SRQ, "USBTMC488_IOCTL_WAIT_SRQ", wait_srq},
        {USBTMC_IOCTL_MSG_IN_ATTR, "USBTMC_IOCTL_MSG_IN_ATTR", get_msg_in_attr},
        {USBTMC_IOCTL_AUTO_ABORT, "USBTMC_IOCTL_AUTO_ABORT", auto_abort},
        {USBTMC_IOCTL_GET_STB, "USBTMC_IOCTL_GET_STB", get_stb},
        {USBTMC_IOCTL_GET_SRQ_STB, "USBTMC_IOCTL_GET_SRQ_STB", get_srq_stb},
        {USBTMC_IOCTL_CANCEL_IO, "USBTMC_IOCTL_CANCEL_IO", cancel_io},
        {USBTMC_IOCTL_CLEANUP_IO, "USBTMC_IOCTL_CLEANUP_IO", cleanup_io},
    };
    return table;
}

int serve_ioctl(IoctlCall& call, unsigned int number, void* data) {
    if (call.instrument.unplugged()) {
        return ENODEV;
    }
    for (const Ioctl& ioctl : served_ioctls()) {
        if (ioctl.number == number) {
            return ioctl.serve(call, data);
        }
    }
    return EBADRQC;
}

} // namespace sim
