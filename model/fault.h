#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// What can go wrong with one instrument. A fault applies from the `from`-th of the
// operations its kind counts on (see FaultKindInfo::counts); a late reply is the
// `from`-th query's alone.
struct Fault {
    enum class Kind {
        absent,
        refuse_open,
        unplug,
        write_error,
        write_timeout,
        short_write,
        no_reply,
        late_reply,
        no_end_of_message,
        wrong_tag,
        halt,
        unplug_in_reply
    };
    Kind kind;
    unsigned from = 1;
    std::size_t taken = 0;             // short_write: the bytes of each message it takes
    std::chrono::milliseconds late{0}; // late_reply: how long after its read the reply goes out
};

bool operator==(const Fault& a, const Fault& b);

// The ways of reaching a simulated instrument, as bits.
enum Transport : unsigned { fuse_transport = 1, usb_transport = 2 };

// The operations of an instrument a kind of fault counts to apply from the Nth
// ("@N"): opens, refused ones too; write attempts; queries received. A kind that
// counts nothing holds from the start and takes no "@N".
enum class Counted { nothing, opens, writes, queries };

// One kind of fault, as its users write it: NAME[=VALUE][@N].
struct FaultKindInfo {
    Fault::Kind kind;
    const char* name;     // "short-write"
    Counted counts;       // what "@N" counts
    bool needs_count;     // "@N" required rather than optional
    const char* value;    // the "=VALUE" it requires, as its syntax names it, or nullptr
    const char* value_is; // what the value is, for messages: "the bytes it takes"
    const char* help;     // what it does, one sentence
    unsigned transports;  // the transports that can show it
    std::string syntax;   // "short-write=B[@N]", made from the above
};

// Every kind, in the order help lists them.
const std::vector<FaultKindInfo>& fault_kinds();
const FaultKindInfo& info(Fault::Kind kind);

// Reads a fault's text, such as "short-write=5@3". On error returns a message and
// leaves `fault` alone.
std::optional<std::string> parse_fault(const std::string& text, Fault& fault);

// The text parse_fault reads back as `fault`, "@N" left out where it may be and N is 1.
std::string fault_text(const Fault& fault);

} // namespace sim
