/*
 * Sums the results into one row per fault kind and a row over all of them, then prints them as a
 * fixed-width table. Each result is added both to its kind's row and to the total, so the two stay
 * in step. The modes passed in decide only whether a checker's column shows a number or a dash.
 */
#include "figures.h"

#include <algorithm>
#include <iomanip>
#include <map>
#include <string>

namespace {

struct Row {
    // Keyed by address, so a case run in three modes counts as one case and three runs; results
    // must point into one shared list of cases.
    std::set<const Case*> cases;
    int runs = 0;
    int passed = 0;
    int crashes = 0;
    int hangs = 0;
    int stray = 0;
    int held_open = 0;
    int sanitizer = 0;
    int valgrind = 0;

    void add(const Result& r) {
        const Verdict& v = r.verdict;
        cases.insert(r.c);
        ++runs;
        passed += v.problems.empty();
        crashes += v.crashed;
        hangs += v.hung;
        stray += v.stray_files;
        held_open += v.held_open;
        // Findings go to the column of the checker that ran; those of a plain run are not counted
        // here.
        if (r.mode == Mode::sanitized) {
            sanitizer += v.findings;
        } else if (r.mode == Mode::valgrind) {
            valgrind += v.findings;
        }
    }
};

void print_row(std::ostream& out, const std::string& name, const Row& row,
               const std::set<Mode>& modes) {
    // A dash keeps a checker that never ran apart from one that ran and found nothing.
    auto cell = [&](int value, bool measured) {
        out << std::setw(10) << (measured ? std::to_string(value) : std::string("-"));
    };
    // setw applies to the next item only, but left and right stick, so right is restored for the
    // number cells.
    out << std::left << std::setw(15) << name << std::right;
    for (int value : {static_cast<int>(row.cases.size()), row.runs, row.passed, row.crashes,
                      row.hangs, row.stray, row.held_open}) {
        cell(value, true);
    }
    cell(row.sanitizer, modes.count(Mode::sanitized) != 0);
    cell(row.valgrind, modes.count(Mode::valgrind) != 0);
    out << "\n";
}

} // namespace

void print_figures(const std::vector<Result>& results, const std::set<Mode>& modes,
                   std::ostream& out) {
    std::map<std::string, Row> rows;
    Row total;
    double slowest = 0;
    double seconds = 0;
    for (const Result& r : results) {
        rows[r.c->kind].add(r);
        total.add(r);
        slowest = std::max(slowest, r.seconds);
        // Adds up the runs' own times, so with parallel workers the sum can exceed the time that
        // passed: ten runs of 2 s give 20.00 s.
        seconds += r.seconds;
    }
    out << std::left << std::setw(15) << "kind" << std::right;
    for (const char* heading : {"cases", "runs", "passed", "crashes", "hangs", "stray", "held",
                                "sanitizer", "valgrind"}) {
        out << std::setw(10) << heading;
    }
    out << "\n";
    for (const auto& [kind, row] : rows) {
        print_row(out, kind, row, modes);
    }
    print_row(out, "all", total, modes);
    out << "stray: runs after which /dev held a new file; held: runs that kept a device file\n"
           "open across an exchange; sanitizer, valgrind: findings reported (- not run)\n";
    out << std::fixed << std::setprecision(2) << "run time: " << seconds << " s in all, slowest "
        << slowest << " s\n";
    out << total.passed << " passed, " << total.runs - total.passed << " failed\n";
}
