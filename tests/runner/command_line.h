#pragma once

// What the subcommands' command lines have in common.
#include "execute.h"
#include "scenario.h"

#include <chrono>
#include <exception>
#include <map>
#include <string>
#include <vector>

namespace runner {

struct CommandLine {
    std::map<std::string, std::string> values;
    std::vector<std::string> tools;
};

// Reads --NAME VALUE for each of `names` (each required unless it has a default) and
// any number of --tool WORD; exits with status 2 and a message on anything else.
CommandLine read_command_line(int argc, char** argv, const std::string& command,
                              const std::map<std::string, std::string>& names);

// Throws std::runtime_error where the value is no number of milliseconds.
std::chrono::milliseconds milliseconds(const CommandLine& line, const std::string& name);

// From --tool, --setwave, --timeout and --start-up.
ExecuteSettings execute_settings(const CommandLine& line);

// A case of the file, or one of the fault cases generated from it, by its name.
// Throws std::runtime_error where there is no such case.
scenario::Scenario find_case(const scenario::Scenarios& scenarios, const std::string& name);

// Says what went wrong; the subcommand's exit status.
int report(const std::string& command, const std::exception& e);

} // namespace runner
