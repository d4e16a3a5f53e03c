/*
 * Runs one case of setwave inside the bench and gathers what the run left behind. run_case writes
 * the identity files, builds one argument list in which the bench starts a shell, the shell starts
 * an optional checking tool and the tool starts setwave, and waits under a watchdog. Transcripts,
 * /dev listings and checker reports come back as files in the run's directory, so collect reads
 * them only once the process has ended. Their names are fixed, so two runs must not share a
 * directory.
 */
#include "runner.h"

#include "files.h"
#include "process.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// Lists /dev before and after setwave, from inside the bench, whose /dev is gone
// once it ends.
const char* const listing_script = "d=$1; shift; ls -A /dev >\"$d/dev-before\"; \"$@\"; s=$?; "
                                   "ls -A /dev >\"$d/dev-after\"; exit $s";

// run_case writes this file and command_line names it to the bench, so both must take the path
// from here.
std::string identity_path(const RunSettings& s, int device) {
    return s.dir + "/identity" + std::to_string(device);
}

std::vector<std::string> tool_prefix(const RunSettings& s) {
    if (s.mode == Mode::valgrind) {
        // Every run's valgrind is process 4 of its own namespace: its temporary
        // files, named by process id, must not meet in a shared /tmp.
        return {"env",
                "TMPDIR=" + s.dir,
                "valgrind",
                "--error-exitcode=99",
                "--leak-check=full",
                "--log-file=" + s.dir + "/valgrind.log"};
    }
    // The sanitizers add a dot and the process id to log_path, which is why sanitizer_reports
    // looks for the prefixes "asan." and "ubsan.".
    if (s.mode == Mode::sanitized) {
        return {"env", "ASAN_OPTIONS=log_path=" + s.dir + "/asan:detect_leaks=1",
                "UBSAN_OPTIONS=log_path=" + s.dir + "/ubsan:print_stacktrace=1:halt_on_error=1"};
    }
    return {};
}

std::vector<std::string> command_line(const Case& c, const RunSettings& s) {
    std::vector<std::string> args = {s.bench,         "--timeout",   std::to_string(s.timeout_ms),
                                     "--transcript0", s.dir + "/t0", "--transcript1",
                                     s.dir + "/t1"};
    if (c.swap) {
        args.emplace_back("--swap");
    }
    for (int device = 0; device < 2; ++device) {
        for (std::string& option : bench_options(c.faults[device], device)) {
            args.push_back(std::move(option));
        }
        if (c.identities[device]) {
            args.push_back("--identity-file" + std::to_string(device));
            args.push_back(identity_path(s, device));
        }
    }
    // The last sh only fills the script's $0, so the directory pushed next becomes $1. The script
    // shifts it away and runs what remains, tool and setwave, as "$@".
    for (const char* part : {"--", "sh", "-c", listing_script, "sh"}) {
        args.emplace_back(part);
    }
    args.push_back(s.dir);
    for (std::string& part : tool_prefix(s)) {
        args.push_back(std::move(part));
    }
    args.push_back(s.setwave);
    return args;
}

// The longest proper run waits out about nine timeouts; the rest is room for
// start-up on a loaded machine.
std::chrono::milliseconds watchdog(const RunSettings& s) {
    // With a timeout of 100 ms a plain or sanitized run gets 10 * 100 ms + 20 s = 21 s, and one
    // under valgrind 61 s.
    std::chrono::seconds start_up(s.mode == Mode::valgrind ? 60 : 20);
    return std::chrono::milliseconds(10 * s.timeout_ms) + start_up;
}

std::optional<int> valgrind_errors(const std::string& dir) {
    std::optional<std::string> log = read_file(dir + "/valgrind.log");
    const std::string marker = "ERROR SUMMARY: ";
    // The last summary in the log counts. A log that is missing or has no summary gives none, not
    // 0, so a valgrind that never finished is not taken for one that found nothing.
    std::size_t at = log ? log->rfind(marker) : std::string::npos;
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::atoi(log->c_str() + at + marker.size());
}

// Counts report files, not the errors inside them: asan.12 and ubsan.12 make 2.
int sanitizer_reports(const std::string& dir) {
    int reports = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("asan.", 0) == 0 || name.rfind("ubsan.", 0) == 0) {
            ++reports;
        }
    }
    return reports;
}

void collect(const RunSettings& s, Outcome& outcome) {
    outcome.transcripts[0] = read_file(s.dir + "/t0").value_or("");
    outcome.transcripts[1] = read_file(s.dir + "/t1").value_or("");
    outcome.dev_before = read_file(s.dir + "/dev-before");
    outcome.dev_after = read_file(s.dir + "/dev-after");
    if (s.mode == Mode::valgrind) {
        outcome.findings = valgrind_errors(s.dir);
    } else if (s.mode == Mode::sanitized) {
        outcome.findings = sanitizer_reports(s.dir);
    } else {
        // Plain mode has no checker, so it reports 0; none would make judge complain of a missing
        // report.
        outcome.findings = 0;
    }
}

} // namespace

Outcome run_case(const Case& c, const RunSettings& s) {
    Outcome outcome;
    for (int device = 0; device < 2; ++device) {
        // On a failed write the outcome keeps its defaults, status -1 with no listings and no
        // findings, which judge reports as problems.
        if (c.identities[device] && !write_file(identity_path(s, device), *c.identities[device])) {
            return outcome;
        }
    }
    testing_support::ProcessOptions process;
    process.argv = command_line(c, s);
    // The bench's own leaks are not setwave's: a sanitized bench is told to keep
    // quiet about them, and setwave gets its own settings from the command line.
    process.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    // A case without input gets a closed standard input, while one whose input is empty still gets
    // a file to read.
    process.in = c.input ? testing_support::Input::file : testing_support::Input::closed;
    process.input = c.input.value_or("");
    process.out = c.out == Output::closed        ? testing_support::Output::closed
                  : c.out == Output::broken_pipe ? testing_support::Output::broken_pipe
                                                 : testing_support::Output::captured;
    process.err =
        c.err_closed ? testing_support::Output::closed : testing_support::Output::captured;
    process.timeout = watchdog(s);
    auto started = std::chrono::steady_clock::now();
    testing_support::ProcessResult result = testing_support::run_process(process);
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    outcome.status = result.status;
    outcome.hung = result.timed_out;
    outcome.out = result.out;
    outcome.err = result.err;
    collect(s, outcome);
    return outcome;
}
