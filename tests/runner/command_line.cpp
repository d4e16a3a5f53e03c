/*
 * Turns a subcommand's words into a map with a value for every declared name, and derives
 * settings, cases and choices from that map. read_command_line comes first: it ends the process
 * with status 2 on bad usage, and its defaults are what lets the other functions look names up
 * with at(). Those functions throw instead, so that a subcommand can catch the exception and
 * return the status 1 that report gives.
 */
#include "command_line.h"

#include "fault_cases.h"

#include <getopt.h>
#include <stdlib.h>

#include <iostream>
#include <stdexcept>

namespace runner {

namespace {

[[noreturn]] void usage(const std::string& command, const std::string& problem) {
    std::cerr << "setwave-runner " << command << ": " << problem << "\n";
    exit(2);
}

} // namespace

CommandLine read_command_line(int argc, char** argv, const std::string& command,
                              const std::map<std::string, std::optional<std::string>>& names) {
    std::vector<option> options;
    std::vector<std::string> keys;
    for (const auto& [name, fallback] : names) {
        keys.push_back(name);
    }
    keys.push_back("tool");
    // Each option keeps a pointer into a string of keys, so keys must be complete before this
    // loop: a later push_back could move the strings. The index doubles as the code getopt_long
    // returns.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        options.push_back({keys[i].c_str(), required_argument, nullptr, static_cast<int>(i)});
    }
    options.push_back({nullptr, 0, nullptr, 0});
    CommandLine line;
    // getopt_long keeps its position in a global, so it is set back to the first argument. Its own
    // messages are turned off below because usage prints one.
    optind = 1;
    opterr = 0;
    for (int code; (code = getopt_long(argc, argv, "", options.data(), nullptr)) != -1;) {
        // An unknown option or a missing value comes back as '?', which is 63. It is out of range
        // only while there are at most 63 keys, "tool" included.
        if (code < 0 || static_cast<std::size_t>(code) >= keys.size()) {
            usage(command, std::string("unknown option ") + argv[optind - 1]);
        }
        std::string& key = keys[static_cast<std::size_t>(code)];
        (key == "tool" ? line.tools.emplace_back() : line.values[key]) = optarg;
    }
    if (optind != argc) {
        usage(command, std::string("unexpected argument ") + argv[optind]);
    }
    for (const auto& [name, fallback] : names) {
        if (line.values.count(name) == 0 && !fallback) {
            usage(command, "--" + name + " is required");
        }
        // emplace leaves a value from the command line alone and fills in the default otherwise.
        line.values.emplace(name, fallback.value_or(""));
    }
    return line;
}

std::chrono::milliseconds milliseconds(const CommandLine& line, const std::string& name) {
    const std::string& text = line.values.at(name);
    // Nine digits at most, so 999999999 is the largest value and stol cannot overflow a long. A
    // sign or a decimal point is refused as well.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos) {
        throw std::runtime_error("--" + name + " takes milliseconds, got " + text);
    }
    return std::chrono::milliseconds(std::stol(text));
}

ExecuteSettings execute_settings(const CommandLine& line) {
    ExecuteSettings settings;
    // The tools go in front of the program: --tool a --tool b --setwave c gives the words a, b, c.
    settings.setwave = line.tools;
    settings.setwave.push_back(line.values.at("setwave"));
    settings.timeout = milliseconds(line, "timeout");
    settings.start_up = milliseconds(line, "start-up");
    return settings;
}

scenario::Scenario find_case(const scenario::Scenarios& scenarios, const std::string& name) {
    for (const scenario::Scenario& c : scenarios.cases) {
        if (c.name == name) {
            return c;
        }
    }
    // Cases of the file come first, so one of them wins over a generated case of the same name.
    for (FaultCase& generated : fault_cases(scenarios)) {
        if (generated.setup.name == name) {
            return std::move(generated.setup);
        }
    }
    throw std::runtime_error("no case " + name);
}

std::string one_of(const CommandLine& line, const std::vector<std::string>& names) {
    std::string given;
    std::string all;
    for (const std::string& name : names) {
        all += (all.empty() ? "--" : " or --") + name;
        // An empty value counts as not given, so the names passed here need "" as their default.
        if (!line.values.at(name).empty()) {
            if (!given.empty()) {
                throw std::runtime_error("--" + given + " and --" + name + ": give one, not both");
            }
            given = name;
        }
    }
    if (given.empty()) {
        throw std::runtime_error("give " + all);
    }
    return given;
}

int report(const std::string& command, const std::exception& e) {
    std::cerr << "setwave-runner " << command << ": " << e.what() << "\n";
    return 1;
}

} // namespace runner
