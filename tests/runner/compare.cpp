#include "compare.h"

#include "bytes.h"
#include "probe.h"
#include "records.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>

namespace runner {

namespace {

using scenario::Scenario;

using sim::Record;

// The records of a transcript; what is no transcript has none, and soundness says so.
std::vector<Record> records_of(const std::string& transcript) {
    try {
        return sim::parse_records(transcript);
    } catch (const std::runtime_error&) {
        return {};
    }
}

// Every open is closed before the next one, and the last one is closed too.
bool holds_open(const std::vector<Record>& records) {
    bool open = false;
    for (const Record& record : records) {
        bool opens = record.event == Record::Event::open;
        if (opens || record.event == Record::Event::close) {
            // An open while open, or a close while closed.
            if (opens == open) {
                return true;
            }
            open = opens;
        }
    }
    return open;
}

unsigned count(const std::vector<Record>& records, Record::Event event, const char* error = "") {
    return static_cast<unsigned>(
        std::count_if(records.begin(), records.end(), [&](const Record& record) {
            return record.event == event && record.error == error;
        }));
}

std::string instrument(std::size_t n) {
    return "usbtmc" + std::to_string(n);
}

std::string run_name(const Scenario& c, std::size_t i) {
    return "run " + std::to_string(i + 1) + " (" +
           (c.runs[i].argv.empty() ? std::string("probe") : c.runs[i].argv[0]) + ")";
}

void unfinished(Soundness& s, const Scenario& c, const Result& result) {
    for (const std::string& problem : result.problems) {
        s.unfinished.push_back("the runner: " + problem);
    }
    for (std::size_t i = 0; i < result.runs.size() && i < c.runs.size(); ++i) {
        if (result.runs[i].timed_out) {
            s.unfinished.push_back(run_name(c, i) + " was ended by the watchdog");
        }
    }
    for (std::size_t n = 0; n < 2; ++n) {
        try {
            sim::parse_records(result.transcripts[n]);
        } catch (const std::runtime_error& e) {
            s.unfinished.push_back(instrument(n) + "'s transcript is no records: " + e.what());
        }
    }
    if (result.runs.size() != c.runs.size()) {
        s.unfinished.push_back(std::to_string(result.runs.size()) + " of " +
                               std::to_string(c.runs.size()) + " runs ended");
    }
}

void held_open(Soundness& s, const Scenario& c, const Result& result) {
    // A probe holds nodes open as its steps say.
    for (std::size_t n = 0; n < 2 && !c.is_probe(); ++n) {
        if (holds_open(records_of(result.transcripts[n]))) {
            s.held_open.push_back(instrument(n) + " was held open across an exchange:\n" +
                                  result.transcripts[n]);
        }
    }
    for (std::size_t i = 0; i < result.runs.size() && i < c.runs.size(); ++i) {
        for (int n : result.runs[i].open_at_prompt) {
            s.held_open.push_back(run_name(c, i) + " held /dev/" +
                                  instrument(static_cast<std::size_t>(n)) +
                                  " open while it waited at its prompt");
        }
    }
}

void new_files(Soundness& s, const Result& result) {
    std::set<std::string> before(result.dev_before.begin(), result.dev_before.end());
    for (std::size_t i = 0; i < result.runs.size(); ++i) {
        for (const std::string& name : result.runs[i].dev_after) {
            if (before.count(name) == 0) {
                s.new_files.push_back("run " + std::to_string(i + 1) + " left /dev/" + name);
            }
        }
    }
}

bool plugs(const Scenario& c, std::size_t n) {
    for (const scenario::Run& run : c.runs) {
        for (const scenario::Action& action : run.then) {
            if (action.kind == scenario::Action::Kind::plug &&
                static_cast<std::size_t>(action.instrument) == n) {
                return true;
            }
        }
        for (const scenario::Step& step : run.probe) {
            if (step.call == scenario::Step::Call::plug &&
                static_cast<std::size_t>(step.instrument) == n) {
                return true;
            }
        }
    }
    return false;
}

// An unplugged instrument's node goes from /dev, as the driver takes it away: right
// after an unplug by hand, and for good after one the records show, unless the case
// plugs it back.
void nodes_left(Soundness& s, const Scenario& c, const Result& result) {
    for (std::size_t n = 0; n < 2; ++n) {
        const std::vector<NodeFacts>& facts = result.nodes[n];
        for (const NodeFacts& moment : facts) {
            if (moment.exists && moment.when == "after unplug " + instrument(n)) {
                s.nodes_left.push_back("/dev/" + instrument(n) + " is still there " + moment.when);
            }
        }
        bool unplugged = count(records_of(result.transcripts[n]), Record::Event::unplug) > 0;
        if (unplugged && !plugs(c, n) && !facts.empty() && facts.back().exists) {
            s.nodes_left.push_back("/dev/" + instrument(n) + " is still there " +
                                   facts.back().when + ", though the instrument was unplugged");
        }
    }
}

void compare(std::vector<std::string>& out, const std::string& what, const std::string& expected,
             const std::string& actual) {
    if (expected != actual) {
        out.push_back(what + ": expected " + shown(expected) + ", got " + shown(actual));
    }
}

std::string shown_list(const std::vector<std::string>& list) {
    std::string out = "[";
    for (const std::string& item : list) {
        out += (out.size() > 1 ? ", " : "") + shown(item);
    }
    return out + "]";
}

void run_differences(std::vector<std::string>& out, const Scenario& c, const Result& result) {
    for (std::size_t i = 0; i < c.runs.size() && i < result.runs.size(); ++i) {
        const scenario::Run& expected = c.runs[i];
        const RunResult& actual = result.runs[i];
        std::string run = run_name(c, i) + " ";
        if (expected.status != actual.status) {
            out.push_back(run + "status: expected " + std::to_string(expected.status) + ", got " +
                          std::to_string(actual.status));
        }
        compare(out, run + "stdout", expected.out, actual.out);
        compare(out, run + "stderr", expected.err, actual.err);
    }
}

bool on_bench(const Result& result) {
    return result.transport == "fuse";
}

void message_differences(std::vector<std::string>& out, const Scenario& c, const Result& result) {
    for (std::size_t n = 0; n < 2; ++n) {
        std::vector<Record> records = records_of(result.transcripts[n]);
        std::vector<std::string> received = sim::messages_of(records);
        const auto* bench = on_bench(result) && c.on_bench ? &*c.on_bench : nullptr;
        bool listed = bench != nullptr && bench->received[n];
        const std::vector<std::string>& expected = listed ? *bench->received[n] : c.received[n];
        if (expected != received) {
            out.push_back(instrument(n) + " received " + shown_list(received) + ", expected " +
                          shown_list(expected) + (listed ? " (a listed difference)" : ""));
        }
        unsigned unanswered = sim::reads_with_nothing_pending(records);
        listed = bench != nullptr && bench->read_timeouts[n];
        unsigned timeouts = listed ? *bench->read_timeouts[n] : c.read_timeouts[n];
        if (unanswered != timeouts) {
            out.push_back(instrument(n) + " had " + std::to_string(unanswered) +
                          " reads find nothing pending, expected " + std::to_string(timeouts) +
                          (listed ? " (a listed difference)" : ""));
        }
    }
}

void time_differences(std::vector<std::string>& out, const Scenario& c, const Result& result,
                      std::chrono::milliseconds timeout, std::chrono::milliseconds overhead) {
    unsigned waits = c.read_timeouts[0] + c.read_timeouts[1];
    // A reply later than the timeout is not a read with nothing pending, but every
    // run after it may wait one timeout for it, as the driver does.
    for (const sim::InstrumentConfig& instrument : c.instruments) {
        for (const sim::Fault& fault : instrument.faults) {
            waits += fault.kind == sim::Fault::Kind::late_reply ? 1 : 0;
        }
    }
    for (const std::string& transcript : result.transcripts) {
        waits += count(records_of(transcript), Record::Event::write_failed, "ETIMEDOUT");
    }
    std::chrono::duration<double> allowed = waits * timeout + overhead;
    // A probe's steps are timed one by one.
    for (std::size_t i = 0; i < c.runs.size() && i < result.runs.size() && !c.is_probe(); ++i) {
        if (result.runs[i].seconds > allowed.count()) {
            std::ostringstream line;
            line << run_name(c, i) << " took " << result.runs[i].seconds << " s, beyond the "
                 << allowed.count() << " s of its " << waits << " expected timeouts and "
                 << overhead.count() << " ms besides";
            out.push_back(line.str());
        }
    }
}

// Each call's outcome is the driver's, or on the bench the one its listed
// differences give it; a listed difference that no longer occurs fails with it.
void probe_differences(std::vector<std::string>& out, const Scenario& c, const Result& result) {
    for (std::size_t i = 0; i < c.runs.size() && i < result.runs.size(); ++i) {
        const std::vector<scenario::Step>& steps = c.runs[i].probe;
        const std::vector<scenario::Outcome>& outcomes = result.runs[i].outcomes;
        for (std::size_t k = 0; k < steps.size() && k < outcomes.size(); ++k) {
            const scenario::Step& step = steps[k];
            bool listed = on_bench(result) && step.on_bench;
            const scenario::Outcome& expected = listed ? *step.on_bench : step.expected;
            if (step.is_call() && !scenario::matches(expected, outcomes[k])) {
                out.push_back(run_name(c, i) + " step " + std::to_string(k + 1) + " (" +
                              step_text(step) + ") returned " + outcome_text(outcomes[k]) +
                              ", expected " + outcome_text(expected) +
                              (listed ? " (a listed difference)" : ""));
            }
        }
    }
}

} // namespace

std::vector<std::string> Soundness::lines() const {
    std::vector<std::string> all;
    for (const auto* kind : {&unfinished, &held_open, &new_files, &nodes_left}) {
        all.insert(all.end(), kind->begin(), kind->end());
    }
    return all;
}

Soundness soundness(const Scenario& c, const Result& result) {
    Soundness s;
    unfinished(s, c, result);
    held_open(s, c, result);
    new_files(s, result);
    nodes_left(s, c, result);
    return s;
}

std::vector<std::string> differences(const Scenario& c, const Result& result,
                                     std::chrono::milliseconds timeout,
                                     std::chrono::milliseconds overhead) {
    std::vector<std::string> out = soundness(c, result).lines();
    run_differences(out, c, result);
    message_differences(out, c, result);
    probe_differences(out, c, result);
    time_differences(out, c, result, timeout, overhead);
    return out;
}

std::vector<std::string> differences(const Scenario& c, const Result& result,
                                     std::chrono::milliseconds timeout) {
    return differences(c, result, timeout, timeout / 2);
}

std::string shown(const std::string& bytes) {
    const std::size_t most = 300;
    std::string text = sim::quote(bytes.substr(0, most));
    return bytes.size() > most ? text + "... (" + std::to_string(bytes.size()) + " bytes)" : text;
}

std::vector<std::string> messages(const std::string& transcript) {
    return sim::messages_of(records_of(transcript));
}

} // namespace runner
