/*
 * Turns the result of one run on the simulated bench into a Verdict in two stages. The safety
 * stage creates the Verdict from the soundness comparison and each run's exit status. The property
 * stage then appends to it, checking the first run's status and output streams and the
 * instruments' transcripts against the fault case and the scenarios' texts. Neither stage removes
 * a problem, so one found early stays in the list.
 */
#include "properties.h"

#include "compare.h"
#include "nodes.h"

#include <algorithm>
#include <csignal>

namespace {

bool crashed(const scenario::Scenario& c, int status) {
    // A status of 128 plus n means the end by signal n: 139 is signal 11, a crash. Signals 1 to 64
    // count, so 128 itself and 193 upwards do not.
    bool by_signal = status > 128 && status < 128 + 65;
    return by_signal && !(status == 128 + SIGPIPE && c.stdout_broken);
}

bool begins(const std::string& whole, const std::string& part) {
    // An empty part is refused here, since an empty string would otherwise begin every text.
    return !part.empty() && whole.compare(0, part.size(), part) == 0;
}

const std::string& text(const scenario::Scenarios& scenarios, const std::string& name) {
    auto found = scenarios.texts.find(name);
    if (found == scenarios.texts.end()) {
        // Static, so the reference returned for a missing name stays valid after the call.
        static const std::string none;
        return none;
    }
    return found->second;
}

void check_messages(Verdict& v, const FaultCase& fault_case, const runner::Result& result,
                    const std::string& idn, const std::string& command) {
    for (int n = 0; n < sim::instrument_count; ++n) {
        for (const std::string& message :
             runner::messages(result.transcripts[static_cast<std::size_t>(n)])) {
            bool may_command = n == fault_case.generator && begins(command, message);
            // The message is the part and the expected text the whole, so a message cut short
            // still passes: "ab" is accepted for "abc", "abx" is not.
            if (!begins(idn, message) && !may_command) {
                v.problems.push_back(
                    sim::node_name(n) + " received " + runner::shown(message) +
                    ", not the identification query" +
                    (n == fault_case.generator ? " nor the waveform command" : ""));
            }
        }
    }
}

void check_status(Verdict& v, const FaultCase& fault_case, const runner::Result& result,
                  const std::string& command) {
    const std::vector<std::string> received =
        runner::messages(result.transcripts[static_cast<std::size_t>(fault_case.generator)]);
    bool delivered = std::find(received.begin(), received.end(), command) != received.end();
    int status = result.runs.front().status;
    // Fails both ways: status 0 without the whole command received, and any other status although
    // it was.
    if ((status == 0) != delivered) {
        v.problems.push_back("status " + std::to_string(status) + ", yet the waveform command " +
                             (delivered ? "reached" : "did not reach") + " the generator whole");
    }
}

void check_errors(Verdict& v, const std::string& err, const scenario::Scenarios& scenarios) {
    const std::vector<std::string>& known = scenarios.error_lines;
    for (std::size_t at = 0; at < err.size();) {
        std::size_t end = err.find('\n', at);
        // The newline stays with its line: "a\nb" gives "a\n", then "b". Listed lines must match
        // exactly, newline included.
        std::string line = err.substr(at, end == err.npos ? end : end + 1 - at);
        if (std::find(known.begin(), known.end(), line) == known.end()) {
            v.problems.push_back("standard error has a line the scenarios do not list: " +
                                 runner::shown(line));
        }
        at += line.size();
    }
}

} // namespace

Verdict judge_safety(const scenario::Scenario& c, const runner::Result& result) {
    Verdict v;
    runner::Soundness sound = runner::soundness(c, result);
    v.problems = sound.lines();
    v.new_dev_file = !sound.new_files.empty();
    v.held_open = !sound.held_open.empty();
    for (const runner::RunResult& run : result.runs) {
        // A run that timed out is recorded as hung and, whatever its status, not as crashed too.
        v.hung = v.hung || run.timed_out;
        if (crashed(c, run.status) && !run.timed_out) {
            v.crashed = true;
            v.problems.push_back("crashed: status " + std::to_string(run.status));
        }
    }
    return v;
}

void judge_properties(Verdict& v, const FaultCase& fault_case, const runner::Result& result,
                      const scenario::Scenarios& scenarios) {
    if (result.runs.empty()) {
        return; // judge_safety has said so
    }
    const std::string& idn = text(scenarios, "idn");
    const std::string& set = text(scenarios, "waveform_command");
    const std::string& prompt = text(scenarios, "prompt");
    // With an empty idn every message to the other instrument would be reported, so the gap in the
    // scenarios is named once instead.
    if (idn.empty() || set.empty() || prompt.empty()) {
        v.problems.emplace_back("the scenarios name no idn, waveform_command or prompt text");
        return;
    }
    const std::string command = set + fault_case.word;
    check_status(v, fault_case, result, command);
    check_messages(v, fault_case, result, idn, command);
    check_errors(v, result.runs.front().err, scenarios);
    const std::string& out = result.runs.front().out;
    if (!out.empty() && out != prompt) {
        v.problems.push_back("standard output is more than the prompt once: " + runner::shown(out));
    }
}
