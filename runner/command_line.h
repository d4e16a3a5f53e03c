#pragma once

// The options of setwave-runner's subcommands.
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace runner {

// --NAME VALUE for each name a subcommand takes, and --tool WORD any number of times:
// the words of a tool that runs setwave, such as valgrind.
struct CommandLine {
    std::map<std::string, std::string> values;
    std::vector<std::string> tools;
};

// Reads the options after the subcommand's name (argv[0]); `names` maps each to its
// default, an empty one making it required. On a mistake says so and exits with 2.
CommandLine read_command_line(int argc, char** argv, const std::string& command,
                              const std::map<std::string, std::string>& names);

// The value of --NAME as milliseconds; throws std::runtime_error.
std::chrono::milliseconds milliseconds(const CommandLine& line, const std::string& name);

} // namespace runner
