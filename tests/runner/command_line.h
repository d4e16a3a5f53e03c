#pragma once

// What the subcommands' command lines have in common.
#include "execute.h"
#include "scenario.h"

#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace runner {

struct CommandLine {
    std::map<std::string, std::string> values;
    std::vector<std::string> tools;
};

// An option without a default: the command line must give it.
inline const std::optional<std::string> required;

// Reads --NAME VALUE for each of `names` (each with its default where not given,
// unless it is required) and any number of --tool WORD; exits with status 2 and a
// message on anything else.
CommandLine read_command_line(int argc, char** argv, const std::string& command,
                              const std::map<std::string, std::optional<std::string>>& names);

// Throws std::runtime_error where the value is no number of milliseconds.
std::chrono::milliseconds milliseconds(const CommandLine& line, const std::string& name);

// From --tool, --setwave, --timeout and --start-up.
ExecuteSettings execute_settings(const CommandLine& line);

// A case of the file, or one of the fault cases generated from it, by its name.
// Throws std::runtime_error where there is no such case.
scenario::Scenario find_case(const scenario::Scenarios& scenarios, const std::string& name);

// The one of the options given, of those named; throws std::runtime_error unless
// exactly one is.
std::string one_of(const CommandLine& line, const std::vector<std::string>& names);

// Says what went wrong; the subcommand's exit status.
int report(const std::string& command, const std::exception& e);

} // namespace runner
