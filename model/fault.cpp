/*
 * Keeps one table of fault kinds and uses it to translate between Fault values and texts such as
 * "late-reply=500@3": the kind's name, an optional value after '=' and an optional count after
 * '@'. parse_fault looks the name up, checks both parts against what the row allows and fills a
 * Fault; fault_text goes the other way from the same row. The table is built on first use and
 * never changes afterwards, so pointers and references into it stay valid until the program ends.
 */
#include "fault.h"

#include "numbers.h"

#include <limits>

namespace sim {

namespace {

using Kind = Fault::Kind;

const unsigned both = fuse_transport | usb_transport;

// Gives forms such as "absent", "unplug@N", "no-reply[@N]" and "short-write=B[@N]", the brackets
// marking a count that may be left out.
std::string syntax_of(const FaultKindInfo& kind) {
    std::string syntax = kind.name;
    if (kind.value != nullptr) {
        syntax += std::string("=") + kind.value;
    }
    if (kind.counts != Counted::nothing) {
        syntax += kind.needs_count ? "@N" : "[@N]";
    }
    return syntax;
}

std::vector<FaultKindInfo> make_kinds() {
    // Through the driver opens never reach the instrument, and unplugging is
    // unbinding its gadget: the USB side shows only a query left unanswered.
    std::vector<FaultKindInfo> kinds = {
        {Kind::absent, "absent", Counted::nothing, false, nullptr, nullptr, "no device file at all",
         fuse_transport, ""},
        {Kind::refuse_open, "refuse-open", Counted::opens, false, nullptr, nullptr,
         "the Nth and later opens fail with EACCES", fuse_transport, ""},
        {Kind::unplug, "unplug", Counted::opens, true, nullptr, nullptr,
         "unplugged at the Nth open: that open and later ones fail with ENOENT, descriptors "
         "already open with ENODEV",
         fuse_transport, ""},
        {Kind::write_error, "write-eio", Counted::writes, false, nullptr, nullptr,
         "the Nth and later writes fail with EIO at once", fuse_transport, ""},
        {Kind::write_timeout, "write-timeout", Counted::writes, false, nullptr, nullptr,
         "the Nth and later writes fail with ETIMEDOUT after the timeout", fuse_transport, ""},
        {Kind::short_write, "short-write", Counted::writes, false, "B", "the bytes it takes",
         "the Nth and later writes take only their first B bytes", fuse_transport, ""},
        {Kind::no_reply, "no-reply", Counted::queries, false, nullptr, nullptr,
         "the Nth and later queries get no reply", both, ""},
        {Kind::late_reply, "late-reply", Counted::queries, false, "MS",
         "how many milliseconds late its reply is",
         "the Nth query's reply goes out MS milliseconds after the read that asks for it; past "
         "the timeout that read times out, and the next read returns 0 bytes when the reply "
         "comes (the driver rejects a reply to an earlier request), leaving every later read "
         "one reply behind",
         both, ""},
        {Kind::no_end_of_message, "no-eom", Counted::queries, false, nullptr, nullptr,
         "the Nth and later queries' replies never mark the end of their message (read(2) "
         "shows no difference)",
         both, ""},
        {Kind::wrong_tag, "wrong-tag", Counted::queries, false, nullptr, nullptr,
         "the Nth and later queries' replies carry a tag other than their request's: the "
         "driver rejects them, and the read returns 0 bytes",
         both, ""},
        {Kind::halt, "halt", Counted::queries, false, nullptr, nullptr,
         "the first read after the Nth query halts the reply endpoint, whichever reply it "
         "asks for (a query counts as it arrives, its reply read or not): that read and every "
         "later one fail with EPIPE",
         both, ""},
        {Kind::unplug_in_reply, "unplug-in-reply", Counted::queries, false, nullptr, nullptr,
         "unplugged while it sends the first reply after the Nth query, whichever query's it "
         "is: that read fails with EPROTO (on the driver EPROTO or ESHUTDOWN, as the timing "
         "falls), and the instrument is gone",
         both, ""},
    };
    // The rows leave syntax empty because it is derived from their other fields; parse_fault
    // quotes it in its messages.
    for (FaultKindInfo& kind : kinds) {
        kind.syntax = syntax_of(kind);
    }
    return kinds;
}

const FaultKindInfo* kind_named(const std::string& name) {
    for (const FaultKindInfo& kind : fault_kinds()) {
        if (name == kind.name) {
            return &kind;
        }
    }
    return nullptr;
}

// Both ranges end at the largest unsigned, so the casts after parse_count lose nothing. A count
// starts at 1 because operations are numbered from the first, while a value may be 0.
const Range from_range{1, std::numeric_limits<unsigned>::max()};
const Range value_range{0, std::numeric_limits<unsigned>::max()};

// The "=VALUE" of a kind that takes one, in the field that says what it is.
void set_value(Fault& fault, unsigned long long value) {
    if (fault.kind == Kind::late_reply) {
        fault.late = std::chrono::milliseconds(value);
    } else {
        // A kind with a value other than late-reply lands here, in this table short-write alone; a
        // new kind whose value means something else needs a branch here and in value_of.
        fault.taken = static_cast<std::size_t>(value);
    }
}

unsigned long long value_of(const Fault& fault) {
    return fault.kind == Kind::late_reply ? static_cast<unsigned long long>(fault.late.count())
                                          : fault.taken;
}

} // namespace

bool operator==(const Fault& a, const Fault& b) {
    return a.kind == b.kind && a.from == b.from && a.taken == b.taken && a.late == b.late;
}

const std::vector<FaultKindInfo>& fault_kinds() {
    static const std::vector<FaultKindInfo> kinds = make_kinds();
    return kinds;
}

const FaultKindInfo& info(Fault::Kind kind) {
    for (const FaultKindInfo& entry : fault_kinds()) {
        if (entry.kind == kind) {
            return entry;
        }
    }
    // A kind without a row gets the first row, absent, so each new kind needs its own.
    return fault_kinds().front();
}

std::optional<std::string> parse_fault(const std::string& text, Fault& fault) {
    // The text is split at the first '@' and what precedes it at the first '='. In
    // "late-reply=500@3" they stand at 14 and 10, giving "late-reply", "500" and "3"; where a mark
    // is missing, npos makes substr take the rest.
    std::size_t at = text.find('@');
    std::string head = text.substr(0, at);
    std::size_t equals = head.find('=');
    const FaultKindInfo* kind = kind_named(head.substr(0, equals));
    if (kind == nullptr) {
        return "unknown fault: " + text;
    }
    Fault parsed{kind->kind};
    // "absent@2" stops here and a bare "unplug" at the next check; for other kinds the count may
    // be left out, and from keeps the value Fault starts with.
    if (at != std::string::npos && kind->counts == Counted::nothing) {
        return std::string(kind->name) + " takes no '@': " + text;
    }
    if (at == std::string::npos && kind->needs_count) {
        return std::string(kind->name) + " needs the operation it happens at, as " + kind->syntax +
               ": " + text;
    }
    if (at != std::string::npos) {
        unsigned long long from = 0;
        if (auto error = parse_count("the count after '@' in " + text, text.substr(at + 1),
                                     from_range, from)) {
            return error;
        }
        parsed.from = static_cast<unsigned>(from);
    }
    bool takes_value = kind->value != nullptr;
    // The two flags must agree: "short-write@2" lacks its value and "no-reply=5" has one too many,
    // and both are refused.
    if (takes_value != (equals != std::string::npos)) {
        return takes_value ? std::string(kind->name) + " needs " + kind->value_is + ", as " +
                                 kind->syntax + ": " + text
                           : std::string(kind->name) + " takes no '=': " + text;
    }
    if (takes_value) {
        unsigned long long value = 0;
        if (auto error = parse_count("the value after '=' in " + text, head.substr(equals + 1),
                                     value_range, value)) {
            return error;
        }
        set_value(parsed, value);
    }
    // The caller's fault is written only here, so every error return leaves it as it was.
    fault = parsed;
    return std::nullopt;
}

std::string fault_text(const Fault& fault) {
    const FaultKindInfo& kind = info(fault.kind);
    std::string text = kind.name;
    if (kind.value != nullptr) {
        text += "=" + std::to_string(value_of(fault));
    }
    // A count of 1 is dropped where the kind allows it: no-reply from 1 gives "no-reply", from 3
    // "no-reply@3". unplug keeps its "@1", since parse_fault refuses it without a count.
    if (kind.counts != Counted::nothing && (kind.needs_count || fault.from != 1)) {
        text += "@" + std::to_string(fault.from);
    }
    return text;
}

} // namespace sim
