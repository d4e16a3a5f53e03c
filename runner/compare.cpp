/*
 * Holds the result of a case's runs against what the case expects and returns the differences as
 * lines of text. soundness gathers what is wrong whatever the case expects: unfinished runs,
 * instruments held open and new files in /dev. differences puts those lines first, then compares
 * status, streams and received messages, and last the time each run took. It works on transcripts
 * and listings already gathered and keeps no state between calls.
 */
#include "compare.h"

#include "bytes.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace runner {

namespace {

using cases::Case;

// An empty transcript gives no lines, and a last line without its newline still counts.
std::vector<std::string> transcript_lines(const std::string& transcript) {
    std::istringstream lines(transcript);
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) {
        out.push_back(line);
    }
    return out;
}

// Every open is closed before the next one, and the last one is closed too.
bool holds_open(const std::string& transcript) {
    bool open = false;
    for (const std::string& line : transcript_lines(transcript)) {
        bool opens = line.rfind("open ", 0) == 0;
        // A close without an open also returns true, as the transcript then breaks the pairing.
        if ((opens && open) || (line == "close" && !open)) {
            return true;
        }
        open = opens || (open && line != "close");
    }
    return open;
}

// The writes that waited out the timeout before they failed.
unsigned timed_out_writes(const std::string& transcript) {
    std::vector<std::string> lines = transcript_lines(transcript);
    return static_cast<unsigned>(std::count_if(lines.begin(), lines.end(), [](const auto& line) {
        // The prefix must match how a transcript spells the failure; time_differences grants one
        // more timeout for each such line.
        return line.rfind("write failed (ETIMEDOUT)", 0) == 0;
    }));
}

std::string instrument(std::size_t n) {
    return "usbtmc" + std::to_string(n);
}

// Runs are counted from 1 for the reader, so index 0 gives "run 1 (...)". The run's argv must not
// be empty, as its first word is the name in brackets.
std::string run_name(const Case& c, std::size_t i) {
    return "run " + std::to_string(i + 1) + " (" + c.runs[i].argv[0] + ")";
}

void unfinished(Soundness& s, const Case& c, const Result& result) {
    for (const std::string& problem : result.problems) {
        s.unfinished.push_back("the runner: " + problem);
    }
    // The result may hold fewer runs than the case, so the loop stops at the shorter list; the
    // difference in number gets a line of its own below.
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

// Finds held instruments in two ways: from the pairing of open and close in each transcript, and
// from the instruments seen open while a run waited at its prompt.
void held_open(Soundness& s, const Case& c, const Result& result) {
    for (std::size_t n = 0; n < 2; ++n) {
        if (holds_open(result.transcripts[n])) {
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
    // One listing from before the runs serves them all, so a file left by run 1 and still there
    // after run 2 is reported for both. A name that disappeared is not reported.
    std::set<std::string> before(result.dev_before.begin(), result.dev_before.end());
    for (std::size_t i = 0; i < result.runs.size(); ++i) {
        for (const std::string& name : result.runs[i].dev_after) {
            if (before.count(name) == 0) {
                s.new_files.push_back("run " + std::to_string(i + 1) + " left /dev/" + name);
            }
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
        // The size passes 1 once an item follows the bracket, so the first item gets no comma: two
        // items read [A, B].
        out += (out.size() > 1 ? ", " : "") + shown(item);
    }
    return out + "]";
}

void run_differences(std::vector<std::string>& out, const Case& c, const Result& result) {
    for (std::size_t i = 0; i < c.runs.size() && i < result.runs.size(); ++i) {
        const cases::Run& expected = c.runs[i];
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

void message_differences(std::vector<std::string>& out, const Case& c, const Result& result) {
    for (std::size_t n = 0; n < 2; ++n) {
        std::vector<std::string> received = messages(result.transcripts[n]);
        // Order and number matter as well as the texts: a message sent twice differs from one sent
        // once.
        if (c.received[n] != received) {
            out.push_back(instrument(n) + " received " + shown_list(received) + ", expected " +
                          shown_list(c.received[n]));
        }
    }
}

void time_differences(std::vector<std::string>& out, const Case& c, const Result& result,
                      std::chrono::milliseconds timeout, std::chrono::milliseconds overhead) {
    // The budget covers the whole case and is granted to each run in full. With one read timeout,
    // one timed-out write, a timeout of 100 ms and an overhead of 50 ms, each run may take 2 * 100
    // + 50 ms = 0.25 s.
    unsigned waits = c.read_timeouts[0] + c.read_timeouts[1];
    for (const std::string& transcript : result.transcripts) {
        waits += timed_out_writes(transcript);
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
    // The order here is the order of the report, with unfinished runs first because they often
    // explain the lines that follow.
    for (const auto* kind : {&unfinished, &held_open, &new_files, &nodes_left}) {
        all.insert(all.end(), kind->begin(), kind->end());
    }
    return all;
}

Soundness soundness(const Case& c, const Result& result) {
    Soundness s;
    unfinished(s, c, result);
    held_open(s, c, result);
    new_files(s, result);
    return s;
}

std::vector<std::string> differences(const Case& c, const Result& result,
                                     std::chrono::milliseconds timeout,
                                     std::chrono::milliseconds overhead) {
    std::vector<std::string> out = soundness(c, result).lines();
    run_differences(out, c, result);
    message_differences(out, c, result);
    time_differences(out, c, result, timeout, overhead);
    return out;
}

std::vector<std::string> differences(const Case& c, const Result& result,
                                     std::chrono::milliseconds timeout) {
    // Without a given overhead a run may take half a timeout more: 50 ms for a timeout of 100 ms.
    // One timeout too many therefore goes beyond the limit.
    return differences(c, result, timeout, timeout / 2);
}

std::string shown(const std::string& bytes) {
    const std::size_t most = 300;
    // Cut before quoting, so an escape is never split in the middle.
    std::string text = sim::quote(bytes.substr(0, most));
    return bytes.size() > most ? text + "... (" + std::to_string(bytes.size()) + " bytes)" : text;
}

std::vector<std::string> messages(const std::string& transcript) {
    std::vector<std::string> out;
    const std::string head = "message \"";
    for (const std::string& line : transcript_lines(transcript)) {
        // Opens, closes and other lines of the transcript are no messages.
        if (line.rfind(head, 0) != 0) {
            continue;
        }
        std::size_t end = head.size();
        while (end < line.size() && line[end] != '"') {
            // A backslash takes the character after it along, so an escaped quote does not end the
            // text: in message "a\"b" the scan stops at the third quote.
            end += line[end] == '\\' ? 2 : 1;
        }
        // A text that does not unescape is kept as its whole line, so it shows up as a difference
        // and is not lost.
        out.push_back(sim::unescape(line.substr(head.size(), end - head.size())).value_or(line));
    }
    return out;
}

} // namespace runner
