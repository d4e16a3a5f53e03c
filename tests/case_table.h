#pragma once

// The whole-run case table: setwave's texts and the runs that show its behaviour,
// as data every bench reads. tests/whole_runs.table describes the format.
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace cases {

enum class Bench { sim, driver };
enum class User { root, operator_member, outsider };
// terminal: a pseudo-terminal the runner types the input into, then an end of file;
// directory and write-only: descriptors that read(2) refuses.
enum class Stdin { file, pipe, closed, directory, write_only, terminal };

// Something done to an instrument while a case runs.
struct Action {
    enum class Kind { unplug, plug } kind;
    int instrument;
};

struct InstrumentSetup {
    std::string identity;                                     // the bytes of its reply to "*IDN?"
    std::vector<std::pair<std::string, std::string>> replies; // other queries and their replies
    std::vector<std::string> faults;                          // setwave-bench's fault syntax
};

struct Run {
    std::vector<std::string> argv; // argv[0] == "setwave" means the binary under test
    std::optional<Action> at_prompt;
    std::vector<Action> then;
    int status = 0;
    std::string out, err;
};

struct Case {
    std::string name, shows;
    std::set<Bench> benches;
    std::array<InstrumentSetup, 2> instruments;
    Stdin stdin_kind = Stdin::file;
    std::string input;
    bool stdout_closed = false, stdout_broken = false, stderr_closed = false;
    User user = User::root;
    std::vector<Run> runs;
    std::array<std::vector<std::string>, 2> received;
    // How many of each instrument's reads may find nothing pending and time out.
    std::array<unsigned, 2> read_timeouts{};
};

struct Table {
    std::map<std::string, std::string> texts; // every named text, errors included
    std::vector<std::string> error_lines;     // the values of `error` lines
    std::vector<Case> cases;
};

// The word in a run's argv that stands for the binary under test.
inline const std::string setwave_word = "setwave";

// What a stock instrument of the model answers to "*IDN?" as instrument N.
std::string stock_identity(const std::string& model, int instrument);

// Throws std::runtime_error("line N: ...") on the first thing wrong.
Table parse_table(const std::string& text);
Table load_table(const std::string& path);
std::vector<Case> cases_for(const Table& table, Bench bench);

} // namespace cases
