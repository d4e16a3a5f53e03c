#include "compare.h"

#include "bytes.h"
#include "nodes.h"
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
    // Events other than open and close are passed over. The sequence open, close, open never trips
    // the check in the loop but ends with open true, so it still counts as held; a close that
    // comes first trips it at once.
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

// The error must match exactly, so the default "" counts only the records without an error, and
// "ETIMEDOUT" only those that failed that way.
unsigned count(const std::vector<Record>& records, Record::Event event, const char* error = "") {
    return static_cast<unsigned>(
        std::count_if(records.begin(), records.end(), [&](const Record& record) {
            return record.event == event && record.error == error;
        }));
}

std::string instrument(std::size_t n) {
    return sim::node_name(static_cast<int>(n));
}

std::string run_name(const Scenario& c, std::size_t i) {
    // Runs are counted from 1 in messages. i must be a valid index into c.runs, and the run needs
    // at least one word, which is why callers bound their loops by both sizes.
    return "run " + std::to_string(i + 1) + " (" + c.runs[i].argv[0] + ")";
}

void unfinished(Soundness& s, const Scenario& c, const Result& result) {
    record_problems(s.unfinished, result);
    // The two lists can differ in length when runs are missing, so only the pairs that exist are
    // looked at. The difference itself is reported after the loop.
    for (std::size_t i = 0; i < result.runs.size() && i < c.runs.size(); ++i) {
        if (result.runs[i].timed_out) {
            s.unfinished.push_back(run_name(c, i) + " was ended by the watchdog");
        }
    }
    if (result.runs.size() != c.runs.size()) {
        s.unfinished.push_back(std::to_string(result.runs.size()) + " of " +
                               std::to_string(c.runs.size()) + " runs ended");
    }
}

void held_open(Soundness& s, const Scenario& c, const Result& result) {
    // There are two signs of holding on: the order of opens and closes in a transcript, and the
    // instruments found open while a run sat at its prompt. The second can show up even where the
    // transcript is balanced.
    for (std::size_t n = 0; n < sim::instrument_count; ++n) {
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

std::array<bool, sim::instrument_count> plugged_back(const Scenario& c) {
    // True for an instrument that any run plugs in, whatever the order of its actions. nodes_left
    // uses this to accept a node that is there at the end.
    std::array<bool, sim::instrument_count> plugged{};
    for (const scenario::Run& run : c.runs) {
        for (const scenario::Action& action : run.then) {
            if (action.kind == scenario::Action::Kind::plug) {
                plugged[static_cast<std::size_t>(action.instrument)] = true;
            }
        }
    }
    return plugged;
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
        // The opening bracket is one character, so a size above 1 means that an item is already in
        // and a comma is due.
        out += (out.size() > 1 ? ", " : "") + shown(item);
    }
    return out + "]";
}

void run_mismatches(std::vector<std::string>& out, const Scenario& c, const Result& result) {
    // Runs without a result are left out here, because soundness has already reported that some
    // are missing.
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

void time_mismatches(std::vector<std::string>& out, const Scenario& c, const Result& result,
                     std::chrono::milliseconds timeout, std::chrono::milliseconds overhead) {
    unsigned waits = c.read_timeouts[0] + c.read_timeouts[1];
    // A reply that went out late (a late-reply fault's, or one that takes time) is not
    // a read with nothing pending, but every run after it may wait one timeout for
    // it, as the driver does.
    for (const std::string& transcript : result.transcripts) {
        std::vector<Record> records = records_of(transcript);
        waits += count(records, Record::Event::write_failed, "ETIMEDOUT");
        waits += static_cast<unsigned>(
            std::count_if(records.begin(), records.end(), [](const Record& record) {
                return record.event == Record::Event::read && record.late != 0;
            }));
    }
    std::chrono::duration<double> allowed = waits * timeout + overhead;
    for (std::size_t i = 0; i < c.runs.size() && i < result.runs.size(); ++i) {
        if (result.runs[i].seconds > allowed.count()) {
            std::ostringstream line;
            line << run_name(c, i) << " took " << result.runs[i].seconds << " s, beyond the "
                 << allowed.count() << " s of its " << waits << " expected timeouts and "
                 << overhead.count() << " ms besides";
            out.push_back(line.str());
        }
    }
}

} // namespace

std::vector<std::string> Soundness::lines() const {
    std::vector<std::string> all;
    // The order here is the order of the report: unfinished runs come first, as they can be the
    // cause of what follows.
    for (const auto* kind : {&unfinished, &held_open, &new_files, &nodes_left}) {
        all.insert(all.end(), kind->begin(), kind->end());
    }
    return all;
}

Soundness soundness(const Scenario& c, const Result& result) {
    Soundness s;
    unfinished(s, c, result);
    held_open(s, c, result);
    new_files(s.new_files, result);
    nodes_left(s.nodes_left, result, plugged_back(c));
    return s;
}

std::vector<std::string> mismatches(const Scenario& c, const Result& result,
                                    std::chrono::milliseconds timeout,
                                    std::chrono::milliseconds overhead) {
    // Soundness comes first, so a crash or a broken transcript is read before the differences it
    // leads to.
    std::vector<std::string> out = soundness(c, result).lines();
    run_mismatches(out, c, result);
    std::array<Expected, sim::instrument_count> expected;
    for (std::size_t n = 0; n < sim::instrument_count; ++n) {
        expected[n].received = c.received[n];
        expected[n].read_timeouts = c.read_timeouts[n];
    }
    message_mismatches(out, result, expected);
    time_mismatches(out, c, result, timeout, overhead);
    return out;
}

std::vector<std::string> mismatches(const Scenario& c, const Result& result,
                                    std::chrono::milliseconds timeout) {
    // Half a timeout is the default overhead, in whole milliseconds: 100 gives 50. A run that
    // waits one timeout more than expected therefore goes over the limit.
    return mismatches(c, result, timeout, timeout / 2);
}

void record_problems(std::vector<std::string>& out, const Result& result) {
    for (const std::string& problem : result.problems) {
        out.push_back("the runner: " + problem);
    }
    for (std::size_t n = 0; n < sim::instrument_count; ++n) {
        try {
            // The records are thrown away: only the exception matters. Without this check a broken
            // transcript would look like that of an instrument nobody used.
            sim::parse_records(result.transcripts[n]);
        } catch (const std::runtime_error& e) {
            out.push_back(instrument(n) + "'s transcript is no records: " + e.what());
        }
    }
}

void new_files(std::vector<std::string>& out, const Result& result) {
    // Every run is compared with the state before the first one, so a file that run 1 leaves and
    // nobody removes is reported for run 2 as well.
    std::set<std::string> before(result.dev_before.begin(), result.dev_before.end());
    for (std::size_t i = 0; i < result.runs.size(); ++i) {
        for (const std::string& name : result.runs[i].dev_after) {
            if (before.count(name) == 0) {
                out.push_back("run " + std::to_string(i + 1) + " left /dev/" + name);
            }
        }
    }
}

void nodes_left(std::vector<std::string>& out, const Result& result,
                const std::array<bool, sim::instrument_count>& plugged_back) {
    for (std::size_t n = 0; n < sim::instrument_count; ++n) {
        const std::vector<NodeFacts>& facts = result.nodes[n];
        for (const NodeFacts& moment : facts) {
            // The text must agree letter for letter with the label stored when the facts were
            // gathered, or the check finds nothing. It holds even for an instrument that is
            // plugged in again later.
            if (moment.exists && moment.when == "after unplug " + instrument(n)) {
                out.push_back("/dev/" + instrument(n) + " is still there " + moment.when);
            }
        }
        bool unplugged = count(records_of(result.transcripts[n]), Record::Event::unplug) > 0;
        // This looks at the last moment only, and only where the transcript shows an unplug that
        // no plug action makes good. The test for empty has to come before back().
        if (unplugged && !plugged_back[n] && !facts.empty() && facts.back().exists) {
            out.push_back("/dev/" + instrument(n) + " is still there " + facts.back().when +
                          ", though the instrument was unplugged");
        }
    }
}

void message_mismatches(std::vector<std::string>& out, const Result& result,
                        const std::array<Expected, sim::instrument_count>& expected) {
    for (std::size_t n = 0; n < sim::instrument_count; ++n) {
        std::vector<Record> records = records_of(result.transcripts[n]);
        std::vector<std::string> received = sim::messages_of(records);
        const Expected& e = expected[n];
        // The order of the messages counts, not just their content. A listed difference is still
        // reported; the flag only adds a remark to the text.
        if (e.received != received) {
            out.push_back(instrument(n) + " received " + shown_list(received) + ", expected " +
                          shown_list(e.received) +
                          (e.received_listed ? " (a listed difference)" : ""));
        }
        unsigned unanswered = sim::reads_with_nothing_pending(records);
        if (unanswered != e.read_timeouts) {
            out.push_back(instrument(n) + " had " + std::to_string(unanswered) +
                          " reads find nothing pending, expected " +
                          std::to_string(e.read_timeouts) +
                          (e.timeouts_listed ? " (a listed difference)" : ""));
        }
    }
}

std::string shown(const std::string& bytes) {
    const std::size_t most = 300;
    // The cut is made before quoting, so the text can be longer than 300 characters once bytes are
    // escaped. A string of 301 bytes shows the first 300 and then "... (301 bytes)".
    std::string text = sim::quote(bytes.substr(0, most));
    return bytes.size() > most ? text + "... (" + std::to_string(bytes.size()) + " bytes)" : text;
}

std::vector<std::string> messages(const std::string& transcript) {
    // A transcript that cannot be parsed gives an empty list here, the same as one without
    // messages.
    return sim::messages_of(records_of(transcript));
}

} // namespace runner
