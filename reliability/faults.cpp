/*
 * Turns one Fault into two matching views: the bench options that inject it, and the trouble that
 * a given exchange should then meet. Exchanges count from 1 on each instrument. The refused and
 * unplugged kinds are placed by the number of the open, which is worked out from the exchange,
 * while the write and reply kinds carry the exchange number itself. A change to how one view
 * places a fault must be made in the other as well.
 */
#include "faults.h"

namespace {

// Holds as long as every earlier exchange was a query with both its opens: exchange 3 writes at
// open 5 and reads at open 6.
int write_open(const Fault& fault) {
    return 2 * fault.exchange - 1;
}

// Only a query has this open; the waveform command ends after its write.
int read_open(const Fault& fault) {
    return 2 * fault.exchange;
}

std::string fault_spec(const Fault& fault) {
    std::string from = "@" + std::to_string(fault.exchange);
    switch (fault.kind) {
    case FaultKind::none:
        return "";
    case FaultKind::absent:
        return "absent";
    case FaultKind::refuse_write_open:
        return "refuse-open@" + std::to_string(write_open(fault));
    case FaultKind::refuse_read_open:
        return "refuse-open@" + std::to_string(read_open(fault));
    case FaultKind::unplug_write_open:
        return "unplug@" + std::to_string(write_open(fault));
    case FaultKind::unplug_read_open:
        return "unplug@" + std::to_string(read_open(fault));
    case FaultKind::write_eio:
        return "write-eio" + from;
    case FaultKind::write_timeout:
        return "write-timeout" + from;
    case FaultKind::short_write:
        return "short-write=" + std::to_string(short_write_taken) + from;
    case FaultKind::no_reply:
        return "no-reply" + from;
    }
    return "";
}

} // namespace

// No fault gives no option at all. A write_eio from exchange 2 on device 1 gives "--fault1" and
// "write-eio@2".
std::vector<std::string> bench_options(const Fault& fault, int device) {
    if (fault.kind == FaultKind::none) {
        return {};
    }
    return {"--fault" + std::to_string(device), fault_spec(fault)};
}

// Faults last from their exchange on, and absent ignores the exchange number. With
// unplug_read_open at 2, exchange 1 gives none, 2 gives read_refused and 3 gives gone.
Trouble trouble_at(const Fault& fault, int exchange) {
    if (fault.kind == FaultKind::absent) {
        return Trouble::gone;
    }
    if (fault.kind == FaultKind::none || exchange < fault.exchange) {
        return Trouble::none;
    }
    switch (fault.kind) {
    case FaultKind::refuse_read_open:
    case FaultKind::unplug_read_open:
        // The exchange still delivers its message; every later open fails.
        return exchange == fault.exchange ? Trouble::read_refused : Trouble::gone;
    case FaultKind::write_eio:
        return Trouble::write_eio;
    case FaultKind::write_timeout:
        return Trouble::write_timeout;
    case FaultKind::short_write:
        return Trouble::short_write;
    case FaultKind::no_reply:
        return Trouble::no_reply;
    // Reached by the two write-open kinds, where not even the message can be sent; none and absent
    // have returned above.
    default:
        return Trouble::gone;
    }
}

// The write-open and read-open variants share a name, so they fall in one row of the figures;
// describe tells them apart.
std::string kind_name(FaultKind kind) {
    switch (kind) {
    case FaultKind::none:
        return "none";
    case FaultKind::absent:
        return "absent";
    case FaultKind::refuse_write_open:
    case FaultKind::refuse_read_open:
        return "refuse-open";
    case FaultKind::unplug_write_open:
    case FaultKind::unplug_read_open:
        return "unplug";
    case FaultKind::write_eio:
        return "write-eio";
    case FaultKind::write_timeout:
        return "write-timeout";
    case FaultKind::short_write:
        return "short-write";
    case FaultKind::no_reply:
        return "no-reply";
    }
    return "";
}

std::string describe(FaultKind kind) {
    switch (kind) {
    case FaultKind::refuse_write_open:
        return "open refused (EACCES) from its write on";
    case FaultKind::refuse_read_open:
        return "open refused (EACCES) from its read on";
    case FaultKind::unplug_write_open:
        return "unplugged from its write on";
    case FaultKind::unplug_read_open:
        return "unplugged from its read on";
    case FaultKind::write_eio:
        return "write fails with EIO from it on";
    case FaultKind::write_timeout:
        return "write times out from it on";
    case FaultKind::short_write:
        return "short writes from it on";
    case FaultKind::no_reply:
        return "no reply from it on";
    default:
        return kind_name(kind);
    }
}
