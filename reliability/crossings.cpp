#include "crossings.h"

#include "fault.h"

namespace {

using Kind = sim::Fault::Kind;

enum class Role { none, generator, oscilloscope };

// One exchange of a run: whom it is with, and which of that instrument's exchanges
// it is. Discovery asks usbtmc0, then usbtmc1, whatever they hold.
struct Exchange {
    const char* name;
    Role with;
    int discovered; // for discovery, the instrument asked
    unsigned ordinal;
    bool is_query;
};

const Exchange exchanges[] = {
    {"discovery_of_usbtmc0", Role::none, 0, 1, true},
    {"discovery_of_usbtmc1", Role::none, 1, 1, true},
    {"generators_role_query", Role::generator, 0, 2, true},
    {"oscilloscopes_role_query", Role::oscilloscope, 0, 2, true},
    {"waveform_command", Role::generator, 0, 3, false},
};

// A fault that meets an exchange. On the bench a query is an open for writing, a
// write, an open for reading and a read; a command is an open and a write.
struct Trouble {
    const char* name;
    Kind kind;
    bool at_read_open; // opens: the exchange's read rather than its write
    bool queries_only;
};

const Trouble troubles[] = {
    {"open_refused_at_write", Kind::refuse_open, false, false},
    {"open_refused_at_read", Kind::refuse_open, true, true},
    {"unplugged_at_write", Kind::unplug, false, false},
    {"unplugged_at_read", Kind::unplug, true, true},
    {"write_eio", Kind::write_error, false, false},
    {"write_timeout", Kind::write_timeout, false, false},
    {"short_write", Kind::short_write, false, false},
    {"no_reply", Kind::no_reply, false, true},
};

// What a short write takes of any message.
constexpr std::size_t short_write_taken = 3;

sim::Fault fault_at(const Trouble& trouble, unsigned ordinal) {
    sim::Fault fault{trouble.kind};
    bool counts_opens = trouble.kind == Kind::refuse_open || trouble.kind == Kind::unplug;
    fault.from = counts_opens ? 2 * ordinal - (trouble.at_read_open ? 0 : 1) : ordinal;
    fault.bytes = trouble.kind == Kind::short_write ? short_write_taken : 0;
    return fault;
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

Crossing make(const scenario::Scenarios& scenarios, const Arrangement& arrangement,
              const std::string& what, int device, const sim::Fault& fault,
              const StreamSetup& streams) {
    Crossing crossing;
    crossing.kind = sim::info(fault.kind).name;
    crossing.generator = arrangement.generator;
    crossing.word = word;
    scenario::Scenario& c = crossing.setup;
    c.name = std::string(arrangement.name) + "_" + what + "_" + streams.name;
    c.shows = "generator on usbtmc" + std::to_string(arrangement.generator) + ", " + what +
              ", streams " + streams.name;
    c.transports = {scenario::Transport::fuse};
    for (int n = 0; n < 2; ++n) {
        bool is_generator = n == arrangement.generator;
        const std::string& model =
            scenarios.texts.at(is_generator ? "generator_model" : "oscilloscope_model");
        c.instruments[static_cast<std::size_t>(n)].identity = sim::default_identity(model);
    }
    c.instruments[static_cast<std::size_t>(device)].faults = {fault};
    c.input = word + "\n";
    c.stdout_closed = streams.stdout_closed;
    c.stdout_broken = streams.stdout_broken;
    c.stderr_closed = streams.stderr_closed;
    c.runs = {scenario::Run{{scenario::setwave_word}, {}, {}, 0, "", ""}};
    return crossing;
}

int device_of(const Exchange& exchange, const Arrangement& arrangement) {
    if (exchange.with == Role::none) {
        return exchange.discovered;
    }
    return exchange.with == Role::generator ? arrangement.generator : 1 - arrangement.generator;
}

} // namespace

std::vector<Crossing> crossings(const scenario::Scenarios& scenarios) {
    std::vector<Crossing> out;
    for (const StreamSetup& streams : stream_setups) {
        for (const Arrangement& arrangement : arrangements) {
            for (const Exchange& exchange : exchanges) {
                int device = device_of(exchange, arrangement);
                if (exchange.with == Role::none) {
                    out.push_back(make(scenarios, arrangement,
                                       "usbtmc" + std::to_string(device) + "_absent", device,
                                       sim::Fault{Kind::absent}, streams));
                }
                for (const Trouble& trouble : troubles) {
                    if (trouble.queries_only && !exchange.is_query) {
                        continue;
                    }
                    out.push_back(make(scenarios, arrangement,
                                       std::string(exchange.name) + "_" + trouble.name, device,
                                       fault_at(trouble, exchange.ordinal), streams));
                }
            }
        }
    }
    return out;
}
