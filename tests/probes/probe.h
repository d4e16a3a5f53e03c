#pragma once

// Probes: the instruments' nodes' system calls one by one, each outcome the driver's
// as measured in the driver rig, or the bench's where a listed difference makes it
// another. One YAML file holds them (tests/probes/probes.yaml, whose header describes
// the schema); the bench's and the driver's tests read them through this loader.
#include "case_yaml.h"
#include "nodes.h"
#include "outcome.h"

#include <poll.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace probes {

// One step of a probe: a system call on an instrument's node, made by one of the
// probe's processes, or a pause or an action between calls.
struct Step {
    enum class Call { open, write, read, close, fstat, stat, lseek, poll, pause, unplug, plug };
    Call call = Call::open;
    std::string process;                       // which of the probe's processes makes the call
    std::string descriptor;                    // the descriptor it uses, as its open named it
    int instrument = 0;                        // open, stat, unplug, plug: the node's
    int flags = 0;                             // open: O_RDWR and the flags the step adds
    std::string bytes;                         // write: what it writes
    std::size_t count = 0;                     // read: how many bytes it asks for
    long long offset = 0;                      // lseek: where it seeks to, from the start
    std::chrono::milliseconds poll_timeout{0}; // poll: how long it waits
    short events = 0;                          // poll: POLLIN and POLLOUT
    std::chrono::milliseconds pause{0};        // pause: how long the probe waits
    bool background = false;                   // the steps after it go on while it waits
    Outcome expected;                          // the driver's, as measured in the driver rig
    // Where the bench's outcome is another, the listed differences that make it so.
    std::optional<Outcome> on_bench;
    std::vector<std::string> differences;
    bool is_call() const;
};

// What a call's value in the file is, and so which of its step's fields it fills.
enum class Argument {
    node_opened,  // usbtmcN, opened as a descriptor of the process
    node,         // usbtmcN, by its path
    descriptor,   // the name of one of the process's descriptors
    bytes,        // a text, written on the process's descriptor
    count,        // a count of bytes, on the process's descriptor
    offset,       // an offset, on the process's descriptor
    poll_timeout, // milliseconds, on the process's descriptor, with its events
    pause,        // milliseconds between calls, no call
    action,       // usbtmcN unplugged or plugged in, no call
};
// Which of the outcome's fields a call's `gives` fills.
enum class Gives { nothing, bytes, stat, events };

// Each call as the file names it; a new call is an entry here and its making in
// the runner (run.cpp).
struct CallKind {
    Step::Call call;
    const char* name;
    Argument argument;
    Gives gives;
};
inline const std::vector<CallKind> call_kinds = {
    {Step::Call::open, "open", Argument::node_opened, Gives::nothing},
    {Step::Call::write, "write", Argument::bytes, Gives::nothing},
    {Step::Call::read, "read", Argument::count, Gives::bytes},
    {Step::Call::close, "close", Argument::descriptor, Gives::nothing},
    {Step::Call::fstat, "fstat", Argument::descriptor, Gives::stat},
    {Step::Call::stat, "stat", Argument::node, Gives::stat},
    {Step::Call::lseek, "lseek", Argument::offset, Gives::nothing},
    {Step::Call::poll, "poll", Argument::poll_timeout, Gives::events},
    {Step::Call::pause, "pause", Argument::pause, Gives::nothing},
    {Step::Call::unplug, "unplug", Argument::action, Gives::nothing},
    {Step::Call::plug, "plug", Argument::action, Gives::nothing},
};
const CallKind& kind_of(Step::Call call);

// poll(2)'s events by name, as a step asks for them and as an outcome gives them.
inline const scenario::Names<short> poll_event_names = {
    {POLLIN, "in"}, {POLLOUT, "out"}, {POLLERR, "err"}, {POLLHUP, "hup"}, {POLLNVAL, "nval"}};

struct Probe : scenario::Case {
    std::vector<Step> steps;
    // The bench runs in a user namespace of its own, as an ordinary user runs it.
    bool rootless = false;
    // The driver's nodes as the kernel makes them, the package's udev rule masked.
    bool without_rule = false;
    // Where the bench's instruments receive or time out otherwise than the driver's,
    // the listed differences that make it so and what they do there.
    struct OnBench {
        std::vector<std::string> differences;
        std::array<std::optional<std::vector<std::string>>, sim::instrument_count> received;
        std::array<std::optional<unsigned>, sim::instrument_count> read_timeouts;
    };
    std::optional<OnBench> on_bench;
};

struct Probes {
    std::map<std::string, std::string> texts;
    std::vector<Probe> cases;
};

// What the transport cannot show of the probe, if anything: the FUSE bench cannot
// unplug or plug, nor mask the package's rule; the driver's nodes are the machine's,
// whoever runs the probe; and each shows only the faults the vocabulary gives it.
std::optional<std::string> cannot_show(const Probe& p, scenario::Transport transport);

// Throws sim::YamlError("FILE:LINE: KEY: ...") on the first thing wrong.
Probes parse_probes(const std::string& text, const std::string& name);
Probes load_probes(const std::string& path);
std::vector<Probe> cases_for(const Probes& probes, scenario::Transport transport);
// Throws std::runtime_error where the file has no such probe.
const Probe& find_probe(const Probes& probes, const std::string& name);

// "read 64 on usbtmc0 by a", "pause 200".
std::string step_text(const Step& step);

} // namespace probes
