// The scenarios' comparator on small results made by hand: each row changes a result that
// matches its case in one way, and names the lines the comparator must give.
#include "compare.h"
#include "records.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using std::chrono::milliseconds;

// Every time bound in the rows builds on this: 100 ms for each timeout allowed, plus the default
// overhead, which comes to 50 ms here. With none expected, 0.11 s is too slow.
const milliseconds timeout{100};

using Event = sim::Record::Event;

// Nothing is put between the records, so each line's end has to come from record_line itself.
std::string records(const std::vector<sim::Record>& list) {
    std::string text;
    for (const sim::Record& record : list) {
        text += sim::record_line(record);
    }
    return text;
}

const sim::Record open_write{Event::open, "write-only"};
const sim::Record open_read{Event::open, "read-only"};
const sim::Record close_it{Event::close};
const sim::Record query{Event::message, "", false, "*IDN?"};
// The fields go by position, so this and the records written out in the rows depend on the member
// order of sim::Record.
const sim::Record timed_out{
    Event::read, "", false, "", 0, "ETIMEDOUT", sim::Record::Answer::nothing_pending};

// The query and the reply each get their own open and close, so the node is not held across the
// exchange. No read is recorded as timed out, which fits a case expecting none.
const std::string exchange = records({open_write, query, close_it, open_read, close_it});

// What is not set here keeps its default, and base_result relies on that: status 0, empty stderr
// and no read timeouts expected.
scenario::Scenario base_case() {
    scenario::Scenario c;
    c.name = "base";
    scenario::Run run;
    run.argv = {"setwave"};
    run.out = "prompt\n";
    c.runs = {run};
    c.received = {std::vector<std::string>{"*IDN?"}, std::vector<std::string>{"*IDN?"}};
    return c;
}

// Must give no mismatch against base_case, or every row would show extra lines. The run's 0.01 s
// is well within 50 ms, and the node facts stay empty for the rows that need them.
runner::Result base_result() {
    runner::Result result;
    result.case_name = "base";
    result.transport = scenario::Transport::fuse;
    result.dev_before = {"null", "usbtmc0", "usbtmc1"};
    runner::RunResult run;
    run.status = 0;
    run.out = "prompt\n";
    run.seconds = 0.01;
    run.dev_after = result.dev_before;
    result.runs = {run};
    result.transcripts = {exchange, exchange};
    return result;
}

// The change may alter the case as well as the result. The lines are compared in order, so a row
// with two breaches lists them as the comparator gives them.
struct Row {
    const char* name;
    std::function<void(scenario::Scenario&, runner::Result&)> change;
    std::vector<std::string> lines;
};

const Row rows[] = {
    {"matching", [](scenario::Scenario&, runner::Result&) {}, {}},
    {"status",
     [](scenario::Scenario&, runner::Result& r) { r.runs[0].status = 1; },
     {"run 1 (setwave) status: expected 0, got 1"}},
    {"stdout",
     [](scenario::Scenario&, runner::Result& r) { r.runs[0].out = ""; },
     {"run 1 (setwave) stdout: expected \"prompt\\n\", got \"\""}},
    {"stderr",
     [](scenario::Scenario&, runner::Result& r) { r.runs[0].err = "oops\n"; },
     {"run 1 (setwave) stderr: expected \"\", got \"oops\\n\""}},
    {"message",
     [](scenario::Scenario&, runner::Result& r) {
         r.transcripts[1] = records({open_write, {Event::message, "", false, "*IDN", 5}, close_it});
     },
     {"usbtmc1 received [\"*IDN\"], expected [\"*IDN?\"]"}},
    {"held_across_an_exchange",
     [](scenario::Scenario&, runner::Result& r) {
         r.transcripts[0] = records({open_write, query, open_read, close_it});
     },
     {"usbtmc0 was held open across an exchange:\n" +
      records({open_write, query, open_read, close_it})}},
    {"left_open_at_the_end",
     [](scenario::Scenario&, runner::Result& r) {
         r.transcripts[1] = records({open_write, query});
     },
     {"usbtmc1 was held open across an exchange:\n" + records({open_write, query})}},
    {"no_records",
     [](scenario::Scenario& c, runner::Result& r) {
         c.received[1] = {};
         r.transcripts[1] = "open write-only\n";
     },
     {"usbtmc1's transcript is no records: line 1: not JSON"}},
    {"open_at_prompt",
     [](scenario::Scenario&, runner::Result& r) { r.runs[0].open_at_prompt = {0}; },
     {"run 1 (setwave) held /dev/usbtmc0 open while it waited at its prompt"}},
    {"new_file_in_dev",
     [](scenario::Scenario&, runner::Result& r) { r.runs[0].dev_after.push_back("usbtmc2"); },
     {"run 1 left /dev/usbtmc2"}},
    {"watchdog",
     [](scenario::Scenario&, runner::Result& r) {
         r.runs[0].timed_out = true;
         r.runs[0].status = 137;
     },
     {"run 1 (setwave) was ended by the watchdog", "run 1 (setwave) status: expected 0, got 137"}},
    {"runs_missing",
     [](scenario::Scenario&, runner::Result& r) { r.runs.clear(); },
     {"0 of 1 runs ended"}},
    {"runner_problem",
     [](scenario::Scenario&, runner::Result& r) {
         r.problems = {"the bench ended with status 125"};
     },
     {"the runner: the bench ended with status 125"}},
    {"one_timeout_too_slow",
     [](scenario::Scenario&, runner::Result& r) { r.runs[0].seconds = 0.11; },
     {"run 1 (setwave) took 0.11 s, beyond the 0.05 s of its 0 expected timeouts and 50 ms "
      "besides"}},
    {"read_timed_out_unexpected",
     [](scenario::Scenario&, runner::Result& r) {
         r.transcripts[0] = records({open_write, query, close_it, open_read, timed_out, close_it});
     },
     {"usbtmc0 had 1 reads find nothing pending, expected 0"}},
    {"read_timeouts_fewer_than_expected",
     [](scenario::Scenario& c, runner::Result&) {
         c.read_timeouts = {0, 1};
     },
     {"usbtmc1 had 0 reads find nothing pending, expected 1"}},
    {"expected_read_timeouts_allowed",
     [](scenario::Scenario& c, runner::Result& r) {
         c.read_timeouts = {1, 1};
         for (std::string& transcript : r.transcripts) {
             transcript = records({open_write, query, close_it, open_read, timed_out, close_it});
         }
         r.runs[0].seconds = 0.24;
     },
     {}},
    {"expected_read_timeouts_bound",
     [](scenario::Scenario& c, runner::Result& r) {
         c.read_timeouts = {1, 0};
         r.transcripts[0] = records({open_write, query, close_it, open_read, timed_out, close_it});
         r.runs[0].seconds = 0.2;
     },
     {"run 1 (setwave) took 0.2 s, beyond the 0.15 s of its 1 expected timeouts and 50 ms "
      "besides"}},
    {"late_reply_allows_a_timeout",
     [](scenario::Scenario&, runner::Result& r) {
         sim::Record late{Event::read, "", false, "Teststand Labs\n"};
         late.late = 7000;
         r.transcripts[0] = records({open_write, query, close_it, open_read, late, close_it});
         r.runs[0].seconds = 0.14;
     },
     {}},
    {"late_reply_bound",
     [](scenario::Scenario&, runner::Result& r) {
         sim::Record late{Event::read, "", false, "Teststand Labs\n"};
         late.late = 7000;
         r.transcripts[0] = records({open_write, query, close_it, open_read, late, close_it});
         r.runs[0].seconds = 0.2;
     },
     {"run 1 (setwave) took 0.2 s, beyond the 0.15 s of its 1 expected timeouts and 50 ms "
      "besides"}},
    {"timed_out_write_allowed",
     [](scenario::Scenario& c, runner::Result& r) {
         c.received[0] = {};
         r.transcripts[0] = records(
             {open_write, {Event::write_failed, "", false, "*IDN?", 0, "ETIMEDOUT"}, close_it});
         r.runs[0].seconds = 0.14;
     },
     {}},
    {"unplugged_node_left",
     [](scenario::Scenario& c, runner::Result& r) {
         c.received[0] = {};
         r.transcripts[0] = records({{Event::unplug}});
         r.nodes[0] = {{"before runs", true}, {"after run 1", true}};
     },
     {"/dev/usbtmc0 is still there after run 1, though the instrument was unplugged"}},
    {"unplugged_node_gone",
     [](scenario::Scenario& c, runner::Result& r) {
         c.received[0] = {};
         r.transcripts[0] = records({{Event::unplug}});
         r.nodes[0] = {{"before runs", true}, {"after run 1", false}};
     },
     {}},
    {"node_left_after_an_unplug_by_hand",
     [](scenario::Scenario&, runner::Result& r) {
         r.nodes[1] = {{"before runs", true}, {"after unplug usbtmc1", true}};
     },
     {"/dev/usbtmc1 is still there after unplug usbtmc1"}},
    {"node_plugged_back",
     [](scenario::Scenario& c, runner::Result& r) {
         c.runs[0].then = {{scenario::Action::Kind::plug, 0}};
         r.transcripts[0] += records({{Event::unplug}});
         r.nodes[0] = {{"after run 1", false}, {"after plug usbtmc0", true}};
     },
     {}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Row's namespace; without
// it a failing row would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class Comparator : public ::testing::TestWithParam<Row> {};

TEST_P(Comparator, GivesTheLinesOfEachMismatch) {
    scenario::Scenario c = base_case();
    runner::Result result = base_result();
    GetParam().change(c, result);
    // The overload without an overhead is called, so the default one is tested too. Whole lists
    // are compared, so an unexpected extra line fails as well as a lacking one.
    EXPECT_EQ(runner::mismatches(c, result, timeout), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Rows, Comparator, ::testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
