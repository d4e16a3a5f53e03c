#pragma once

// Whole runs of setwave as scenarios: what it is given, what it should do. One
// YAML file holds them (tests/whole_runs.yaml, whose header describes the schema);
// every transport's tests read them through this loader.
#include "instrument.h"
#include "nodes.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace scenario {

// The ways a scenario reaches setwave's instruments: the simulated bench's FUSE
// files, or the kernel's usbtmc driver with USB gadgets behind it.
enum class Transport { fuse, driver };
enum class User { root, operator_member, outsider };
// Standard input: a regular file, a pipe, closed, a descriptor that read(2) refuses
// (a directory, a file open for writing only), or a pseudo-terminal that the runner
// types the input into, then an end of file.
enum class Stdin { file, pipe, closed, directory, write_only, terminal };

// Something done to an instrument while a scenario runs.
struct Action {
    enum class Kind { unplug, plug } kind;
    int instrument;
};

// What one system call of a probe returned, as coarsely as transports can agree on.
struct Outcome {
    enum class Took { at_once, timeout, longer }; // against the instruments' timeout
    long long returns = 0; // open, close and fstat give 0 on success; -1 on failure
    // errno's name ("ETIMEDOUT"), empty where the call succeeded; an expected one may
    // be several ("EPROTO|ESHUTDOWN"), any of which the call may fail with
    std::string error;
    std::string gives; // a read's bytes, fstat's "TYPE OWNER:GROUP MODE", poll's events
    Took took = Took::at_once;
};
bool operator==(const Outcome& a, const Outcome& b);
// Whether `actual` is the outcome `expected` allows.
bool matches(const Outcome& expected, const Outcome& actual);

// One step of a probe: a system call on an instrument's node, or the arming of an
// interval timer whose signal the process catches, made by one of the probe's
// processes; or a pause or an action between calls.
struct Step {
    enum class Call {
        open,
        write,
        read,
        close,
        fstat,
        stat,
        lseek,
        poll,
        timer,
        pause,
        unplug,
        plug
    };
    Call call = Call::open;
    std::string process;    // which of the probe's processes makes the call
    std::string descriptor; // the descriptor it uses, as its open named it
    int instrument = 0;     // open, stat, unplug, plug: the node's
    int flags = 0;          // open: O_RDWR and the flags the step adds
    std::string bytes;      // write
    long long number = 0;   // read: count; lseek: offset; poll: timeout; timer, pause: milliseconds
    short events = 0;       // poll: POLLIN and POLLOUT
    bool restart = false;   // timer: its signal's handler restarts the calls it breaks off
    bool background = false; // the steps after it go on while it waits
    Outcome expected;        // the driver's, as measured in the driver rig
    // Where the bench's outcome is another, the listed differences that make it so.
    std::optional<Outcome> on_bench;
    std::vector<std::string> differences;
    bool is_call() const {
        return call != Call::pause && call != Call::unplug && call != Call::plug;
    }
};

struct Run {
    std::vector<std::string> argv; // argv[0] == setwave_word means the binary under test
    std::vector<Step> probe;       // instead of a command, these system calls
    std::optional<Action> at_prompt;
    std::vector<Action> then;
    int status = 0;
    std::string out, err;
};

struct Scenario {
    std::string name, shows;
    // Every transport that can show all of it, less those it opts out of.
    std::set<Transport> transports;
    // Transports that could show it and do not run it, each with why: what it cannot
    // show there after all, or its measured cost there.
    std::map<Transport, std::string> opt_outs;
    std::array<sim::InstrumentConfig, sim::instrument_count> instruments;
    Stdin stdin_kind = Stdin::file;
    std::string input;
    bool stdout_closed = false, stdout_broken = false, stderr_closed = false;
    User user = User::root;
    std::vector<Run> runs;
    std::array<std::vector<std::string>, sim::instrument_count> received;
    // How many of each instrument's reads find nothing pending and time out.
    std::array<unsigned, sim::instrument_count> read_timeouts{};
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
    bool is_probe() const;
};

struct Scenarios {
    std::map<std::string, std::string> texts; // every named text, errors included
    std::vector<std::string> error_lines;     // the texts under `errors`
    std::vector<Scenario> cases;
};

// The word in a run's argv that stands for the binary under test.
inline const std::string setwave_word = "setwave";

// What the transport cannot show of the scenario, if anything. FUSE runs as root
// and cannot unplug or plug during a case. Through USB only the faults that the
// vocabulary gives the USB transport show (an absent instrument is one never
// plugged in), and the driver rig captures the outputs.
std::optional<std::string> cannot_show(const Scenario& s, Transport transport);

// Throws sim::YamlError("FILE:LINE: KEY: ...") on the first thing wrong.
Scenarios parse_scenarios(const std::string& text, const std::string& name);
Scenarios load_scenarios(const std::string& path);
std::vector<Scenario> cases_for(const Scenarios& scenarios, Transport transport);

} // namespace scenario
