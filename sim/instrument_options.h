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
// those the transport can show, or all of it from a description file.
// `instrument(n)` is the instrument that an option's instance n sets up.
std::vector<Option> instrument_options(unsigned instances, Transport transport,
                                       std::function<InstrumentConfig&(unsigned)> instrument);

// The faults the transport can show, each with its syntax and what it does, for
// help text: the values --fault takes.
std::string faults_help(Transport transport);

// What is wrong with a query header given a reply of its own, or nothing. The
// model answers a query by its header; "*IDN?" is answered by the identity.
std::optional<std::string> reply_header_problem(const std::string& query);

// The largest identity file read.
constexpr std::size_t largest_identity_file = 16 << 20;

} // namespace sim
