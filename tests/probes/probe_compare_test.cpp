// The probes' comparator on small results made by hand: each row changes a result
// that matches its probe in one way, and names the lines the comparator must give.
#include "probe_compare.h"
#include "records.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Event = sim::Record::Event;
using probes::Outcome;
using probes::Probe;
using probes::Step;

// Joins the records into the text of one transcript. Nothing is put between them, so whatever ends
// a line has to come from sim::record_line; an empty list gives an empty transcript.
std::string records(const std::vector<sim::Record>& list) {
    std::string text;
    for (const sim::Record& record : list) {
        text += sim::record_line(record);
    }
    return text;
}

const sim::Record open_it{Event::open, "read-write"};
const sim::Record close_it{Event::close};
// The one read behind the count of 1 in the rows below: it ends with ETIMEDOUT and is marked as
// having found nothing pending.
const sim::Record timed_out{
    Event::read, "", false, "", 0, "ETIMEDOUT", sim::Record::Answer::nothing_pending};

// Serves both as the probe's expected outcome and as the result's actual one, so the base pair
// agrees and a row's lines come from its own change alone.
Outcome read_timed_out() {
    Outcome o;
    o.returns = -1;
    o.error = "ETIMEDOUT";
    o.took = Outcome::Took::timeout;
    return o;
}

// A probe of one read that times out.
Probe base_probe() {
    Probe p;
    p.name = "base";
    Step read;
    read.call = Step::Call::read;
    read.process = "a";
    read.descriptor = "usbtmc0";
    read.count = 64;
    read.expected = read_timed_out();
    p.steps = {read};
    // One count for each instrument: usbtmc0's transcript holds one timed-out read, usbtmc1's is
    // empty. A row that takes the read out of the transcript has to change this too.
    p.read_timeouts = {1, 0};
    return p;
}

// The transport is fuse, so outcomes listed for the bench apply in a row unless it sets the
// transport to the driver.
runner::Result base_result() {
    runner::Result result;
    result.case_name = "base";
    result.transport = scenario::Transport::fuse;
    result.dev_before = {"null", "usbtmc0", "usbtmc1"};
    runner::RunResult run;
    run.seconds = 1000; // a probe is held to each call's time, not its own
    // Copied from the listing before, so nothing counts as left behind until a row adds a name.
    run.dev_after = result.dev_before;
    result.runs = {run};
    // One outcome for each step, matched by position: a row that adds a step adds an outcome as
    // well.
    result.outcomes = {read_timed_out()};
    result.transcripts = {records({open_it, timed_out, close_it}), ""};
    return result;
}

// `change` works on a fresh pair, and `lines` must match in full and in order. The name becomes
// part of the test's name, so it has to be unique and made of letters, digits and underscores.
struct Row {
    const char* name;
    std::function<void(Probe&, runner::Result&)> change;
    std::vector<std::string> lines;
};

const Row rows[] = {
    {"as_the_driver", [](Probe&, runner::Result&) {}, {}},
    {"call_other_than_the_drivers",
     [](Probe&, runner::Result& r) { r.outcomes[0] = {}; },
     {"step 1 (read 64 on usbtmc0 by a) returned 0, at once, expected -1 ETIMEDOUT, after the "
      "timeout"}},
    {"call_failing_with_one_of_its_errors",
     [](Probe& p, runner::Result&) { p.steps[0].expected.error = "EPROTO|ETIMEDOUT"; },
     {}},
    {"call_failing_with_none_of_its_errors",
     [](Probe& p, runner::Result&) { p.steps[0].expected.error = "EPROTO|ESHUTDOWN"; },
     {"step 1 (read 64 on usbtmc0 by a) returned -1 ETIMEDOUT, after the timeout, expected -1 "
      "EPROTO|ESHUTDOWN, after the timeout"}},
    {"call_giving_other_bytes",
     [](Probe& p, runner::Result& r) {
         // Clears the error and the timeout, not just the return value; what is left is a call
         // that returns at once.
         p.steps[0].expected = {};
         p.steps[0].expected.returns = 2;
         p.steps[0].expected.bytes = "ab";
         r.outcomes[0] = p.steps[0].expected;
         r.outcomes[0].bytes = "ba";
         // The read now succeeds, so the expected count and the timed-out record go together.
         // Leaving either would add a line about reads that found nothing pending.
         p.read_timeouts = {};
         r.transcripts[0] = records({open_it, close_it});
     },
     {"step 1 (read 64 on usbtmc0 by a) returned 2 giving \"ba\", at once, expected 2 giving "
      "\"ab\", at once"}},
    {"call_as_a_listed_difference_makes_it",
     [](Probe& p, runner::Result& r) {
         // A default outcome returns 0 at once. It needs the difference x, which the test passes
         // as occurring, so it replaces the expected timeout.
         p.steps[0].on_bench = {{Outcome{}, {"x"}}};
         r.outcomes[0] = {};
     },
     {}},
    {"call_whose_listed_difference_is_gone",
     [](Probe& p, runner::Result&) {
         // The result still times out as the driver does, but x is said to occur, so the driver's
         // own outcome is the mismatch here.
         p.steps[0].on_bench = {{Outcome{}, {"x"}}};
     },
     {"step 1 (read 64 on usbtmc0 by a) returned -1 ETIMEDOUT, after the timeout, expected 0, "
      "at once (a listed difference)"}},
    {"listed_difference_only_on_the_bench",
     [](Probe& p, runner::Result& r) {
         p.steps[0].on_bench = {{Outcome{}, {"x"}}};
         // The test still passes x as occurring, so it is the result's transport that must keep
         // the listed outcome out.
         r.transport = scenario::Transport::driver;
     },
     {}},
    {"messages_as_a_listed_difference_makes_them",
     [](Probe& p, runner::Result&) {
         // The driver's expectation would fail, as usbtmc1's transcript is empty. The listed entry
         // replaces it with an empty list, while nullopt leaves usbtmc0's messages as the driver
         // has them: "none" and "not listed" are different things.
         p.received[1] = {"*IDN?"};
         p.on_bench = {Probe::OnBench{{"x"}, {std::nullopt, std::vector<std::string>{}}, {}}};
     },
     {}},
    {"read_timeouts_as_a_listed_difference_fails_where_gone",
     [](Probe& p, runner::Result&) {
         // The listed 0 replaces the driver's 1 for usbtmc0, and the transcript still holds one
         // such read.
         p.on_bench = {Probe::OnBench{{"x"}, {}, {0u, std::nullopt}}};
     },
     {"usbtmc0 had 1 reads find nothing pending, expected 0 (a listed difference)"}},
    {"messages_as_the_occurring_difference_makes_them",
     [](Probe& p, runner::Result&) {
         // Three counts compete for usbtmc0: the driver's 0, 5 under y and 1 under x. Only x
         // occurs, so 1 is expected and the transcript's single read meets it.
         p.read_timeouts = {0, 0};
         p.on_bench = {Probe::OnBench{{"y"}, {}, {5u, std::nullopt}},
                       Probe::OnBench{{"x"}, {}, {1u, std::nullopt}}};
     },
     {}},
    {"messages_on_the_driver_are_the_drivers",
     [](Probe& p, runner::Result& r) {
         p.on_bench = {Probe::OnBench{{"x"}, {}, {0u, std::nullopt}}};
         r.transport = scenario::Transport::driver;
     },
     {}},
    {"runner_problem_and_no_run",
     [](Probe&, runner::Result& r) {
         r.problems = {"step 1 (read 64 on usbtmc0 by a) did not return"};
         // Without a run the comparator gives one line for the probe, and none for the step that
         // has no outcome.
         r.runs.clear();
         r.outcomes.clear();
     },
     {"the runner: step 1 (read 64 on usbtmc0 by a) did not return", "the probe did not end"}},
    {"file_left_in_dev",
     [](Probe&, runner::Result& r) { r.runs[0].dev_after.push_back("usbtmc2"); },
     {"run 1 left /dev/usbtmc2"}},
    {"node_left_after_an_unplug",
     [](Probe& p, runner::Result& r) {
         Step unplug;
         unplug.call = Step::Call::unplug;
         p.steps.push_back(unplug);
         r.outcomes.emplace_back();
         // The node was there before the runs too, which is no mismatch; only the fact taken after
         // the unplug gives a line.
         r.nodes[0] = {{"before runs", true}, {"after unplug usbtmc0", true}};
     },
     {"/dev/usbtmc0 is still there after unplug usbtmc0"}},
    {"node_plugged_back",
     [](Probe& p, runner::Result& r) {
         Step plug;
         plug.call = Step::Call::plug;
         p.steps.push_back(plug);
         r.outcomes.emplace_back();
         // The unplug record follows the close and must not be taken for a message or a timed-out
         // read. The node's presence after a plug is as expected.
         r.transcripts[0] += records({{Event::unplug}});
         r.nodes[0] = {{"before runs", true}, {"after plug usbtmc0", true}};
     },
     {}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Row's namespace; a
// failure then shows the row's name.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class ProbeComparator : public ::testing::TestWithParam<Row> {};

// The pair is built anew for each row, so no change reaches the next. Only x occurs, so an entry
// listed under y has no effect.
TEST_P(ProbeComparator, GivesTheLinesOfEachMismatch) {
    Probe p = base_probe();
    runner::Result result = base_result();
    GetParam().change(p, result);
    EXPECT_EQ(probes::mismatches(p, result, {"x"}), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Probes, ProbeComparator, ::testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

// A listed outcome stands only under the transports its difference occurs under:
// elsewhere on the bench the driver's is expected, and the listed one fails.
TEST(ProbeComparatorTransports, HoldTheListedOutcomeWhereItsDifferenceOccurs) {
    std::vector<sim::Difference> listed(1);
    listed[0].name = "x";
    listed[0].transports = {"fuse"};
    EXPECT_EQ(probes::occurring_under(listed, scenario::Transport::fuse),
              std::set<std::string>{"x"});
    EXPECT_EQ(probes::occurring_under(listed, scenario::Transport::cuse), std::set<std::string>{});
    EXPECT_EQ(probes::occurring_under(listed, scenario::Transport::driver),
              std::set<std::string>{});
    Probe p = base_probe();
    // One probe serves the four cases below: its driver's outcome is the timeout, its listed one a
    // return of 0.
    p.steps[0].on_bench = {{Outcome{}, {"x"}}};
    const std::string listed_line = "step 1 (read 64 on usbtmc0 by a) returned -1 ETIMEDOUT, after "
                                    "the timeout, expected 0, at once (a listed difference)";
    const std::string drivers_line = "step 1 (read 64 on usbtmc0 by a) returned 0, at once, "
                                     "expected -1 ETIMEDOUT, after the timeout";
    struct Case {
        scenario::Transport transport;
        bool gives_the_listed;
        std::vector<std::string> lines;
    };
    // Each transport is tried with both outcomes. Under fuse x occurs and only the listed outcome
    // passes; under cuse it doesn't, and only the driver's passes.
    for (const Case& c : std::vector<Case>{{scenario::Transport::fuse, true, {}},
                                           {scenario::Transport::fuse, false, {listed_line}},
                                           {scenario::Transport::cuse, false, {}},
                                           {scenario::Transport::cuse, true, {drivers_line}}}) {
        runner::Result result = base_result();
        result.transport = c.transport;
        if (c.gives_the_listed) {
            result.outcomes[0] = Outcome{};
        }
        SCOPED_TRACE(std::string(scenario::name_of(scenario::transport_names, c.transport)) +
                     (c.gives_the_listed ? " giving the listed outcome" : " giving the driver's"));
        EXPECT_EQ(probes::mismatches(p, result, probes::occurring_under(listed, c.transport)),
                  c.lines);
    }
}

TEST(ProbeResult, ReadsBackAsItWasWritten) {
    runner::Result result = base_result();
    // The length is given because the second byte is a NUL, at which a plain literal would end.
    // Neither that byte nor 0xff, which is not valid UTF-8, may be lost in the JSON.
    result.outcomes[0].bytes = std::string("\xff\0", 2);
    result.outcomes.push_back({});
    result.outcomes[1].stat = "character-device root:plugdev 0660";
    result.outcomes[1].events = "out";
    runner::Result read = runner::parse_result(runner::result_json(result));
    // Stops the test here if the count is wrong, since the next lines index both outcomes.
    ASSERT_EQ(read.outcomes.size(), 2u);
    EXPECT_EQ(read.outcomes[0], result.outcomes[0]);
    EXPECT_EQ(read.outcomes[1], result.outcomes[1]);
    EXPECT_EQ(read.transport, scenario::Transport::fuse);
}

} // namespace
