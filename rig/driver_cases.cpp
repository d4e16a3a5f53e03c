// driver-cases: writes the driver's rows of the whole-run table as plain files
// that the rig's guest reads without a parser of its own: argument lists as
// NUL-separated words, bytes as they are.
//
// Usage: driver-cases TABLE DIR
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
#include "case_table.h"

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

std::string action_text(const cases::Action& action) {
    const char* kind = action.kind == cases::Action::Kind::unplug ? "unplug" : "plug";
    return kind + std::string(" ") + std::to_string(action.instrument);
}

bool is_absent(const cases::InstrumentSetup& setup) {
    for (const std::string& fault : setup.faults) {
        if (fault == "absent") {
            return true;
        }
    }
    return false;
}

// A reply as --reply QUERY=TEXT takes it: the text with the escapes quote() writes.
std::string reply_option(const std::string& query, const std::string& reply) {
    std::string quoted = sim::quote(reply);
    return query + "=" + quoted.substr(1, quoted.size() - 2);
}

void write_instrument(const fs::path& dir, int index, const cases::InstrumentSetup& setup) {
    if (is_absent(setup)) {
        return;
    }
    std::string identity = "identity" + std::to_string(index);
    write_file(dir / identity, setup.identity);
    std::vector<std::string> options{"--identity-file", identity};
    for (const auto& [query, reply] : setup.replies) {
        options.insert(options.end(), {"--reply", reply_option(query, reply)});
    }
    for (const std::string& fault : setup.faults) {
        options.insert(options.end(), {"--fault", fault});
    }
    write_file(dir / ("instrument" + std::to_string(index)), nul_separated(options));
}

// The driver shows the operator's machine: the table's default user, root, is
// taken there by the operator, a member of plugdev.
const char* user_name(cases::User user) {
    switch (user) {
    case cases::User::root:
        return "operator";
    case cases::User::operator_member:
        return "operator";
    case cases::User::outsider:
        return "outsider";
    }
    return "root";
}

// The guest's name for a standard input, or nothing for one it does not give.
const char* stdin_name(cases::Stdin kind) {
    switch (kind) {
    case cases::Stdin::file:
        return "file";
    case cases::Stdin::pipe:
        return "pipe";
    case cases::Stdin::closed:
        return "closed";
    case cases::Stdin::directory:
    case cases::Stdin::write_only:
    case cases::Stdin::terminal:
        break;
    }
    return nullptr;
}

void write_run(const fs::path& dir, const cases::Run& run) {
    fs::create_directories(dir);
    write_file(dir / "argv", nul_separated(run.argv));
    write_file(dir / "at_prompt", run.at_prompt ? action_text(*run.at_prompt) + "\n" : "");
    std::string then;
    for (const cases::Action& action : run.then) {
        then += action_text(action) + "\n";
    }
    write_file(dir / "then", then);
}

void write_case(const fs::path& dir, const cases::Case& row) {
    // Closed and broken streams are the simulated bench's to show.
    if (row.stdout_closed || row.stdout_broken || row.stderr_closed) {
        throw std::runtime_error(row.name + ": the driver rig runs with captured streams only");
    }
    const char* stdin_kind = stdin_name(row.stdin_kind);
    if (stdin_kind == nullptr) {
        throw std::runtime_error(row.name + ": the driver rig's standard input is a file, a pipe "
                                            "or closed");
    }
    fs::create_directories(dir);
    for (int index = 0; index < 2; ++index) {
        write_instrument(dir, index, row.instruments[index]);
    }
    write_file(dir / "user", user_name(row.user) + std::string("\n"));
    write_file(dir / "stdin", stdin_kind + std::string("\n"));
    write_file(dir / "input", row.input);
    write_file(dir / "runs", std::to_string(row.runs.size()) + "\n");
    for (std::size_t k = 0; k < row.runs.size(); ++k) {
        write_run(dir / "run" / std::to_string(k + 1), row.runs[k]);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: driver-cases TABLE DIR\n");
        return 2;
    }
    try {
        std::vector<cases::Case> rows =
            cases::cases_for(cases::load_table(argv[1]), cases::Bench::driver);
        fs::path dir = argv[2];
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<std::string> names;
        for (const cases::Case& row : rows) {
            write_case(dir / row.name, row);
            names.push_back(row.name);
        }
        write_file(dir / "order", nul_separated(names));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "driver-cases: %s: %s\n", argv[1], error.what());
        return 1;
    }
    return 0;
}
