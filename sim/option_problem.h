#pragma once

#include <getopt.h>

#include <string>

namespace sim {

// What getopt_long objected to, in words: "unknown option: --x", "option --x takes
// no value", "option --x needs a value". getopt_long must have run quiet (opterr
// 0) with an option string that starts "+:", so that it returned '?' or ':' and
// left optopt and optind telling the rest.
std::string option_problem(int result, const option* options, char* const* argv);

} // namespace sim
