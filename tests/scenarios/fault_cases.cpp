#include "fault_cases.h"

#include "fault.h"
#include "nodes.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using sim::Counted;

enum class Role { none, generator, oscilloscope };

// One exchange of a run: whom it is with, and how many queries that instrument
// answered before it. Discovery asks usbtmc0, then usbtmc1, whatever they hold.
struct Exchange {
    const char* name;
    Role with;
    int discovered; // for discovery, the instrument asked
    unsigned queries_before;
    bool is_query;
};

const Exchange exchanges[] = {
    {"discovery_of_usbtmc0", Role::none, 0, 0, true},
    {"discovery_of_usbtmc1", Role::none, 1, 0, true},
    {"generators_role_query", Role::generator, 0, 1, true},
    {"oscilloscopes_role_query", Role::oscilloscope, 0, 1, true},
    {"waveform_command", Role::generator, 0, 2, false},
};

// What an exchange does to its instrument, in order, as faults count it. On the
// bench a query is an open for writing, a write (the instrument receives a query),
// an open for reading and a read; a command is an open and a write. Each operation
// a kind counts is one place it can strike the exchange; `at` tells the opens apart.
struct Operation {
    Counted counted;
    const char* at;
};

const std::vector<Operation> query_operations = {
    {Counted::opens, "_at_write"},
    {Counted::writes, ""},
    {Counted::queries, ""},
    {Counted::opens, "_at_read"},
};
const std::vector<Operation> command_operations = {
    {Counted::opens, "_at_write"},
    {Counted::writes, ""},
};

// The "=VALUE" of a kind that takes one, as its users write it: as bytes taken,
// fewer than any message setwave sends; as milliseconds, far within the timeout.
const std::string fault_value = "3";

// One fault aimed at one exchange, and what the case's name calls it.
struct Aim {
    std::string what;
    sim::Fault fault;
};

std::string name_word(const char* kind_name) {
    std::string word = kind_name;
    std::replace(word.begin(), word.end(), '-', '_');
    return word;
}

// A kind that counts nothing is aimed at the instrument as a whole, once, at its
// discovery; one that counts operations at each of the exchange's operations it
// counts, from the count that operation reaches.
std::vector<Aim> aims(const sim::FaultKindInfo& kind, const Exchange& exchange, int device) {
    sim::Fault fault{kind.kind};
    if (kind.value != nullptr) {
        if (std::optional<std::string> problem =
                sim::parse_fault(std::string(kind.name) + "=" + fault_value, fault)) {
            throw std::logic_error(*problem);
        }
    }
    std::string kind_word = name_word(kind.name);
    if (kind.counts == Counted::nothing) {
        if (exchange.with != Role::none) {
            return {};
        }
        return {{sim::node_name(device) + "_" + kind_word, fault}};
    }
    auto counts = [&](const Operation& operation) { return operation.counted == kind.counts; };
    auto per_query = std::count_if(query_operations.begin(), query_operations.end(), counts);
    unsigned count = exchange.queries_before * static_cast<unsigned>(per_query);
    std::vector<Aim> out;
    for (const Operation& operation : exchange.is_query ? query_operations : command_operations) {
        if (counts(operation)) {
            fault.from = ++count;
            out.push_back({std::string(exchange.name) + "_" + kind_word + operation.at, fault});
        }
    }
    return out;
}

// Standard input is always a file holding the word, so that every setup reaches the
// waveform command.
struct StreamSetup {
    const char* name;
    bool stdout_closed, stdout_broken, stderr_closed;
};

const StreamSetup stream_setups[] = {
    {"captured", false, false, false},         {"stdout_closed", true, false, false},
    {"stdout_broken", false, true, false},     {"stderr_closed", false, false, true},
    {"out_and_err_closed", true, false, true},
};

const std::string word = "SINE";

struct Arrangement {
    const char* name;
    int generator;
};

const Arrangement arrangements[] = {{"gen0", 0}, {"gen1", 1}};

FaultCase make(const scenario::Scenarios& scenarios, const Arrangement& arrangement, const Aim& aim,
               int device, const StreamSetup& streams) {
    FaultCase made;
    made.kind = sim::info(aim.fault.kind).name;
    made.generator = arrangement.generator;
    made.word = word;
    scenario::Scenario& c = made.setup;
    c.name = std::string(arrangement.name) + "_" + aim.what + "_" + streams.name;
    c.shows = "generator on " + sim::node_name(arrangement.generator) + ", " + aim.what +
              ", streams " + streams.name;
    c.transports = {scenario::Transport::fuse};
    for (int n = 0; n < sim::instrument_count; ++n) {
        bool is_generator = n == arrangement.generator;
        const std::string& model =
            scenarios.texts.at(is_generator ? "generator_model" : "oscilloscope_model");
        c.instruments[static_cast<std::size_t>(n)].identity = sim::default_identity(model);
    }
    c.instruments[static_cast<std::size_t>(device)].faults = {aim.fault};
    c.input = word + "\n";
    c.stdout_closed = streams.stdout_closed;
    c.stdout_broken = streams.stdout_broken;
    c.stderr_closed = streams.stderr_closed;
    c.runs = {scenario::Run{{scenario::setwave_word}, {}, {}, 0, "", ""}};
    return made;
}

int device_of(const Exchange& exchange, const Arrangement& arrangement) {
    if (exchange.with == Role::none) {
        return exchange.discovered;
    }
    return exchange.with == Role::generator ? arrangement.generator : 1 - arrangement.generator;
}

} // namespace

std::vector<FaultCase> fault_cases(const scenario::Scenarios& scenarios) {
    std::vector<FaultCase> out;
    for (const StreamSetup& streams : stream_setups) {
        for (const Arrangement& arrangement : arrangements) {
            for (const Exchange& exchange : exchanges) {
                int device = device_of(exchange, arrangement);
                for (const sim::FaultKindInfo& kind : sim::fault_kinds()) {
                    // The matrix runs on the simulated bench.
                    if ((kind.transports & sim::fuse_transport) == 0) {
                        continue;
                    }
                    for (const Aim& aim : aims(kind, exchange, device)) {
                        out.push_back(make(scenarios, arrangement, aim, device, streams));
                    }
                }
            }
        }
    }
    return out;
}
