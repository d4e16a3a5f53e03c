/*
 * Judges one run by holding its outcome against what expect works out for the same case.
 * check_safety raises the troubles that do not depend on the expected texts, such as a hang or
 * files left in /dev, and judge then compares status, streams and transcripts exactly. Each
 * mismatch adds a line to the verdict's problems and none ends the checking, so one run can report
 * several.
 */
#include "verdict.h"

#include "bytes.h"
#include "oracle.h"

#include <set>
#include <sstream>

namespace {

// A shell reports death by signal N as 128 + N; SIGPIPE is 13, so this is 141.
constexpr int sigpipe_status = 128 + 13;

std::string shown(const std::string& bytes) {
    // The limit counts raw bytes before quoting: 401 bytes show the first 400 and then "... (401
    // bytes)".
    const std::size_t most = 400;
    std::string text = sim::quote(bytes.substr(0, most));
    return bytes.size() > most ? text + "... (" + std::to_string(bytes.size()) + " bytes)" : text;
}

void compare(Verdict& v, const std::string& what, const std::string& expected,
             const std::string& actual) {
    if (expected != actual) {
        v.problems.push_back(what + ": expected " + shown(expected) + ", got " + shown(actual));
    }
}

// Every open is closed before the next one, and the last one is closed too.
bool holds_open(const std::string& transcript) {
    std::istringstream lines(transcript);
    bool open = false;
    for (std::string line; std::getline(lines, line);) {
        bool opens = line.rfind("open ", 0) == 0;
        // A close with no open before it counts as trouble too, since the transcript is then out
        // of step.
        if ((opens && open) || (line == "close" && !open)) {
            return true;
        }
        open = opens || (open && line != "close");
    }
    return open;
}

std::set<std::string> names(const std::string& listing) {
    std::istringstream lines(listing);
    std::set<std::string> out;
    for (std::string line; std::getline(lines, line);) {
        out.insert(line);
    }
    return out;
}

// Whether /dev gained anything while setwave ran; an unplugged node may go.
bool left_files(const Outcome& outcome) {
    // Without both listings nothing proves /dev unchanged, so a missing one counts as files left.
    if (!outcome.dev_before || !outcome.dev_after) {
        return true;
    }
    std::set<std::string> before = names(*outcome.dev_before);
    for (const std::string& name : names(*outcome.dev_after)) {
        if (before.count(name) == 0) {
            return true;
        }
    }
    return false;
}

void check_safety(Verdict& v, const Outcome& outcome, int expected_status) {
    v.hung = outcome.hung;
    // Statuses 129 to 192 stand for signals 1 to 64. A hung run is not also called crashed, and
    // death by SIGPIPE passes where the case expects it.
    v.crashed = !outcome.hung && outcome.status > 128 && outcome.status < 128 + 65 &&
                !(outcome.status == sigpipe_status && expected_status == sigpipe_status);
    v.stray_files = left_files(outcome);
    v.held_open = holds_open(outcome.transcripts[0]) || holds_open(outcome.transcripts[1]);
    // A missing report counts as 0 here, but the flags below raise it as a problem of its own.
    v.findings = outcome.findings.value_or(0);
    const std::pair<bool, const char*> flags[] = {
        {v.hung, "hung: the watchdog ended it"},
        {v.crashed, "crashed"},
        {v.stray_files, "/dev changed, or its listing is missing"},
        {v.held_open, "a device file was held open across an exchange"},
        {!outcome.findings, "the memory checker's report is missing"},
        {v.findings > 0, "memory checker findings (see its log)"},
    };
    for (const auto& [raised, problem] : flags) {
        if (raised) {
            v.problems.emplace_back(problem);
        }
    }
}

} // namespace

Verdict judge(const Case& c, const Outcome& outcome) {
    Expected expected = expect(c);
    Verdict v;
    check_safety(v, outcome, expected.status);
    if (outcome.status != expected.status) {
        v.problems.push_back("exit status: expected " + std::to_string(expected.status) + ", got " +
                             std::to_string(outcome.status));
    }
    compare(v, "standard output", expected.out, outcome.out);
    compare(v, "standard error", expected.err, outcome.err);
    compare(v, "usbtmc0 transcript", expected.transcripts[0], outcome.transcripts[0]);
    compare(v, "usbtmc1 transcript", expected.transcripts[1], outcome.transcripts[1]);
    return v;
}
