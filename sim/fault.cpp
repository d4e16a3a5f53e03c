/*
 * Holds the vocabulary of faults as one table and turns a fault into text and back by it. The
 * table says which parts a fault's text has, a byte count after '=' and an operation count after
 * '@', and the parser, the writer and the syntax shown in help all follow those same columns. It
 * is built once, on first use, and does not change afterwards. A new kind therefore needs a row
 * here before it can be parsed or written.
 */
#include "fault.h"

#include "numbers.h"

#include <limits>

namespace sim {

namespace {

using Kind = Fault::Kind;

const unsigned both = fuse_transport | usb_transport;

// Gives absent for a kind without parameters, unplug@N where the count must be given, and
// short-write=B[@N] where it may be left out.
std::string syntax_of(const FaultKindInfo& kind) {
    std::string syntax = kind.name;
    if (kind.takes_bytes) {
        syntax += "=B";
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
        {Kind::absent, "absent", Counted::nothing, false, false, "no device file at all",
         fuse_transport, ""},
        {Kind::refuse_open, "refuse-open", Counted::opens, false, false,
         "the Nth and later opens fail with EACCES", fuse_transport, ""},
        {Kind::unplug, "unplug", Counted::opens, true, false,
         "unplugged at the Nth open: that open and later ones fail with ENOENT, descriptors "
         "already open with ENODEV",
         fuse_transport, ""},
        {Kind::write_error, "write-eio", Counted::writes, false, false,
         "the Nth and later writes fail with EIO at once", fuse_transport, ""},
        {Kind::write_timeout, "write-timeout", Counted::writes, false, false,
         "the Nth and later writes fail with ETIMEDOUT after the timeout", fuse_transport, ""},
        {Kind::short_write, "short-write", Counted::writes, false, true,
         "the Nth and later writes take only their first B bytes", fuse_transport, ""},
        {Kind::no_reply, "no-reply", Counted::queries, false, false,
         "the Nth and later queries get no reply", both, ""},
    };
    // The syntax is derived from the other columns, so the rows leave it empty and it cannot
    // disagree with what parse_fault accepts.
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

// Operations count from 1, while a short write may take 0 bytes. The upper bound makes the
// narrowing casts in parse_fault lossless.
const Range from_range{1, std::numeric_limits<unsigned>::max()};
const Range bytes_range{0, std::numeric_limits<unsigned>::max()};

} // namespace

// The count and the bytes are compared even for a kind that uses neither.
bool operator==(const Fault& a, const Fault& b) {
    return a.kind == b.kind && a.from == b.from && a.bytes == b.bytes;
}

const std::vector<FaultKindInfo>& fault_kinds() {
    // The table lives as long as the program, so the references and pointers that info and
    // kind_named hand out stay valid.
    static const std::vector<FaultKindInfo> kinds = make_kinds();
    return kinds;
}

const FaultKindInfo& info(Fault::Kind kind) {
    for (const FaultKindInfo& entry : fault_kinds()) {
        if (entry.kind == kind) {
            return entry;
        }
    }
    // A kind without a row would pass for the first one, absent.
    return fault_kinds().front();
}

std::optional<std::string> parse_fault(const std::string& text, Fault& fault) {
    // The text is cut at the first '@', then the part before it at the first '='. So
    // short-write=10@3 gives the name short-write, 10 bytes and the count 3. Where a sign is
    // missing, npos makes substr take all the text.
    std::size_t at = text.find('@');
    std::string head = text.substr(0, at);
    std::size_t equals = head.find('=');
    const FaultKindInfo* kind = kind_named(head.substr(0, equals));
    if (kind == nullptr) {
        return "unknown fault: " + text;
    }
    Fault parsed{kind->kind};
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
    // Refuses both mismatches at once: bytes missing where the kind needs them, and an '=' where
    // it takes none.
    if (kind->takes_bytes != (equals != std::string::npos)) {
        return kind->takes_bytes ? std::string(kind->name) + " needs the bytes it takes, as " +
                                       kind->syntax + ": " + text
                                 : std::string(kind->name) + " takes no '=': " + text;
    }
    if (kind->takes_bytes) {
        unsigned long long bytes = 0;
        if (auto error = parse_count("the bytes after '=' in " + text, head.substr(equals + 1),
                                     bytes_range, bytes)) {
            return error;
        }
        parsed.bytes = static_cast<std::size_t>(bytes);
    }
    // Assigned only when every part was good, so the caller's fault is untouched on an error.
    fault = parsed;
    return std::nullopt;
}

std::string fault_text(const Fault& fault) {
    const FaultKindInfo& kind = info(fault.kind);
    std::string text = kind.name;
    if (kind.takes_bytes) {
        text += "=" + std::to_string(fault.bytes);
    }
    // An optional count of 1 is left out, so write-eio@1 is written as write-eio. For unplug even
    // @1 must stay, as parse_fault refuses the name without a count.
    if (kind.counts != Counted::nothing && (kind.needs_count || fault.from != 1)) {
        text += "@" + std::to_string(fault.from);
    }
    return text;
}

} // namespace sim
