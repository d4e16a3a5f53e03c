#pragma once

#include "instrument.h"

#include <string>

namespace sim {

// The options that set up one instrument, shared by every way of reaching it:
//   identity TEXT        reply to "*IDN?" (escapes \n \r \t \0 \\ \xHH)
//   identity-file FILE   reply to "*IDN?", the file's bytes
//   reply QUERY=TEXT     reply to another query header
//   fault FAULT          absent | refuse-open[@N] | unplug@N | write-eio[@N]
//                        | write-timeout[@N] | short-write=BYTES[@N] | no-reply[@N]
// Returns an empty string, or what is wrong with the option.
std::string apply_instrument_option(InstrumentConfig& config, const std::string& name,
                                    const std::string& value);

// Help text for those options, with the given prefix and suffix on each name.
std::string instrument_options_help(const std::string& prefix, const std::string& suffix);

} // namespace sim
