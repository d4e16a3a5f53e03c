#pragma once

// Probes: the instruments' nodes' system calls one by one, each outcome the driver's
// as measured in the driver rig, or the bench's where a listed difference makes it
// another. One YAML file holds them (tests/probes/probes.yaml, whose header describes
// the schema); the bench's and the driver's tests read them through this loader.
#include "case_yaml.h"
#include "nodes.h"
#include "outcome.h"

#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace probes {

// How an ioctl's argument is passed, as <linux/usb/tmc.h> declares it.
enum class IoctlArgument {
    none,
    byte_in,  // a __u8, the step's value
    word_in,  // a __u32 (or an int), the step's value
    byte_out, // a __u8 the call gives
    word_out, // a __u32 the call gives
    bytes_in, // a struct without pointers, its bytes the step's value
    // struct usbtmc_ctrlrequest: the step's value its 8 bytes of usbtmc_request, its
    // data a buffer of wLength bytes, which the call gives as far as it returns
    control_request,
};
struct IoctlKind {
    const char* name; // as <linux/usb/tmc.h> names it
    unsigned long number;
    IoctlArgument argument;
};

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
        ioctl,
        dup,
        fcntl,
        pause,
        unplug,
        plug
    };
    Call call = Call::open;
    std::string process;                       // which of the probe's processes makes the call
    std::string descriptor;                    // the descriptor it uses, as its open named it
    std::string duplicate;                     // dup: the new descriptor's name
    int instrument = 0;                        // open, stat, unplug, plug: the node's
    int flags = 0;                             // open: O_RDWR and the flags the step adds;
                                               // fcntl: the status flags it sets
    std::string bytes;                         // write: what it writes; ioctl: a struct's bytes
    std::size_t count = 0;                     // read: how many bytes it asks for
    long long offset = 0;                      // lseek: where it seeks to, from the start
    std::chrono::milliseconds poll_timeout{0}; // poll: how long it waits
    short events = 0;                          // poll: POLLIN and POLLOUT
    std::chrono::milliseconds interval{0};     // timer: how often its signal comes
    bool restart = false;             // timer: its handler restarts the calls the signal breaks off
    const IoctlKind* ioctl = nullptr; // ioctl: which
    std::uint32_t value = 0;          // ioctl: the value it passes in
    std::chrono::milliseconds pause{0}; // pause: how long the probe waits
    bool background = false;            // the steps after it go on while it waits
    Outcome expected;                   // the driver's, as measured in the driver rig
    // Where the bench's outcome is another, each with the listed differences that make
    // it so: the first whose differences occur under the transport stands there.
    struct Listed {
        Outcome outcome;
        std::vector<std::string> differences;
    };
    std::vector<Listed> on_bench;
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
    interval,     // milliseconds between a timer's signals, with whether they restart
    pause,        // milliseconds between calls, no call
    ioctl,        // an ioctl's name, on the process's descriptor, with its value
    duplicated,   // the name of one of the process's descriptors, duplicated as another
    status_flags, // the file status flags fcntl(F_SETFL) sets, on the process's descriptor
    action,       // usbtmcN unplugged or plugged in, no call
};
// Which of the outcome's fields a call's `gives` fills; an ioctl's as its argument says.
enum class Gives { nothing, bytes, stat, events, value, per_ioctl };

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
    {Step::Call::timer, "timer", Argument::interval, Gives::nothing},
    {Step::Call::ioctl, "ioctl", Argument::ioctl, Gives::per_ioctl},
    {Step::Call::dup, "dup", Argument::duplicated, Gives::nothing},
    {Step::Call::fcntl, "fcntl", Argument::status_flags, Gives::nothing},
    {Step::Call::pause, "pause", Argument::pause, Gives::nothing},
    {Step::Call::unplug, "unplug", Argument::action, Gives::nothing},
    {Step::Call::plug, "plug", Argument::action, Gives::nothing},
};
const CallKind& kind_of(Step::Call call);

// Each ioctl as the file names it: the driver's whose argument is a value, a struct
// without pointers or a control request, FIOASYNC, which the kernel hands to the
// file's fasync, and one of the driver's type that it does not know.
inline const std::vector<IoctlKind> ioctl_kinds = {
    {"USBTMC_IOCTL_INDICATOR_PULSE", USBTMC_IOCTL_INDICATOR_PULSE, IoctlArgument::none},
    {"USBTMC_IOCTL_CLEAR", USBTMC_IOCTL_CLEAR, IoctlArgument::none},
    {"USBTMC_IOCTL_ABORT_BULK_OUT", USBTMC_IOCTL_ABORT_BULK_OUT, IoctlArgument::none},
    {"USBTMC_IOCTL_ABORT_BULK_IN", USBTMC_IOCTL_ABORT_BULK_IN, IoctlArgument::none},
    {"USBTMC_IOCTL_CLEAR_OUT_HALT", USBTMC_IOCTL_CLEAR_OUT_HALT, IoctlArgument::none},
    {"USBTMC_IOCTL_CLEAR_IN_HALT", USBTMC_IOCTL_CLEAR_IN_HALT, IoctlArgument::none},
    {"USBTMC_IOCTL_CTRL_REQUEST", USBTMC_IOCTL_CTRL_REQUEST, IoctlArgument::control_request},
    {"USBTMC_IOCTL_GET_TIMEOUT", USBTMC_IOCTL_GET_TIMEOUT, IoctlArgument::word_out},
    {"USBTMC_IOCTL_SET_TIMEOUT", USBTMC_IOCTL_SET_TIMEOUT, IoctlArgument::word_in},
    {"USBTMC_IOCTL_EOM_ENABLE", USBTMC_IOCTL_EOM_ENABLE, IoctlArgument::byte_in},
    {"USBTMC_IOCTL_CONFIG_TERMCHAR", USBTMC_IOCTL_CONFIG_TERMCHAR, IoctlArgument::bytes_in},
    {"USBTMC_IOCTL_WRITE_RESULT", USBTMC_IOCTL_WRITE_RESULT, IoctlArgument::word_out},
    {"USBTMC_IOCTL_API_VERSION", USBTMC_IOCTL_API_VERSION, IoctlArgument::word_out},
    {"USBTMC488_IOCTL_GET_CAPS", USBTMC488_IOCTL_GET_CAPS, IoctlArgument::byte_out},
    {"USBTMC488_IOCTL_READ_STB", USBTMC488_IOCTL_READ_STB, IoctlArgument::byte_out},
    {"USBTMC488_IOCTL_REN_CONTROL", USBTMC488_IOCTL_REN_CONTROL, IoctlArgument::byte_in},
    {"USBTMC488_IOCTL_GOTO_LOCAL", USBTMC488_IOCTL_GOTO_LOCAL, IoctlArgument::none},
    {"USBTMC488_IOCTL_LOCAL_LOCKOUT", USBTMC488_IOCTL_LOCAL_LOCKOUT, IoctlArgument::none},
    {"USBTMC488_IOCTL_TRIGGER", USBTMC488_IOCTL_TRIGGER, IoctlArgument::none},
    {"USBTMC488_IOCTL_WAIT_SRQ", USBTMC488_IOCTL_WAIT_SRQ, IoctlArgument::word_in},
    {"USBTMC_IOCTL_MSG_IN_ATTR", USBTMC_IOCTL_MSG_IN_ATTR, IoctlArgument::byte_out},
    {"USBTMC_IOCTL_AUTO_ABORT", USBTMC_IOCTL_AUTO_ABORT, IoctlArgument::byte_in},
    {"USBTMC_IOCTL_GET_STB", USBTMC_IOCTL_GET_STB, IoctlArgument::byte_out},
    {"USBTMC_IOCTL_GET_SRQ_STB", USBTMC_IOCTL_GET_SRQ_STB, IoctlArgument::byte_out},
    {"USBTMC_IOCTL_CANCEL_IO", USBTMC_IOCTL_CANCEL_IO, IoctlArgument::none},
    {"USBTMC_IOCTL_CLEANUP_IO", USBTMC_IOCTL_CLEANUP_IO, IoctlArgument::none},
    {"FIOASYNC", FIOASYNC, IoctlArgument::word_in},
    {"unknown", _IO(USBTMC_IOC_NR, 99), IoctlArgument::none},
};
// Which of the outcome's fields the step's `gives` fills.
Gives gives_of(const Step& step);

// fcntl(F_SETFL)'s flags by name.
inline const scenario::Names<int> status_flag_names = {{O_ASYNC, "async"},
                                                       {O_NONBLOCK, "nonblock"}};

// poll(2)'s events by name, as a step asks for them and as an outcome gives them.
inline const scenario::Names<short> poll_event_names = {{POLLIN, "in"},   {POLLPRI, "pri"},
                                                        {POLLOUT, "out"}, {POLLERR, "err"},
                                                        {POLLHUP, "hup"}, {POLLNVAL, "nval"}};

struct Probe : scenario::Case {
    std::vector<Step> steps;
    // The bench runs in a user namespace of its own, as an ordinary user runs it.
    bool rootless = false;
    // The driver's nodes as the kernel makes them, the package's udev rule masked.
    bool without_rule = false;
    // Where the bench's instruments receive or time out otherwise than the driver's,
    // the listed differences that make it so and what they do there: the first whose
    // differences occur under the transport stands there.
    struct OnBench {
        std::vector<std::string> differences;
        std::array<std::optional<std::vector<std::string>>, sim::instrument_count> received;
        std::array<std::optional<unsigned>, sim::instrument_count> read_timeouts;
    };
    std::vector<OnBench> on_bench;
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

// "read 64 on usbtmc0 by a", "timer 300 with SA_RESTART by b", "pause 200".
std::string step_text(const Step& step);

} // namespace probes
