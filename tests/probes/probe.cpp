/*
 * Turns a YAML document of probes into checked Probe values, and steps back into one-line text. A
 * fresh Loader reads each document: the texts first, then case by case the steps, what the
 * instruments receive and, last, the transports the case suits. The table call_kinds drives both
 * directions: the kind of argument a call takes decides which keys are read, which outcome is the
 * default and how the step is printed. Names of open descriptors are followed from step to step,
 * so a step that uses one not open at that point is refused while loading. A document that breaks
 * a rule ends the load with an exception.
 */
#include "probe.h"

#include "bytes.h"
#include "nodes.h"
#include "yaml_checked.h"

#include <fcntl.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace probes {

namespace {

using scenario::Names;
using scenario::Transport;

const Names<int> open_flags = {{O_NONBLOCK, "nonblock"}, {O_TRUNC, "trunc"}};
// Access modes stand apart from open_flags because they are values of one field, not separate
// bits: O_RDONLY is 0, so it could not be switched on with an or.
const Names<int> access_modes = {
    {O_RDWR, "read-write"}, {O_RDONLY, "read-only"}, {O_WRONLY, "write-only"}};
const Names<bool> bench_kinds = {{false, "root"}, {true, "rootless"}};
const Names<bool> rule_kinds = {{false, "present"}, {true, "absent"}};
// Only "true" is accepted for a key read with this; leaving the key out is the one way to say no.
const Names<bool> yes = {{true, "true"}};
// Bounds read counts, seek offsets and `returns` alike, up to 16777216. As it starts at 0, a case
// cannot write `returns: -1`; a failure is told by `errno`.
const sim::Range count_range{0, 1 << 24};
const sim::Range millisecond_range{0, 60000};
// Starts at 1, unlike the range for pauses and poll timeouts, since an interval of 0 stops a POSIX
// timer instead of making it fire.
const sim::Range interval_range{1, 60000};
const Names<bool> restart_kinds = {{true, "true"}, {false, "false"}};
// The process that makes a call whose step has no `by`, so a probe of one process never has to
// name it.
const std::string first_process = "a";

// The descriptors each process has open, by the names its opens gave them.
using OpenDescriptors = std::map<std::string, std::set<std::string>>;

// Holds the reader and the probes gathered so far. Cases are appended to probes_, so a second load
// on the same Loader would add to the first; parse_probes and load_probes make a new one each
// time.
class Loader {
  public:
    explicit Loader(std::string file) : reader_(std::move(file)) {}

    // Both keys may be missing, which leaves that part of the result empty. The texts are handed
    // to the reader before a case is read, as the cases' bytes and outcomes go through the same
    // reader.
    Probes load(const YAML::Node& document) {
        sim::check_keys(document, {"texts", "cases"}, reader_.file());
        if (document["texts"]) {
            reader_.read_texts(document["texts"], "texts");
        }
        if (document["cases"]) {
            for (const YAML::Node& item : reader_.sequence(document["cases"], "cases")) {
                probes_.cases.push_back(read_probe(item));
            }
        }
        probes_.texts = reader_.texts();
        return probes_;
    }

  private:
    // Being noreturn lets ioctl_named end in a failure without a return, and the `gives` switch in
    // outcome() do so without a break.
    [[noreturn]] void fail(const YAML::Node& node, const std::string& what) const {
        reader_.fail(node, what);
    }

    Probe read_probe(const YAML::Node& node) {
        sim::check_keys(node,
                        {"name", "shows", "opt-out", "usbtmc0", "usbtmc1", "bench", "udev-rule",
                         "steps", "received0", "received1", "read-timeouts0", "read-timeouts1",
                         "on-bench"},
                        reader_.file());
        Probe p;
        reader_.read_case(node, p);
        if (node["bench"]) {
            p.rootless = reader_.choice(node["bench"], "bench", bench_kinds);
        }
        if (node["udev-rule"]) {
            p.without_rule = reader_.choice(node["udev-rule"], "udev-rule", rule_kinds);
        }
        read_steps(node, p);
        reader_.read_received(node, p);
        // Takes one entry or a list of them. The loop tests IsSequence again because a single
        // entry is a map, whose size counts its keys: without the test a map of two keys would be
        // read as two more entries.
        if (const YAML::Node bench = node["on-bench"]) {
            if (!bench.IsSequence()) {
                p.on_bench.push_back(received_on_bench(bench));
            }
            for (std::size_t i = 0; bench.IsSequence() && i < bench.size(); ++i) {
                p.on_bench.push_back(received_on_bench(bench[i]));
            }
        }
        // Has to follow the steps, `bench` and `udev-rule`: cannot_show decides from those fields
        // of p, and on a half-read probe it would find no action to object to.
        reader_.choose_transports(node, p,
                                  [&](Transport transport) { return cannot_show(p, transport); });
        return p;
    }

    // A call on a descriptor names it by `fd`, or uses the one its process has open;
    // an open names it by `as`, or after the node.
    void read_steps(const YAML::Node& node, Probe& p) const {
        if (!node["steps"] || reader_.sequence(node["steps"], "steps").size() == 0) {
            fail(node, "steps: probe " + p.name + " makes no call");
        }
        // Starts empty for each probe, so no descriptor carries over from the case before. The
        // steps must be read in the order they are written, as each sees what the earlier ones
        // opened and closed.
        OpenDescriptors open;
        for (const YAML::Node& item : node["steps"]) {
            p.steps.push_back(read_step(item, open));
        }
    }

    // Reads the entry into a scratch probe with the same reader call as the case itself, then
    // copies just the instruments the entry names. The others keep their initial state in `bench`,
    // so an entry on instrument 1 says nothing of instrument 0.
    Probe::OnBench received_on_bench(const YAML::Node& node) const {
        sim::check_keys(
            node, {"difference", "received0", "received1", "read-timeouts0", "read-timeouts1"},
            reader_.file());
        Probe::OnBench bench;
        bench.differences = reader_.difference_names(node);
        Probe listed;
        reader_.read_received(node, listed);
        for (std::size_t n = 0; n < sim::instrument_count; ++n) {
            if (node["received" + std::to_string(n)]) {
                bench.received[n] = listed.received[n];
            }
            if (node["read-timeouts" + std::to_string(n)]) {
                bench.read_timeouts[n] = listed.read_timeouts[n];
            }
        }
        // An entry with `difference` as its one key would change nothing.
        if (node.size() == 1) {
            fail(node, "on-bench: say what the bench's instruments receive or time out");
        }
        return bench;
    }

    // The calls' keys come from call_kinds, so a call added to that table is accepted as a key
    // here without an edit. The keys that go with a call are listed by hand.
    static std::vector<std::string> step_keys() {
        std::vector<std::string> keys;
        for (const CallKind& kind : call_kinds) {
            keys.emplace_back(kind.name);
        }
        keys.insert(keys.end(), {"by", "fd", "as", "flags", "events", "restart", "value",
                                 "background", "returns", "errno", "gives", "took", "on-bench"});
        return keys;
    }

    // Works in a fixed order: the call, then its process, then the argument with that process's
    // descriptors, then the outcomes. The outcome comes late because its defaults are taken from
    // the bytes, offset or ioctl that the switch stores.
    Step read_step(const YAML::Node& node, OpenDescriptors& open) const {
        sim::check_keys(node, step_keys(), reader_.file());
        Step step{};
        YAML::Node argument = call_of(node, step);
        const CallKind& kind = kind_of(step.call);
        if (step.is_call()) {
            step.process = node["by"] ? reader_.scalar(node["by"], "by") : first_process;
        }
        // Each process has its own set, made empty on first use, so two processes may both use one
        // name for different descriptors.
        std::set<std::string>& descriptors = open[step.process];
        switch (kind.argument) {
        case Argument::node_opened:
            step.instrument = reader_.choice(argument, kind.name, scenario::instrument_names);
            // Without `as` the descriptor takes the node's own name, so opening the same node
            // twice in one process needs `as` on the second open unless the first is closed before
            // it.
            step.descriptor = node["as"] ? reader_.scalar(node["as"], "as") : argument.Scalar();
            step.flags = node["flags"] ? flags(node["flags"]) : O_RDWR;
            if (descriptors.count(step.descriptor) != 0) {
                fail(node, std::string(kind.name) + ": " + step.descriptor +
                               " is open already; name it with as");
            }
            // An open that fails gives no descriptor to name.
            if (!node["errno"]) {
                descriptors.insert(step.descriptor);
            }
            break;
        case Argument::descriptor:
            step.descriptor = reader_.scalar(argument, kind.name);
            if (descriptors.count(step.descriptor) == 0) {
                fail(argument, "no descriptor " + step.descriptor + " is open here");
            }
            // The name is dropped even where the close is expected to fail, as Linux releases a
            // descriptor also when its close reports an error such as EINTR. A later open may then
            // use the name again.
            if (step.call == Step::Call::close) {
                descriptors.erase(step.descriptor);
            }
            break;
        case Argument::bytes:
            step.bytes = reader_.text(argument);
            step.descriptor = descriptor(node, descriptors);
            break;
        case Argument::count:
            step.count = static_cast<std::size_t>(reader_.number(argument, "count", count_range));
            step.descriptor = descriptor(node, descriptors);
            break;
        case Argument::offset:
            step.offset = static_cast<long long>(reader_.number(argument, "offset", count_range));
            step.descriptor = descriptor(node, descriptors);
            break;
        case Argument::poll_timeout:
            step.poll_timeout = milliseconds(argument, kind.name);
            for (short event : reader_.choices_of(node["events"], "events", poll_event_names)) {
                // The or of two shorts is an int, hence the cast back to the type of poll's
                // events.
                step.events = static_cast<short>(step.events | event);
            }
            step.descriptor = descriptor(node, descriptors);
            break;
        case Argument::interval:
            step.interval =
                std::chrono::milliseconds(reader_.number(argument, kind.name, interval_range));
            if (node["restart"]) {
                step.restart = reader_.choice(node["restart"], "restart", restart_kinds);
            }
            break;
        case Argument::ioctl:
            // Keeps a pointer to the entry in ioctl_kinds, not a copy, so the table must outlive
            // the steps. It has to be set before read_ioctl_value and gives_of, which both read
            // through it.
            step.ioctl = &ioctl_named(argument);
            read_ioctl_value(node, step);
            step.descriptor = descriptor(node, descriptors);
            break;
        case Argument::duplicated:
            step.descriptor = reader_.scalar(argument, kind.name);
            if (descriptors.count(step.descriptor) == 0) {
                fail(argument, "no descriptor " + step.descriptor + " is open here");
            }
            // There is no default name as there is for an open: the one at hand, the original's,
            // is still in use.
            if (!node["as"]) {
                fail(node, std::string(kind.name) + ": name the new descriptor with as");
            }
            step.duplicate = reader_.scalar(node["as"], "as");
            if (descriptors.count(step.duplicate) != 0) {
                fail(node["as"], "as: " + step.duplicate + " is open already");
            }
            if (!node["errno"]) {
                descriptors.insert(step.duplicate);
            }
            break;
        case Argument::status_flags:
            for (int flag : reader_.choices_of(argument, kind.name, status_flag_names)) {
                step.flags |= flag;
            }
            step.descriptor = descriptor(node, descriptors);
            break;
        case Argument::pause:
            step.pause = milliseconds(argument, kind.name);
            break;
        // These two name an instrument and touch no descriptor, so the process's set is neither
        // read nor changed.
        case Argument::node:
        case Argument::action:
            step.instrument = reader_.choice(argument, "node", scenario::instrument_names);
            break;
        }
        if (node["background"]) {
            step.background = reader_.choice(node["background"], "background", yes);
        }
        // check_keys passes every step key whatever the call, so a `restart` or `value` on the
        // wrong call has to be refused here instead of being silently dropped.
        if (node["restart"] && kind.argument != Argument::interval) {
            fail(node, "restart: only a timer's handler restarts calls");
        }
        if (node["value"] && step.call != Step::Call::ioctl) {
            fail(node["value"], "value: only an ioctl passes a value");
        }
        // A pause or an action thus keeps an empty process and the default outcome: 0, at once.
        if (!step.is_call() && (node["background"] || node["by"] || has_outcome(node))) {
            fail(node, "a pause or an action takes no process, background or outcome");
        }
        step.expected = outcome(node, step);
        // Read after step.expected, which listed_outcome compares each entry with. As in
        // read_probe, one entry may stand without a list.
        if (const YAML::Node bench = node["on-bench"]) {
            if (!bench.IsSequence()) {
                step.on_bench.push_back(listed_outcome(bench, step));
            }
            for (std::size_t i = 0; bench.IsSequence() && i < bench.size(); ++i) {
                step.on_bench.push_back(listed_outcome(bench[i], step));
            }
        }
        return step;
    }

    // What the entry leaves out takes the defaults of outcome(), not the driver's values. If the
    // driver fails a write of 4 bytes with an errno and the entry gives no more than its
    // difference, the bench is expected to return 4 at once.
    Step::Listed listed_outcome(const YAML::Node& bench, const Step& step) const {
        sim::check_keys(bench, {"difference", "returns", "errno", "gives", "took"}, reader_.file());
        Step::Listed listed{outcome(bench, step), reader_.difference_names(bench)};
        if (listed.outcome == step.expected) {
            fail(bench, "on-bench: the same outcome as the driver's is no difference");
        }
        return listed;
    }

    const IoctlKind& ioctl_named(const YAML::Node& node) const {
        std::string name = reader_.scalar(node, "ioctl");
        for (const IoctlKind& kind : ioctl_kinds) {
            if (name == kind.name) {
                return kind;
            }
        }
        fail(node, "ioctl: no ioctl is named " + name);
    }

    // What an ioctl passes in: a byte's or a word's value, or a struct's bytes.
    void read_ioctl_value(const YAML::Node& node, Step& step) const {
        IoctlArgument argument = step.ioctl->argument;
        bool takes = argument == IoctlArgument::byte_in || argument == IoctlArgument::word_in ||
                     argument == IoctlArgument::bytes_in ||
                     argument == IoctlArgument::control_request;
        const YAML::Node value = node["value"];
        // Fails both ways: on a value missing where the ioctl takes one in, and on a value given
        // where it takes none.
        if (takes != static_cast<bool>(value)) {
            fail(node, std::string("value: ") + step.ioctl->name +
                           (takes ? " passes a value in" : " passes no value in"));
        }
        // The size is normally the one encoded in the ioctl's number. A control request's number
        // encodes the whole struct, data pointer included, while a case can write only the
        // usbtmc_request at its head.
        std::size_t size = argument == IoctlArgument::control_request
                               ? sizeof(usbtmc_request)
                               : _IOC_SIZE(step.ioctl->number);
        switch (argument) {
        case IoctlArgument::byte_in:
            step.value = static_cast<std::uint32_t>(reader_.number(value, "value", {0, 0xff}));
            break;
        case IoctlArgument::word_in:
            step.value =
                static_cast<std::uint32_t>(reader_.number(value, "value", {0, 0xffffffff}));
            break;
        case IoctlArgument::bytes_in:
        case IoctlArgument::control_request:
            step.bytes = reader_.text(value);
            // Must match exactly: fewer bytes would leave part of the struct unset, more would not
            // fit it.
            if (step.bytes.size() != size) {
                fail(value, "value: " + std::string(step.ioctl->name) + " takes " +
                                std::to_string(size) + " bytes, not " +
                                std::to_string(step.bytes.size()));
            }
            break;
        default:
            break;
        }
    }

    std::chrono::milliseconds milliseconds(const YAML::Node& node, const std::string& key) const {
        return std::chrono::milliseconds(reader_.number(node, key, millisecond_range));
    }

    // Goes through the whole table even after a match, both to catch a second call in the step and
    // to have every name for the message if there is none.
    YAML::Node call_of(const YAML::Node& node, Step& step) const {
        YAML::Node argument;
        bool found = false;
        std::string names;
        for (const CallKind& kind : call_kinds) {
            // Joins the names as a sentence would, "a, b or c". The last is recognised by its
            // address, which works because the loop takes the entries by reference.
            names += std::string(names.empty()                 ? ""
                                 : &kind == &call_kinds.back() ? " or "
                                                               : ", ") +
                     kind.name;
            if (node[kind.name]) {
                if (found) {
                    fail(node, std::string("a step makes one call, not ") + kind.name + " as well");
                }
                found = true;
                step.call = kind.call;
                argument = node[kind.name];
            }
        }
        if (!found) {
            fail(node, "a step makes a call: " + names);
        }
        return argument;
    }

    // Starts from read-write, so a list such as [nonblock] opens for both. A mode replaces the one
    // before: or-ing O_WRONLY (1) into O_RDWR (2) would give 3, which is neither, so the field is
    // cleared first. If several modes are listed, the last holds.
    int flags(const YAML::Node& node) const {
        int chosen = O_RDWR;
        for (const YAML::Node& item : reader_.sequence(node, "flags")) {
            if (auto mode = scenario::value_named(access_modes, item.Scalar())) {
                chosen = (chosen & ~O_ACCMODE) | *mode;
            } else {
                chosen |= reader_.choice(item, "flags", open_flags);
            }
        }
        return chosen;
    }

    // Without `fd` the process must have exactly one descriptor open; with none or several the
    // step is refused and the message gives how many there are.
    std::string descriptor(const YAML::Node& node, const std::set<std::string>& descriptors) const {
        if (node["fd"]) {
            std::string name = reader_.scalar(node["fd"], "fd");
            if (descriptors.count(name) == 0) {
                fail(node["fd"], "fd: no descriptor " + name + " is open here");
            }
            return name;
        }
        if (descriptors.size() != 1) {
            fail(node, "fd: say which descriptor, of " + std::to_string(descriptors.size()) +
                           " open here");
        }
        return *descriptors.begin();
    }

    // Lets a single errno go through the same loop as a list of them.
    static YAML::Node sequence_of(const YAML::Node& item) {
        YAML::Node list(YAML::NodeType::Sequence);
        list.push_back(item);
        return list;
    }

    static bool has_outcome(const YAML::Node& node) {
        return node["returns"] || node["errno"] || node["gives"] || node["took"] ||
               node["on-bench"];
    }

    // What a call returns where the case says no more: success at once, a write all
    // its bytes, a read what it gives, a poll one ready descriptor if it gives events,
    // lseek its offset.
    Outcome outcome(const YAML::Node& node, const Step& step) const {
        Outcome o;
        const CallKind& kind = kind_of(step.call);
        // For an ioctl this reads step.ioctl, so the argument must have been read already.
        Gives gives = gives_of(step);
        if (const YAML::Node given = node["gives"]) {
            // The kind of result picks the field that `gives` fills, so one key serves for all
            // calls. A call with no result to give refuses it.
            switch (gives) {
            case Gives::nothing:
            case Gives::per_ioctl:
                fail(given, std::string("gives: ") +
                                (step.ioctl != nullptr ? step.ioctl->name : kind.name) +
                                " gives nothing");
            case Gives::bytes:
                o.bytes = reader_.text(given);
                break;
            case Gives::stat:
                o.stat = reader_.text(given);
                break;
            case Gives::events:
                o.events = reader_.text(given);
                break;
            case Gives::value:
                o.value =
                    static_cast<std::uint32_t>(reader_.number(given, "gives", {0, 0xffffffff}));
                break;
            }
        }
        // Comes before the early returns below, so that a failed call keeps its time: an ETIMEDOUT
        // is usually expected after the timeout, not at once.
        if (node["took"]) {
            o.took = reader_.choice(node["took"], "took", took_names);
        }
        if (node["errno"]) {
            // Several where the driver fails with any of them as the timing falls.
            const YAML::Node errors = node["errno"];
            // Joins the names into the form Outcome::error holds: [EPROTO, ESHUTDOWN] becomes
            // "EPROTO|ESHUTDOWN".
            for (const YAML::Node& error : errors.IsSequence() ? errors : sequence_of(errors)) {
                o.error += (o.error.empty() ? "" : "|") + reader_.scalar(error, "errno");
            }
            if (node["returns"] || node["gives"]) {
                fail(node, "errno: a failed call returns -1 and gives nothing");
            }
            o.returns = -1;
            return o;
        }
        // Overrides the default below, as a short write needs: 10 bytes passed, `returns: 4`.
        if (node["returns"]) {
            o.returns =
                static_cast<long long>(reader_.number(node["returns"], "returns", count_range));
            return o;
        }
        // The argument is looked at before the result. A write of "abcd" returns 4, a seek to 100
        // returns 100, and a read or control request giving 3 bytes returns 3. A poll returns 1
        // however many events it gives, since poll counts descriptors, and 0 if it gives none.
        o.returns = kind.argument == Argument::bytes    ? static_cast<long long>(step.bytes.size())
                    : kind.argument == Argument::offset ? step.offset
                    : gives == Gives::bytes             ? static_cast<long long>(o.bytes.size())
                    : gives == Gives::events            ? (o.events.empty() ? 0 : 1)
                                                        : 0;
        return o;
    }

    scenario::CaseReader reader_;
    Probes probes_;
};

// Text for what the ioctl passes in, with its leading space, or empty where it passes nothing in,
// so that step_text can append it unconditionally.
std::string ioctl_value_text(const Step& step) {
    switch (step.ioctl->argument) {
    case IoctlArgument::byte_in:
    case IoctlArgument::word_in:
        return " " + std::to_string(step.value);
    case IoctlArgument::bytes_in:
    case IoctlArgument::control_request:
        return " " + sim::quote(step.bytes);
    default:
        return "";
    }
}

} // namespace

// Tells the system calls from the other entries of call_kinds, by the kind of argument. A step
// that is no call has no process, and the loader refuses it an outcome.
bool Step::is_call() const {
    Argument argument = kind_of(call).argument;
    return argument != Argument::pause && argument != Argument::action;
}

// For an ioctl the table entry of the call is not enough: the answer depends on which ioctl it is.
// A control request gives bytes, byte_out and word_out give a number, and the rest give nothing.
Gives gives_of(const Step& step) {
    if (step.call != Step::Call::ioctl) {
        return kind_of(step.call).gives;
    }
    switch (step.ioctl->argument) {
    case IoctlArgument::byte_out:
    case IoctlArgument::word_out:
        return Gives::value;
    case IoctlArgument::control_request:
        return Gives::bytes;
    default:
        return Gives::nothing;
    }
}

const CallKind& kind_of(Step::Call call) {
    auto found = std::find_if(call_kinds.begin(), call_kinds.end(),
                              [&](const CallKind& kind) { return kind.call == call; });
    // A logic_error, not a message about the document: this can only come from a call added to
    // Step::Call and left out of the table.
    if (found == call_kinds.end()) {
        throw std::logic_error("a call without its entry in call_kinds");
    }
    return *found;
}

// Gives the first reason found why the transport cannot run the probe. A rootless probe is refused
// on both driver and cuse; whatever passes the checks here is left to unshown_fault.
std::optional<std::string> cannot_show(const Probe& p, Transport transport) {
    if (scenario::on_bench(transport)) {
        bool acts = std::any_of(p.steps.begin(), p.steps.end(), [](const Step& step) {
            return kind_of(step.call).argument == Argument::action;
        });
        if (acts) {
            return std::string("the bench cannot unplug or plug during a case");
        }
        if (p.without_rule) {
            return std::string("the bench's nodes always have the owner, group and mode the "
                               "package's rule gives");
        }
    }
    if (transport == Transport::driver && p.rootless) {
        return std::string("the driver's nodes are the machine's, whoever runs the probe");
    }
    if (transport == Transport::cuse && p.rootless) {
        return std::string("a CUSE bench makes its nodes with mknod, which a user namespace "
                           "does not allow");
    }
    return scenario::unshown_fault(p, transport);
}

// `name` stands where load_probes has the path: it is what error messages call the document.
Probes parse_probes(const std::string& text, const std::string& name) {
    return Loader(name).load(sim::load_yaml_text(text, name));
}

Probes load_probes(const std::string& path) {
    return Loader(path).load(sim::load_yaml_file(path));
}

// Copies the chosen probes in document order, so the result does not depend on `probes` staying
// alive. It is empty if no case has the transport.
std::vector<Probe> cases_for(const Probes& probes, Transport transport) {
    std::vector<Probe> chosen;
    for (const Probe& p : probes.cases) {
        if (p.transports.count(transport) != 0) {
            chosen.push_back(p);
        }
    }
    return chosen;
}

// Returns a reference into `probes`, which must therefore outlive its use; a temporary passed here
// would leave it dangling.
const Probe& find_probe(const Probes& probes, const std::string& name) {
    for (const Probe& p : probes.cases) {
        if (p.name == name) {
            return p;
        }
    }
    throw std::runtime_error("no probe " + name);
}

std::string step_text(const Step& step) {
    const CallKind& kind = kind_of(step.call);
    std::string text = kind.name;
    // Bytes shown of a write before it is cut: one of 100 bytes prints its first 40 and "... (100
    // bytes)", one of 40 prints whole. The cut is made before quoting, so it cannot split an
    // escape.
    const std::size_t most = 40;
    switch (kind.argument) {
    case Argument::node_opened:
    case Argument::node:
    case Argument::action:
        text += " " + sim::node_path(step.instrument);
        break;
    case Argument::bytes:
        text += " " + sim::quote(step.bytes.substr(0, most)) +
                (step.bytes.size() > most ? "... (" + std::to_string(step.bytes.size()) + " bytes)"
                                          : "");
        break;
    case Argument::count:
        text += " " + std::to_string(step.count);
        break;
    case Argument::offset:
        text += " " + std::to_string(step.offset);
        break;
    case Argument::poll_timeout:
        text += " " + std::to_string(step.poll_timeout.count());
        break;
    case Argument::interval:
        text += " " + std::to_string(step.interval.count()) +
                (step.restart ? " with" : " without") + " SA_RESTART";
        break;
    case Argument::pause:
        text += " " + std::to_string(step.pause.count());
        break;
    case Argument::ioctl:
        text += std::string(" ") + step.ioctl->name + ioctl_value_text(step);
        break;
    case Argument::duplicated:
        text += " as " + step.duplicate;
        break;
    case Argument::status_flags:
        for (const auto& [flag, name] : status_flag_names) {
            if ((step.flags & flag) != 0) {
                text += std::string(" ") + name;
            }
        }
        break;
    case Argument::descriptor:
        break;
    }
    // Empty for pauses, timers, actions and calls on a node, which then print no "on". A
    // duplicated descriptor prints both names, as in "as b on usbtmc0 by a".
    if (!step.descriptor.empty()) {
        text += " on " + step.descriptor;
    }
    if (step.is_call()) {
        text += " by " + step.process;
    }
    return text;
}

} // namespace probes
