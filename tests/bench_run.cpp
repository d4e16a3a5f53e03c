/*
 * Turns a scenario into one call of the bench program, and what that call leaves behind into a
 * result to check. run_case builds the command line and its shell script, runs them under a
 * watchdog, then reads back the files that the script and the bench wrote in the settings'
 * directory. differences holds the result against the scenario's expectations; record_problems
 * looks in it for lost runs, overlapping opens and new names in /dev. Per-run data travels through
 * that directory alone, so it must start empty: a file left by another case would be read as this
 * one's.
 */
#include "bench_run.h"

#include "bytes.h"
#include "process.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace bench_run {

namespace {

using Case = scenario::Scenario;

// A shell word in single quotes ends at the next quote, so a quote inside is written as close,
// escaped quote, reopen: it's becomes 'it'\''s'. Other characters, $ and newline included, reach
// the program as they are, and an empty word stays an argument, as ''.
std::string single_quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string command_of(const scenario::Run& run, const Settings& s) {
    std::string command;
    for (std::size_t i = 0; i < run.argv.size(); ++i) {
        // Only the first word of a run can stand for the tool; the same word further on is an
        // ordinary argument.
        if (i == 0 && run.argv[0] == scenario::setwave_word) {
            for (const std::string& word : s.setwave) {
                command += single_quoted(word) + " ";
            }
        } else {
            // The space after each word matters: without it a following 2> would join the word,
            // and 'x'2> would pass x2 and redirect standard output instead.
            command += single_quoted(run.argv[i]) + " ";
        }
    }
    return command;
}

// The bench runs one shell script: the runs in order on the bench's standard
// input, each one's outputs, status and the /dev it left in files of its own.
// Streams that are closed or a broken pipe are the bench's own, passed on.
std::string script(const Case& c, const Settings& s) {
    // $1 is the case's directory, which bench_command passes after the script. This listing is
    // made before the first run and is the base for finding stray files later.
    std::string text = "d=$1; ls -A /dev >\"$d/dev-before\"; ";
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
        std::string n = std::to_string(i);
        text += command_of(c.runs[i], s);
        // Without a redirection no out file is made, and read later gives an empty string for it,
        // which is what the run's expected output is compared with.
        if (!c.stdout_closed && !c.stdout_broken) {
            text += ">\"$d/out" + n + "\" ";
        }
        if (!c.stderr_closed) {
            text += "2>\"$d/err" + n + "\" ";
        }
        // The status has to be taken straight after the run, since ls would replace $?. The number
        // in the file names is the run's index from 0, by which collect_runs finds them again.
        text += "; echo $? >\"$d/status" + n + "\"; ls -A /dev >\"$d/dev-after" + n + "\"; ";
    }
    return text;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
}

// Besides building the arguments this writes the identity files, so the case's directory must
// exist by now. Options come first, as the script must not be taken for one of them.
std::vector<std::string> bench_command(const Case& c, const Settings& s) {
    std::vector<std::string> args = {s.bench,         "--timeout",   std::to_string(s.timeout_ms),
                                     "--transcript0", s.dir + "/t0", "--transcript1",
                                     s.dir + "/t1"};
    for (int n = 0; n < 2; ++n) {
        const sim::InstrumentConfig& instrument = c.instruments[static_cast<std::size_t>(n)];
        std::string index = std::to_string(n);
        // In a file: a reply of a mebibyte does not fit on a command line.
        std::string identity = s.dir + "/identity" + index;
        write_file(identity, instrument.identity);
        args.insert(args.end(), {"--identity-file" + index, identity});
        for (const auto& [query, reply] : instrument.replies) {
            // quote gives the reply as a quoted C string; cutting off its first and last character
            // leaves the escaped text. Escaped, a reply can hold a zero byte, which would end a
            // plain argument.
            std::string quoted = sim::quote(reply);
            args.insert(args.end(),
                        {"--reply" + index, query + "=" + quoted.substr(1, quoted.size() - 2)});
        }
        for (const sim::Fault& fault : instrument.faults) {
            args.insert(args.end(), {"--fault" + index, sim::fault_text(fault)});
        }
    }
    // After "--" the bench reads no more options. The second "sh" becomes the script's $0 and the
    // directory its $1.
    args.insert(args.end(), {"--", "sh", "-c", script(c, s), "sh", s.dir});
    return args;
}

testing_support::Input input_of(scenario::Stdin kind) {
    using testing_support::Input;
    // With no default, a compiler's switch warnings can point at a new kind that is missing here.
    // A value outside the enumeration falls through to file.
    switch (kind) {
    case scenario::Stdin::file:
        return Input::file;
    case scenario::Stdin::pipe:
        return Input::pipe;
    case scenario::Stdin::closed:
        return Input::closed;
    case scenario::Stdin::directory:
        return Input::directory;
    case scenario::Stdin::write_only:
        return Input::write_only;
    }
    return Input::file;
}

testing_support::ProcessOptions process_for(const Case& c, const Settings& s) {
    using testing_support::Output;
    testing_support::ProcessOptions process;
    process.argv = bench_command(c, s);
    process.environment = s.bench_environment;
    process.input = c.input;
    process.in = input_of(c.stdin_kind);
    // Closed wins if both flags are set. In either case script adds no redirection, so the runs
    // inherit the stream chosen here.
    process.out = c.stdout_closed   ? Output::closed
                  : c.stdout_broken ? Output::broken_pipe
                                    : Output::captured;
    process.err = c.stderr_closed ? Output::closed : Output::captured;
    // The longest proper run waits out about nine timeouts.
    process.timeout = std::chrono::milliseconds(10 * s.timeout_ms * c.runs.size()) + s.start_up;
    return process;
}

// A file that is missing or cannot be opened reads as empty, not as an error. collect_runs depends
// on this to tell that a run has not ended.
std::string read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void collect_runs(const Case& c, const Settings& s, CaseResult& result) {
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
        std::string n = std::to_string(i);
        std::string status = read(s.dir + "/status" + n);
        // The runs go in order, so after the first one without a status there is nothing to
        // collect. Stopping here, not skipping, keeps result.runs[i] the outcome of c.runs[i].
        if (status.empty()) {
            return;
        }
        RunResult run;
        // The file ends in a newline, at which stoi stops: "7\n" gives 7.
        run.status = std::stoi(status);
        run.out = read(s.dir + "/out" + n);
        run.err = read(s.dir + "/err" + n);
        run.dev_after = read(s.dir + "/dev-after" + n);
        result.runs.push_back(run);
    }
}

std::set<std::string> names(const std::string& listing) {
    std::istringstream lines(listing);
    std::set<std::string> out;
    for (std::string line; std::getline(lines, line);) {
        out.insert(line);
    }
    return out;
}

// Every open is closed before the next one, and the last one is closed too.
bool holds_open(const std::vector<sim::Record>& records) {
    // Open, close, open, close gives false; open, open gives true at the second one; a lone open
    // gives true at the end. Other events are passed over, and no records at all give false.
    bool open = false;
    for (const sim::Record& record : records) {
        bool opens = record.event == sim::Record::Event::open;
        if (opens || record.event == sim::Record::Event::close) {
            // An open while open, or a close while closed.
            if (opens == open) {
                return true;
            }
            open = opens;
        }
    }
    return open;
}

// The records of the transcript in the file; a transcript that is not one
// names its file.
std::vector<sim::Record> records_in(const std::string& path, const std::string& transcript) {
    try {
        return sim::parse_records(transcript);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

void compare(std::vector<std::string>& out, const std::string& what, const std::string& expected,
             const std::string& actual) {
    // The whole strings are compared, but the message shows only their start: two that differ
    // further on can look alike in it.
    if (expected != actual) {
        out.push_back(what + ": expected " + shown(expected) + ", got " + shown(actual));
    }
}

std::string shown_list(const std::vector<std::string>& list) {
    std::string out = "[";
    for (const std::string& item : list) {
        // The opening bracket makes the size 1, so only the first item goes without a comma. An
        // empty item still adds its quotes, and the test holds after it too.
        out += (out.size() > 1 ? ", " : "") + shown(item);
    }
    return out + "]";
}

} // namespace

CaseResult run_case(const Case& c, const Settings& s) {
    auto started = std::chrono::steady_clock::now();
    // process_for writes the identity files before the process starts, so the measured time
    // includes that.
    testing_support::ProcessResult process = testing_support::run_process(process_for(c, s));
    CaseResult result;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.timed_out = process.timed_out;
    result.bench_status = process.status;
    result.bench_err = process.err;
    result.dev_before = read(s.dir + "/dev-before");
    collect_runs(c, s, result);
    for (std::size_t n = 0; n < 2; ++n) {
        std::string path = s.dir + "/t" + std::to_string(n);
        result.transcripts[n] = read(path);
        // A transcript that cannot be parsed throws out of run_case, and the caller gets no result
        // for the case.
        result.records[n] = records_in(path, result.transcripts[n]);
        result.received[n] = sim::messages_of(result.records[n]);
    }
    return result;
}

std::vector<std::string> differences(const Case& c, const CaseResult& result) {
    std::vector<std::string> out;
    // Only runs present in both lists are compared. A run that never ended makes no line here;
    // record_problems reports it.
    for (std::size_t i = 0; i < c.runs.size() && i < result.runs.size(); ++i) {
        const scenario::Run& expected = c.runs[i];
        const RunResult& actual = result.runs[i];
        std::string run = "run " + std::to_string(i + 1) + " (" + expected.argv[0] + ") ";
        if (expected.status != actual.status) {
            out.push_back(run + "status: expected " + std::to_string(expected.status) + ", got " +
                          std::to_string(actual.status));
        }
        compare(out, run + "stdout", expected.out, actual.out);
        compare(out, run + "stderr", expected.err, actual.err);
    }
    for (std::size_t n = 0; n < 2; ++n) {
        // Messages must match in number and order as well as in content.
        if (c.received[n] != result.received[n]) {
            out.push_back("usbtmc" + std::to_string(n) + " received " +
                          shown_list(result.received[n]) + ", expected " +
                          shown_list(c.received[n]));
        }
    }
    return out;
}

RecordProblems record_problems(const Case& c, const CaseResult& result) {
    RecordProblems problems;
    // The script lists /dev before its first run, so an empty listing means it did not get that
    // far. For a scenario without runs this is the only sign, as both counts are 0.
    if (result.runs.size() != c.runs.size() || result.dev_before.empty()) {
        problems.runs_missing = true;
        problems.lines.push_back(
            std::to_string(result.runs.size()) + " of " + std::to_string(c.runs.size()) +
            " runs ended; the bench's status " + std::to_string(result.bench_status) +
            ", its stderr " + shown(result.bench_err));
    }
    for (std::size_t n = 0; n < 2; ++n) {
        if (holds_open(result.records[n])) {
            problems.held_open = true;
            problems.lines.push_back("usbtmc" + std::to_string(n) +
                                     " was held open across an exchange:\n" +
                                     result.transcripts[n]);
        }
    }
    std::set<std::string> before = names(result.dev_before);
    for (std::size_t i = 0; i < result.runs.size(); ++i) {
        // Each run is held against the listing from before the first one, so a file that stays is
        // reported for the run that left it and for those after it. Names that have gone are not
        // reported.
        for (const std::string& name : names(result.runs[i].dev_after)) {
            if (before.count(name) == 0) {
                problems.stray_file = true;
                problems.lines.push_back("run " + std::to_string(i + 1) + " left /dev/" + name);
            }
        }
    }
    return problems;
}

std::string shown(const std::string& bytes) {
    const std::size_t most = 300;
    // Cutting before quoting counts real bytes and never splits an escape: 300 bytes are shown
    // whole, 301 as the first 300 and "... (301 bytes)".
    std::string text = sim::quote(bytes.substr(0, most));
    return bytes.size() > most ? text + "... (" + std::to_string(bytes.size()) + " bytes)" : text;
}

} // namespace bench_run
