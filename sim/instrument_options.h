#pragma once

#include "instrument.h"

#include <optional>
#include <string>

namespace sim {

// The options that set up one instrument, shared by every way of reaching it:
//   identity TEXT        reply to "*IDN?", with the C escapes of quote()
//   identity-file FILE   reply to "*IDN?", the file's bytes
//   reply QUERY=TEXT     reply to another query header
//   fault FAULT          one of fault_kinds(), in its syntax
// Returns an empty string, or what is wrong with the option.
std::string apply_instrument_option(InstrumentConfig& config, const std::string& name,
                                    const std::string& value);

// Gives the query its reply, or says why it cannot have one: a header that is not one
// word ending in '?', "*IDN?" (answered by the identity), or one that differs only in
// case from a header that has a reply already.
std::optional<std::string> add_reply(InstrumentConfig& config, const std::string& query,
                                     std::string reply);

// Their names, in this order wherever a table of options lists them.
constexpr const char* instrument_option_names[] = {"identity", "identity-file", "reply", "fault"};

// Help text for those options, with the given prefix and suffix on each name,
// listing the faults that the given transport can show.
std::string instrument_options_help(const std::string& prefix, const std::string& suffix,
                                    Transport transport);

// The largest identity file read.
constexpr std::size_t largest_identity_file = 16 << 20;

} // namespace sim
