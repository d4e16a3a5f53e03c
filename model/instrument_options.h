#pragma once

#include "instrument.h"
#include "option_table.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The options that set up an instrument, for the table of every program that
// serves some: its identity, its replies to other queries and its faults, of
// those the transport can show, or all of it from a description file, which may
// be a pyvisa-sim device file, with the device it serves.
// `instrument(n)` is the instrument that an option's instance n sets up.
std::vector<Option> instrument_options(unsigned instances, Transport transport,
                                       std::function<InstrumentConfig&(unsigned)> instrument);
// The same options under a heading, with the check that each --deviceN went with
// a pyvisa-sim file as its instrument's description.
OptionGroup instrument_option_group(std::string heading, unsigned instances, Transport transport,
                                    std::function<InstrumentConfig&(unsigned)> instrument);

// The faults the transport can show, each with its syntax and what it does, for
// help text: the values --fault takes.
std::string faults_help(Transport transport);

// Gives the query its reply, or says why it cannot have one: a header that is not one
// word ending in '?', "*IDN?" (answered by the identity), or one that differs only in
// case from a header that has a reply already.
std::optional<std::string> add_reply(InstrumentConfig& config, const std::string& query,
                                     std::string reply);

// The largest identity file read.
constexpr std::size_t largest_identity_file = 16 << 20;

} // namespace sim
