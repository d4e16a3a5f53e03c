#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A fault on one instrument, from its n-th exchange with setwave on. On the bench a
// query is two opens (write, then read), one write and one query; the waveform
// command is one open and one write.
enum class FaultKind {
    none,
    absent,
    refuse_write_open,
    refuse_read_open,
    unplug_write_open,
    unplug_read_open,
    write_eio,
    write_timeout,
    short_write,
    no_reply,
};

struct Fault {
    FaultKind kind = FaultKind::none;
    int exchange = 1;
};

// How one exchange goes, as setwave meets it. `directory` is the "/dev/" that a
// role nobody answered for is left with.
enum class Trouble {
    none,
    gone,
    read_refused,
    write_eio,
    write_timeout,
    short_write,
    no_reply,
    directory,
};

// What a short write takes of any message.
constexpr std::size_t short_write_taken = 3;

// The setwave-bench options that put the fault on usbtmc<device>.
std::vector<std::string> bench_options(const Fault& fault, int device);

// How the instrument's exchange-th exchange goes under the fault.
Trouble trouble_at(const Fault& fault, int exchange);

// The row of the figures the fault counts in, and its words in a case name.
std::string kind_name(FaultKind kind);
std::string describe(FaultKind kind);
