// fault-matrix: runs the real setwave on the simulated bench under every fault of
// its exchanges, odd replies and odd standard streams, checks each run against
// what it should do, and prints the figures.
#include "case.h"
#include "figures.h"
#include "runner.h"
#include "verdict.h"

#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    std::string bench;
    std::vector<std::pair<Mode, std::string>> builds; // setwave to run, and how
    int timeout_ms = 100;
    // hardware_concurrency may return 0 when the count is unknown, so the max keeps the default at
    // two workers or more; 8 hardware threads give 16.
    unsigned jobs = 2 * std::max(1u, std::thread::hardware_concurrency());
};

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "fault-matrix: " << problem
              << "\nUsage: fault-matrix --bench SETWAVE-BENCH [--plain SETWAVE] [--valgrind "
                 "SETWAVE]\n       [--sanitized SETWAVE] [--timeout MS] [--jobs N]\n";
    std::exit(2);
}

// Takes one to six decimal digits, so stoi can neither throw nor overflow. "007" gives 7 and "0"
// passes, while "-5" and "1e3" end the program through usage.
int number(const std::string& text) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != text.npos) {
        usage("not a number: " + text);
    }
    return std::stoi(text);
}

// Walks the arguments in pairs of name and value, so a name left over at the end is refused. A
// repeated --bench, --timeout or --jobs replaces the earlier value, while each build option adds
// one more setwave to run.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i += 2) {
        std::string name = argv[i];
        if (i + 1 == argc) {
            usage(name + " needs a value");
        }
        std::string value = argv[i + 1];
        if (name == "--bench") {
            o.bench = value;
        } else if (name == "--plain" || name == "--valgrind" || name == "--sanitized") {
            Mode mode = name == "--plain"      ? Mode::plain
                        : name == "--valgrind" ? Mode::valgrind
                                               : Mode::sanitized;
            o.builds.emplace_back(mode, value);
        } else if (name == "--timeout") {
            o.timeout_ms = number(value);
        } else if (name == "--jobs") {
            // Zero is raised to 1, since without a worker run_all would return results that were
            // never filled in.
            o.jobs = static_cast<unsigned>(std::max(1, number(value)));
        } else {
            usage("unknown option " + name);
        }
    }
    if (o.bench.empty() || o.builds.empty()) {
        usage("needs the bench and at least one setwave");
    }
    return o;
}

const char* mode_name(Mode mode) {
    switch (mode) {
    case Mode::plain:
        return "plain";
    case Mode::valgrind:
        return "valgrind";
    case Mode::sanitized:
        return "sanitized";
    }
    return "";
}

// An empty TMPDIR counts as unset. mkdtemp writes the chosen name over the X's in place, so the
// pattern returned is the real path.
std::string make_base_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fault-matrix.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "fault-matrix: cannot make a directory at " << pattern << "\n";
        std::exit(2);
    }
    return pattern;
}

// Holds pointers into the case list and into Options::builds; both must outlive the jobs and stay
// unmodified, as must the cases for the results made from them.
struct Job {
    const Case* c;
    Mode mode;
    const std::string* setwave;
    std::string dir;
};

std::vector<Job> plan(const std::vector<Case>& cases, const Options& o, const std::string& base) {
    std::vector<Job> jobs;
    for (const auto& [mode, setwave] : o.builds) {
        for (const Case& c : cases) {
            // The running index keeps directories apart even when one mode is given twice: 3 cases
            // under plain and then valgrind give 0-plain to 2-plain and 3-valgrind to 5-valgrind.
            std::string dir = base + "/" + std::to_string(jobs.size()) + "-" + mode_name(mode);
            jobs.push_back({&c, mode, &setwave, dir});
        }
    }
    return jobs;
}

std::vector<Result> run_all(const std::vector<Job>& jobs, const Options& o) {
    // Sized up front so that each worker writes only its own slot, with no lock and no
    // reallocation. Results thus keep the order of the jobs, whichever run ends first.
    std::vector<Result> results(jobs.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        // The atomic increment hands out each index once, and a worker stops at its first index
        // past the end. With 3 jobs and 2 workers, next finishes at 5.
        for (std::size_t i; (i = next++) < jobs.size();) {
            const Job& job = jobs[i];
            std::filesystem::create_directory(job.dir);
            Outcome outcome =
                run_case(*job.c, {o.bench, *job.setwave, job.mode, o.timeout_ms, job.dir});
            results[i] = {job.c, job.mode, judge(*job.c, outcome), outcome.seconds};
        }
    };
    std::vector<std::thread> workers;
    for (unsigned n = 0; n < o.jobs; ++n) {
        workers.emplace_back(worker);
    }
    for (std::thread& t : workers) {
        t.join();
    }
    return results;
}

// Relies on results[i] belonging to jobs[i] to name the directory. A run fails exactly when its
// verdict lists a problem.
bool report_failures(const std::vector<Job>& jobs, const std::vector<Result>& results) {
    bool any = false;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        if (r.verdict.problems.empty()) {
            continue;
        }
        any = true;
        std::cout << "FAIL [" << mode_name(r.mode) << "] " << r.c->kind << ": " << r.c->shows
                  << "\n";
        for (const std::string& problem : r.verdict.problems) {
            std::cout << "    " << problem << "\n";
        }
        std::cout << "    files: " << jobs[i].dir << "\n";
    }
    return any;
}

} // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    std::vector<Case> cases = all_cases();
    std::string base = make_base_dir();
    std::vector<Job> jobs = plan(cases, o, base);
    std::vector<Result> results = run_all(jobs, o);
    bool failed = report_failures(jobs, results);
    std::set<Mode> modes;
    for (const auto& build : o.builds) {
        // Two builds of the same mode collapse into one entry here, as the figures have one column
        // per checker.
        modes.insert(build.first);
    }
    print_figures(results, modes, std::cout);
    // Returning here skips the removal below, so one failure keeps the directories of the passed
    // runs too. Status 1 means failed runs; 2 is used for bad usage or a missing base directory.
    if (failed) {
        std::cout << "the failed runs' files are kept in " << base << "\n";
        return 1;
    }
    std::filesystem::remove_all(base);
    return 0;
}
