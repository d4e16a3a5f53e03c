// driver-cases: writes the whole-run scenarios on the driver transport as plain
// files that the rig's guest reads without a parser of its own: argument lists as
// NUL-separated words, bytes as they are.
//
// Usage: driver-cases SCENARIOS DIR
//
// DIR/order lists the cases, NUL-separated; DIR/NAME/ holds one case:
//   instrumentN      usbtmc-gadget's options for instrument N (none: not plugged in),
//                    read in DIR/NAME, where identityN holds its identity
//   user             operator or outsider
//   stdin            file, pipe or closed; input: the bytes on it
//   runs             how many runs; run/K/argv, run/K/at_prompt (an action or
//                    nothing) and run/K/then (actions, one a line) for each
// An action is "unplug N" or "plug N".
#include "bytes.h"
#include "scenario.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string nul_separated(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        out += word;
        out += '\0';
    }
    return out;
}

std::string action_text(const scenario::Action& action) {
    const char* kind = action.kind == scenario::Action::Kind::unplug ? "unplug" : "plug";
    return kind + std::string(" ") + std::to_string(action.instrument);
}

// A reply as --reply QUERY=TEXT takes it: the text with the escapes quote() writes.
std::string reply_option(const std::string& query, const std::string& reply) {
    std::string quoted = sim::quote(reply);
    return query + "=" + quoted.substr(1, quoted.size() - 2);
}

void write_instrument(const fs::path& dir, int index, const sim::InstrumentConfig& setup) {
    if (!setup.present()) {
        return;
    }
    std::string identity = "identity" + std::to_string(index);
    write_file(dir / identity, setup.identity);
    std::vector<std::string> options{"--identity-file", identity};
    for (const auto& [query, reply] : setup.replies) {
        options.insert(options.end(), {"--reply", reply_option(query, reply)});
    }
    for (const sim::Fault& fault : setup.faults) {
        options.insert(options.end(), {"--fault", sim::fault_text(fault)});
    }
    write_file(dir / ("instrument" + std::to_string(index)), nul_separated(options));
}

// The driver shows the operator's machine: the scenarios' default user, root, is
// taken there by the operator, a member of plugdev.
const char* user_name(scenario::User user) {
    switch (user) {
    case scenario::User::root:
        return "operator";
    case scenario::User::operator_member:
        return "operator";
    case scenario::User::outsider:
        return "outsider";
    }
    return "root";
}

// The guest's name for a standard input; the loader keeps the others off the driver.
const char* stdin_name(scenario::Stdin kind) {
    switch (kind) {
    case scenario::Stdin::file:
        return "file";
    case scenario::Stdin::pipe:
        return "pipe";
    case scenario::Stdin::closed:
        return "closed";
    case scenario::Stdin::directory:
    case scenario::Stdin::write_only:
    case scenario::Stdin::terminal:
        break;
    }
    throw std::logic_error("a standard input the driver rig does not give");
}

void write_run(const fs::path& dir, const scenario::Run& run) {
    fs::create_directories(dir);
    write_file(dir / "argv", nul_separated(run.argv));
    write_file(dir / "at_prompt", run.at_prompt ? action_text(*run.at_prompt) + "\n" : "");
    std::string then;
    for (const scenario::Action& action : run.then) {
        then += action_text(action) + "\n";
    }
    write_file(dir / "then", then);
}

void write_case(const fs::path& dir, const scenario::Scenario& c) {
    fs::create_directories(dir);
    for (int index = 0; index < 2; ++index) {
        write_instrument(dir, index, c.instruments[index]);
    }
    write_file(dir / "user", user_name(c.user) + std::string("\n"));
    write_file(dir / "stdin", stdin_name(c.stdin_kind) + std::string("\n"));
    write_file(dir / "input", c.input);
    write_file(dir / "runs", std::to_string(c.runs.size()) + "\n");
    for (std::size_t k = 0; k < c.runs.size(); ++k) {
        write_run(dir / "run" / std::to_string(k + 1), c.runs[k]);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: driver-cases SCENARIOS DIR\n");
        return 2;
    }
    try {
        std::vector<scenario::Scenario> chosen =
            scenario::cases_for(scenario::load_scenarios(argv[1]), scenario::Transport::driver);
        fs::path dir = argv[2];
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<std::string> names;
        for (const scenario::Scenario& c : chosen) {
            write_case(dir / c.name, c);
            names.push_back(c.name);
        }
        write_file(dir / "order", nul_separated(names));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "driver-cases: %s\n", error.what());
        return 1;
    }
    return 0;
}
