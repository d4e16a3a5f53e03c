// The scenario loader, on small files: what each key gives, and the message for
// each mistake, by line and key.
#include "instrument.h"
#include "scenario.h"
#include "yaml_checked.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using scenario::Action;
using scenario::Scenario;
using scenario::Scenarios;
using scenario::Stdin;
using scenario::Transport;
using scenario::User;
using sim::Fault;
using namespace std::string_literals;

const std::string texts = "texts:\n"
                          "  generator_model: &gen AKIP-3409-4\n"
                          "  oscilloscope_model: &osc AKIP-4131/1\n"
                          "  waveform_command: &set \"C1:BSWV WVTP,\"\n";

// The stock models and one case made of `lines` (indented as a case's keys) after
// its name and what it shows. The case's keys start on line 8.
std::string one_case(const std::string& lines) {
    // The lines are appended as they stand, so they must bring their own four-space indent and
    // final newline; a row can even start a second case this way.
    return texts + "cases:\n  - name: c\n    shows: it\n" + lines;
}

const std::string one_run = "    runs: [{argv: [setwave], status: 0}]\n";

// The name given here is the "s.yaml" that opens the messages expected in the table of mistakes.
Scenarios parsed(const std::string& text) {
    return scenario::parse_scenarios(text, "s.yaml");
}

// Returns a reference into s, so the caller must keep the Scenarios in a variable. The count is an
// EXPECT because ASSERT needs a function returning void; with no case at all, at(0) then throws
// instead of reading past the end.
const Scenario& only_case(const Scenarios& s) {
    EXPECT_EQ(s.cases.size(), 1u);
    return s.cases.at(0);
}

// A document that must load, and the checks on what came out of it. Each row carries its own
// function because the rows look at different parts of the result.
struct Good {
    const char* name;
    std::string text;
    std::function<void(const Scenarios&)> check;
};

// The row names become test names, so they must be unique and made of letters, digits and
// underscores.
const Good good[] = {
    {"defaults_are_stock_instruments_on_every_transport", one_case(one_run),
     [](const Scenarios& s) {
         const Scenario& c = only_case(s);
         EXPECT_EQ(c.name, "c");
         EXPECT_EQ(c.shows, "it");
         // No opt-out and nothing that a transport cannot show, so the case gets all three.
         EXPECT_EQ(c.transports,
                   (std::set<Transport>{Transport::fuse, Transport::cuse, Transport::driver}));
         EXPECT_TRUE(c.opt_outs.empty());
         // A stock identity is maker, model, serial and version, ended by a newline. The model
         // comes from the document's texts, and the serial differs between the two instruments.
         EXPECT_EQ(c.instruments[0].identity, "Teststand Labs,AKIP-3409-4,TS0001,1.0\n");
         EXPECT_EQ(c.instruments[1].identity, "Teststand Labs,AKIP-4131/1,TS0002,1.0\n");
         EXPECT_TRUE(c.instruments[0].replies.empty() && c.instruments[0].faults.empty());
         EXPECT_EQ(c.stdin_kind, Stdin::file);
         EXPECT_EQ(c.input, "");
         EXPECT_EQ(c.user, User::root);
         EXPECT_FALSE(c.stdout_closed || c.stdout_broken || c.stderr_closed);
         EXPECT_TRUE(c.received[0].empty() && c.received[1].empty());
         EXPECT_EQ(c.read_timeouts, (std::array<unsigned, 2>{0, 0}));
         ASSERT_EQ(c.runs.size(), 1u);
         EXPECT_EQ(c.runs[0].argv, std::vector<std::string>{"setwave"});
         EXPECT_EQ(c.runs[0].status, 0);
         EXPECT_EQ(c.runs[0].out, "");
         EXPECT_EQ(c.runs[0].err, "");
         EXPECT_FALSE(c.runs[0].at_prompt.has_value());
         EXPECT_TRUE(c.runs[0].then.empty());
     }},
    {"texts_are_named_and_errors_listed",
     texts + "  a: &a x\nerrors:\n  e: &e {join: [*a, \"y\\n\"]}\n  f: \"z\"\n",
     [](const Scenarios& s) {
         EXPECT_EQ(s.texts.at("a"), "x");
         EXPECT_EQ(s.texts.at("e"), "xy\n");
         EXPECT_EQ(s.texts.at("generator_model"), "AKIP-3409-4");
         // The error texts keep the order of the file and hold the built text: the join of "x" and
         // "y\n" is listed as "xy\n". The names e and f are found in texts only.
         EXPECT_EQ(s.error_lines, (std::vector<std::string>{"xy\n", "z"}));
         EXPECT_TRUE(s.cases.empty());
     }},
    {"texts_built_from_parts",
     texts + "  ab: &ab {repeat: ab, count: 3}\n"
             "  s: {join: [{slice: *ab, from: 1, to: 3}, {slice: *ab, to: 2}, {slice: *ab, from: "
             "4}, {slice: *ab}]}\n"
             "  none: {repeat: x, count: 0}\n"
             "  w: {waveform: SINE}\n"
             "  nested: {waveform: {join: [!!binary /w==, {repeat: \"\\0\", count: 2}]}}\n"
             "  empty: {join: []}\n"
             "  stock: {stock-identity: *gen}\n"
             "  parts: {stock-identity: *osc, maker: \"M\\r\", model: \"\", rest: \"\\n\"}\n"
             "  tail: {stock-identity: *gen, rest: \",TS0001\"}\n",
     [](const Scenarios& s) {
         EXPECT_EQ(s.texts.at("ab"), "ababab");
         // Slices count from 0 and leave out the end: of "ababab", 1 to 3 is "ba", up to 2 is
         // "ab", from 4 is "ab", and with neither bound the whole text comes back.
         EXPECT_EQ(s.texts.at("s"), "ba"s + "ab" + "ab" + "ababab");
         EXPECT_EQ(s.texts.at("none"), "");
         EXPECT_EQ(s.texts.at("w"), "C1:BSWV WVTP,SINE");
         // The s suffix matters: a plain literal would end at the first zero byte, and the test
         // would no longer see that zero bytes survive in a text.
         EXPECT_EQ(s.texts.at("nested"), "C1:BSWV WVTP,\xff\0\0"s);
         EXPECT_EQ(s.texts.at("empty"), "");
         EXPECT_EQ(s.texts.at("stock"), sim::default_identity(sim::generator_model));
         // Here maker is "M\r", model is empty and rest is "\n". The one comma joins maker and
         // model; rest follows the model directly, with no comma put in.
         EXPECT_EQ(s.texts.at("parts"), "M\r,\n");
         // The rest replaces serial and version together with the final newline, so it has to
         // bring its own leading comma.
         EXPECT_EQ(s.texts.at("tail"), "Teststand Labs,AKIP-3409-4,TS0001");
     }},
    {"instruments_as_descriptions",
     one_case("    usbtmc0: {identity: {join: [\"ID,\", *gen]}, replies: {\"*OPC?\": \"1\\n\"}}\n"
              "    usbtmc1: {model: *gen, faults: [unplug@3, no-reply]}\n" +
              one_run),
     [](const Scenarios& s) {
         const Scenario& c = only_case(s);
         // An identity is used exactly as written: unlike a stock one, it gets no serial and no
         // newline.
         EXPECT_EQ(c.instruments[0].identity, "ID,AKIP-3409-4");
         EXPECT_EQ(c.instruments[0].replies, (sim::Replies{{"*OPC?", "1\n"}}));
         // The serial goes with the model, not with the position: the generator's model on usbtmc1
         // still answers with TS0001.
         EXPECT_EQ(c.instruments[1].identity, "Teststand Labs,AKIP-3409-4,TS0001,1.0\n");
         // The number after @ becomes the fault's second field, so unplug@3 is {unplug, 3};
         // no-reply without a number keeps the field's default.
         EXPECT_EQ(c.instruments[1].faults, (std::vector<Fault>{Fault{Fault::Kind::unplug, 3},
                                                                Fault{Fault::Kind::no_reply}}));
     }},
    {"an_instrument_with_faults_alone_keeps_its_stock_identity",
     one_case("    usbtmc1: {faults: [absent]}\n" + one_run),
     [](const Scenarios& s) {
         const Scenario& c = only_case(s);
         // Being absent is a fault laid over the description, so the identity is still filled in
         // although present() is false.
         EXPECT_EQ(c.instruments[1].identity, "Teststand Labs,AKIP-4131/1,TS0002,1.0\n");
         EXPECT_FALSE(c.instruments[1].present());
     }},
    {"stdin_and_input", one_case("    stdin: pipe\n    input: {join: [\"A\\n\", B]}\n" + one_run),
     [](const Scenarios& s) {
         const Scenario& c = only_case(s);
         EXPECT_EQ(c.stdin_kind, Stdin::pipe);
         EXPECT_EQ(c.input, "A\nB");
     }},
    {"stdin_that_read_refuses", one_case("    stdin: write-only\n" + one_run),
     [](const Scenarios& s) { EXPECT_EQ(only_case(s).stdin_kind, Stdin::write_only); }},
    {"a_terminal_and_expected_read_timeouts",
     one_case("    stdin: terminal\n    read-timeouts1: 2\n" + one_run),
     [](const Scenarios& s) {
         const Scenario& c = only_case(s);
         EXPECT_EQ(c.stdin_kind, Stdin::terminal);
         // The digit at the end of the key picks the instrument, and the other one's count stays
         // 0.
         EXPECT_EQ(c.read_timeouts, (std::array<unsigned, 2>{0, 2}));
     }},
    {"streams_nobody_reads",
     one_case("    streams: [stdout-broken, stderr-closed]\n    stdin: closed\n" + one_run),
     [](const Scenarios& s) {
         const Scenario& c = only_case(s);
         EXPECT_TRUE(c.stdout_broken && c.stderr_closed && !c.stdout_closed);
         EXPECT_EQ(c.stdin_kind, Stdin::closed);
     }},
    {"runs_in_order_with_their_expectations_and_actions",
     one_case("    user: operator\n    runs:\n"
              "      - argv: [setwave]\n        at-prompt: {unplug: usbtmc1}\n"
              "        status: 1\n        stdout: *gen\n        stderr: \"e\\n\"\n"
              "        then: [{plug: usbtmc1}, {unplug: usbtmc0}]\n"
              "      - {argv: [cat, \"a b\"], status: 255, stdout: rest}\n"),
     [](const Scenarios& s) {
         const Scenario& c = only_case(s);
         // The file's operator has to arrive as operator_member.
         EXPECT_EQ(c.user, User::operator_member);
         ASSERT_EQ(c.runs.size(), 2u);
         const scenario::Run& first = c.runs[0];
         // An ASSERT, because the lines below dereference the optional; the two size checks guard
         // the indexing in the same way.
         ASSERT_TRUE(first.at_prompt.has_value());
         EXPECT_EQ(first.at_prompt->kind, Action::Kind::unplug);
         EXPECT_EQ(first.at_prompt->instrument, 1);
         EXPECT_EQ(first.status, 1);
         EXPECT_EQ(first.out, "AKIP-3409-4");
         EXPECT_EQ(first.err, "e\n");
         ASSERT_EQ(first.then.size(), 2u);
         // The order of the list is the order of the actions: plug usbtmc1 first, then unplug
         // usbtmc0.
         EXPECT_EQ(first.then[0].kind, Action::Kind::plug);
         EXPECT_EQ(first.then[0].instrument, 1);
         EXPECT_EQ(first.then[1].kind, Action::Kind::unplug);
         EXPECT_EQ(first.then[1].instrument, 0);
         EXPECT_EQ(c.runs[1].argv, (std::vector<std::string>{"cat", "a b"}));
         // 255 is the highest status the loader takes; the table of mistakes has 256 refused.
         EXPECT_EQ(c.runs[1].status, 255);
         EXPECT_EQ(c.runs[1].out, "rest");
     }},
    {"received_lists",
     one_case(one_run + "    received0: [\"a,b\", {waveform: \"\"}, \"\"]\n"
                        "    received1: [*osc]\n"),
     [](const Scenarios& s) {
         const Scenario& c = only_case(s);
         // Each item is one message: the comma in "a,b" does not split it, a waveform of the empty
         // word leaves the bare command, and an empty text stays in the list as a message of its
         // own.
         EXPECT_EQ(c.received[0], (std::vector<std::string>{"a,b", "C1:BSWV WVTP,", ""}));
         EXPECT_EQ(c.received[1], std::vector<std::string>{"AKIP-4131/1"});
     }},
    {"several_cases_in_order",
     texts + "cases:\n  - {name: a, shows: one, runs: [{argv: [setwave], status: 0}]}\n"
             "  # a comment\n  - {name: b, shows: two, runs: [{argv: [\"true\"], status: 0}]}\n",
     [](const Scenarios& s) {
         // The YAML comment between the two cases must not end the list or count as an item.
         ASSERT_EQ(s.cases.size(), 2u);
         EXPECT_EQ(s.cases[0].name, "a");
         EXPECT_EQ(s.cases[1].name, "b");
         EXPECT_EQ(s.cases[1].runs[0].argv, std::vector<std::string>{"true"});
     }},
};

// GoogleTest finds this through the type's namespace, so it has to stay beside Good; without it a
// failing row would be shown as raw bytes.
void PrintTo(const Good& row, std::ostream* os) {
    *os << row.name;
}

// An empty fixture of its own for each table, since the row's type is part of the fixture.
class ParsesGood : public ::testing::TestWithParam<Good> {};

TEST_P(ParsesGood, GivesWhatItSays) {
    // The document is parsed here and not while the table is built, so a row that fails to load
    // fails its own test alone. The temporary lives until check returns, which covers the
    // references the checks take into it.
    GetParam().check(parsed(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ParsesGood, ::testing::ValuesIn(good),
                         [](const auto& info) { return std::string(info.param.name); });

// A document with a mistake in it, and the whole text of the error expected, place included.
struct Bad {
    const char* name;
    std::string text;
    std::string message;
};

// Like one_run, one line long; the command is a mere x because these cases are loaded and never
// run.
const std::string run_line = "    runs: [{argv: [x], status: 0}]\n";

const Bad bad[] = {
    {"unknown_top_key", "text: {}\n", "s.yaml:1: text: unknown key (known: texts, errors, cases)"},
    {"unknown_case_key", one_case("    colour: blue\n"),
     "s.yaml:8: colour: unknown key (known: name, shows, opt-out, usbtmc0, usbtmc1, stdin, "
     "input, streams, user, runs, received0, received1, read-timeouts0, read-timeouts1)"},
    {"unknown_run_key", one_case("    runs: [{argv: [x], status: 0, stdin: file}]\n"),
     "s.yaml:8: stdin: unknown key (known: argv, at-prompt, then, status, stdout, stderr)"},
    {"key_given_twice", one_case(run_line + "    input: a\n    input: b\n"),
     "s.yaml:10: input: the key is given twice"},
    {"merge_key", one_case("    <<: {input: a}\n" + run_line),
     "s.yaml:8: <<: the merge key is not supported; write the keys out"},
    {"bad_text_name", "texts:\n  A: x\n", "s.yaml:2: texts: a name is made of a-z, 0-9 and _: A"},
    {"name_under_texts_and_errors", "texts:\n  a: x\nerrors:\n  a: y\n",
     "s.yaml:4: errors: a is named under texts and errors both"},
    {"texts_not_a_mapping", "texts: [a]\n",
     "s.yaml:1: texts: a mapping of names to texts is expected"},
    {"unknown_text_item", "texts:\n  a: {twice: x}\n",
     "s.yaml:2: a text is a string, !!binary, {join}, {repeat, count}, {slice, from, to}, "
     "{waveform} or {stock-identity, maker, model, rest}"},
    {"stock_identity_with_a_stray_key", "texts:\n  a: {stock-identity: x, serial: y}\n",
     "s.yaml:2: serial: unknown key (known: stock-identity, maker, model, rest)"},
    {"text_item_with_a_stray_key", "texts:\n  a: {join: [x], count: 2}\n",
     "s.yaml:2: count: unknown key (known: join)"},
    {"join_of_no_list", "texts:\n  a: {join: x}\n", "s.yaml:2: join: a list is expected here"},
    {"repeat_without_count", "texts:\n  a: {repeat: x}\n", "s.yaml:2: repeat: needs its count"},
    {"repeat_count_not_a_number", "texts:\n  a: {repeat: x, count: many}\n",
     "s.yaml:2: count must be a whole number from 0 to 16777216, not 'many'"},
    {"slice_past_the_end", "texts:\n  a: &a xy\n  b: {slice: *a, from: 1, to: 3}\n",
     "s.yaml:3: to must be a whole number from 0 to 2, not '3'"},
    {"slice_backwards", "texts:\n  a: &a xy\n  b: {slice: *a, from: 2, to: 1}\n",
     "s.yaml:3: slice: from 2 is past to 1"},
    {"waveform_before_its_command", "texts:\n  w: {waveform: SINE}\n",
     "s.yaml:2: waveform: no text waveform_command defined before it"},
    {"text_that_is_a_list", one_case("    input: [a]\n"), "s.yaml:8: a text is expected here"},
    {"cases_not_a_list", texts + "cases: {name: c}\n", "s.yaml:5: cases: a list is expected here"},
    {"case_without_name", texts + "cases:\n  - shows: it\n" + run_line,
     "s.yaml:6: name: a case needs its name"},
    {"bad_case_name", texts + "cases:\n  - name: C-1\n    shows: it\n" + run_line,
     "s.yaml:6: name: a name is made of a-z, 0-9 and _: C-1"},
    {"case_name_twice", one_case(run_line + "  - name: c\n    shows: x\n" + run_line),
     "s.yaml:9: name: case c is given twice"},
    {"case_shows_nothing", texts + "cases:\n  - name: c\n" + run_line,
     "s.yaml:6: shows: case c says nothing it shows"},
    {"case_runs_nothing", one_case("    runs: []\n"), "s.yaml:6: runs: case c runs nothing"},
    {"case_without_runs", one_case("    input: a\n"), "s.yaml:6: runs: case c runs nothing"},
    {"run_without_command", one_case("    runs: [{argv: [], status: 0}]\n"),
     "s.yaml:8: argv: a run needs its command"},
    {"run_without_status", one_case("    runs:\n      - argv: [x]\n"),
     "s.yaml:9: status: a run needs its status"},
    {"status_out_of_range", one_case("    runs: [{argv: [x], status: 256}]\n"),
     "s.yaml:8: status must be a whole number from 0 to 255, not '256'"},
    {"read_timeouts_not_a_count", one_case("    read-timeouts0: many\n" + run_line),
     "s.yaml:8: read-timeouts0 must be a whole number from 0 to 100, not 'many'"},
    {"unknown_fault", one_case("    usbtmc0: {faults: [melt]}\n" + run_line),
     "s.yaml:8: faults: unknown fault: melt"},
    {"identity_and_model",
     one_case("    usbtmc1:\n      model: *gen\n      identity: x\n" + run_line),
     "s.yaml:10: identity: give identity or model, not both"},
    {"unknown_instrument_key", one_case("    usbtmc0: {colour: blue}\n" + run_line),
     "s.yaml:8: colour: unknown key (known: identity, model, replies, dialogues, faults, accepts, "
     "capabilities)"},
    {"reply_to_no_query", one_case("    usbtmc0: {replies: {FOO: x}}\n" + run_line),
     "s.yaml:8: replies: a query's header is one word of printable ASCII ending in '?': FOO"},
    {"third_instrument", one_case("    usbtmc2: {faults: [absent]}\n" + run_line),
     "s.yaml:8: usbtmc2: unknown key (known: name, shows, opt-out, usbtmc0, usbtmc1, stdin, "
     "input, streams, user, runs, received0, received1, read-timeouts0, read-timeouts1)"},
    {"opt_out_of_an_unknown_transport", one_case("    opt-out: {qemu: slow}\n" + run_line),
     "s.yaml:8: opt-out: cuse|driver|fuse expected, not qemu"},
    {"opt_out_as_a_list", one_case("    opt-out: [driver]\n" + run_line),
     "s.yaml:8: opt-out: a map of transport to why is expected here"},
    {"opt_out_without_why", one_case("    opt-out: {driver: \"\"}\n" + run_line),
     "s.yaml:8: opt-out: say why"},
    {"opt_out_of_a_transport_that_cannot_show_it",
     one_case("    user: outsider\n    opt-out: {fuse: slow}\n" + run_line),
     "s.yaml:9: opt-out: fuse cannot show it anyway: the bench runs as root only"},
    {"no_transport_shows_it",
     one_case("    user: operator\n    usbtmc0: {faults: [write-eio@3]}\n" + run_line),
     "s.yaml:6: case c runs on no transport; cuse: the bench runs as root only; driver: USB "
     "cannot show the fault write-eio@3; fuse: the bench runs as root only"},
    {"opted_out_of_every_transport",
     one_case("    opt-out: {fuse: a, cuse: c, driver: b}\n" + run_line),
     "s.yaml:6: case c runs on no transport; cuse: c; driver: b; fuse: a"},
    {"unknown_stdin", one_case("    stdin: socket\n"),
     "s.yaml:8: stdin: closed|directory|file|pipe|terminal|write-only expected, not socket"},
    {"unknown_stream", one_case("    streams: [stdin-closed]\n"),
     "s.yaml:8: streams: stderr-closed|stdout-broken|stdout-closed expected, not stdin-closed"},
    {"unknown_user", one_case("    user: guest\n"),
     "s.yaml:8: user: operator|outsider|root expected, not guest"},
    {"plug_at_prompt", one_case("    runs: [{argv: [x], status: 0, at-prompt: {plug: usbtmc0}}]\n"),
     "s.yaml:8: at-prompt: only unplug can be done at the prompt"},
    {"two_actions_in_one",
     one_case("    runs:\n      - argv: [x]\n        status: 0\n"
              "        then: [{plug: usbtmc0, unplug: usbtmc1}]\n"),
     "s.yaml:11: then: an action is {unplug: usbtmcN} or {plug: usbtmcN}"},
    {"action_on_a_third_instrument",
     one_case("    runs: [{argv: [x], status: 0, then: [{unplug: usbtmc2}]}]\n"),
     "s.yaml:8: unplug: usbtmc0|usbtmc1 expected, not usbtmc2"},
    {"stdout_closed_and_broken", one_case("    streams: [stdout-closed, stdout-broken]\n"),
     "s.yaml:8: streams: standard output is closed or a broken pipe, not both"},
    {"output_expected_from_closed_stdout",
     one_case("    streams: [stdout-closed]\n    runs:\n      - {argv: [x], status: 0}\n"
              "      - {argv: [x], status: 0, stdout: a}\n"),
     "s.yaml:11: stdout: expected on a standard output nobody reads"},
    {"errors_expected_from_closed_stderr",
     one_case("    streams: [stderr-closed]\n    runs: [{argv: [x], status: 0, stderr: a}]\n"),
     "s.yaml:9: stderr: expected on a closed standard error"},
    {"stock_model_missing", "cases:\n  - name: c\n    shows: it\n" + run_line,
     "s.yaml:2: usbtmc0: no text generator_model for the stock instrument"},
};

void PrintTo(const Bad& row, std::ostream* os) {
    *os << row.name;
}

class RejectsBad : public ::testing::TestWithParam<Bad> {};

TEST_P(RejectsBad, SaysWhereAndWhat) {
    try {
        parsed(GetParam().text);
        // Reached only if nothing was thrown. An exception of another type is not caught here, and
        // GoogleTest reports it as a failure.
        FAIL() << "parsed";
    } catch (const sim::YamlError& error) {
        // One side is a std::string, so the texts are compared and not the pointers.
        EXPECT_EQ(error.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RejectsBad, ::testing::ValuesIn(bad),
                         [](const auto& info) { return std::string(info.param.name); });

// A case runs on every transport that can show all of it, less its opt-outs.
struct Shown {
    // The row's name, used for the test's name and in messages.
    const char* name;
    // May hold its own "runs:"; if it does not, the test adds a plain run.
    std::string lines; // the case's keys besides its runs
    // The exact set expected: a transport too many fails the row as much as one missing.
    std::set<Transport> transports;
    // Holds what the case itself opted out of, with its reason. A transport ruled out by
    // cannot_show is not listed: the operator's case runs on the driver alone and has no opt-outs.
    std::map<Transport, std::string> opt_outs;
};

// The three sets that most rows expect, named so that a row reads as a rule.
const std::set<Transport> all = {Transport::fuse, Transport::cuse, Transport::driver};
// Both of the bench's transports: its FUSE files and its CUSE devices.
const std::set<Transport> bench = {Transport::fuse, Transport::cuse};
// What is left when the bench is ruled out, by the user or by an action during the case.
const std::set<Transport> driver = {Transport::driver};
// The instrument goes away and comes back after the first run, through its "then", and a second
// run follows. A bench transport cannot do this between the runs of one case.
const std::string unplug_between = "    runs:\n      - {argv: [x], status: 0, then: [{unplug: "
                                   "usbtmc0}, {plug: usbtmc0}]}\n      - {argv: [x], status: 0}\n";

// Rows pair up around each rule. The no-reply and absent faults show everywhere, while unplug@3,
// short-write and write-timeout keep a case to the bench. One such fault is enough, even beside a
// fault that USB can show. A stream closed or broken also rules out the driver, whereas the kinds
// of standard input used here rule out nothing.
const Shown shown[] = {
    {"stock_instruments", "", all, {}},
    {"an_unanswered_query", "    usbtmc1: {faults: [no-reply@2]}\n", all, {}},
    {"an_absent_instrument_is_never_plugged_in", "    usbtmc0: {faults: [absent]}\n", all, {}},
    {"a_terminal", "    stdin: terminal\n", all, {}},
    {"stdin_that_read_refuses", "    stdin: directory\n", all, {}},
    {"the_operator", "    user: operator\n", driver, {}},
    {"an_outsider", "    user: outsider\n", driver, {}},
    {"an_unplug_at_the_prompt",
     "    runs: [{argv: [x], status: 0, at-prompt: {unplug: usbtmc1}}]\n",
     driver,
     {}},
    {"an_unplug_between_runs", unplug_between, driver, {}},
    {"a_fault_usb_cannot_show", "    usbtmc0: {faults: [unplug@3]}\n", bench, {}},
    {"a_short_write", "    usbtmc1: {faults: [short-write=3@2]}\n", bench, {}},
    {"one_fault_usb_cannot_show_among_others",
     "    usbtmc0: {faults: [no-reply@4]}\n    usbtmc1: {faults: [write-timeout]}\n",
     bench,
     {}},
    {"a_closed_stream", "    streams: [stderr-closed]\n", bench, {}},
    {"a_broken_stream", "    streams: [stdout-broken]\n", bench, {}},
    {"an_opt_out",
     "    opt-out: {driver: \"12 s on the driver\"}\n",
     bench,
     {{Transport::driver, "12 s on the driver"}}},
    {"an_opt_out_of_cuse",
     "    opt-out: {cuse: \"not in the guest\"}\n",
     {Transport::fuse, Transport::driver},
     {{Transport::cuse, "not in the guest"}}},
};

void PrintTo(const Shown& row, std::ostream* os) {
    *os << row.name;
}

class TransportsByConstruction : public ::testing::TestWithParam<Shown> {};

TEST_P(TransportsByConstruction, AreThoseThatShowAllOfIt) {
    const Shown& row = GetParam();
    // Runs are added only to a row without them, since a key given twice is itself an error. The
    // search includes the four spaces of indent, as the rows write the key.
    std::string runs = row.lines.find("    runs:") == std::string::npos ? run_line : "";
    // Kept in a variable because only_case returns a reference into it.
    Scenarios s = parsed(one_case(row.lines + runs));
    const Scenario& c = only_case(s);
    EXPECT_EQ(c.transports, row.transports);
    EXPECT_EQ(c.opt_outs, row.opt_outs);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TransportsByConstruction, ::testing::ValuesIn(shown),
                         [](const auto& info) { return std::string(info.param.name); });

// Case a runs everywhere, b is kept to the driver by its user, and c opts out of the driver. So
// fuse must give a and c, and the driver a and b, both in the order of the file.
TEST(CasesFor, PicksTheCasesOfOneTransport) {
    Scenarios s = parsed(texts + "cases:\n"
                                 "  - {name: a, shows: a, runs: [{argv: [x], status: 0}]}\n"
                                 "  - {name: b, shows: b, user: operator, runs: [{argv: [x], "
                                 "status: 0}]}\n"
                                 "  - {name: c, shows: c, opt-out: {driver: slow}, runs: [{argv: "
                                 "[x], status: 0}]}\n");
    // Reduces the chosen cases to their names, so that one comparison covers choice and order and
    // a failure prints something readable.
    auto names = [](const std::vector<Scenario>& chosen) {
        std::vector<std::string> out;
        for (const Scenario& c : chosen) {
            out.push_back(c.name);
        }
        return out;
    };
    EXPECT_EQ(names(scenario::cases_for(s, Transport::fuse)), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(names(scenario::cases_for(s, Transport::driver)),
              (std::vector<std::string>{"a", "b"}));
}

// Loads the real file of whole runs, so a mistake in it fails here, in the loader's own tests,
// with its place and key.
TEST(LoadScenarios, ReadsTheProjectsFileAndNamesAFileThatCannotBeRead) {
    Scenarios s = scenario::load_scenarios(WHOLE_RUNS_SCENARIOS);
    // Checks only that something was read: cases and error texts can be added to the file without
    // touching this test.
    EXPECT_FALSE(s.cases.empty());
    EXPECT_FALSE(s.error_lines.empty());
    try {
        scenario::load_scenarios("/nonexistent/s.yaml");
        FAIL() << "loaded";
    } catch (const sim::YamlError& error) {
        // This message has no line number, because the file could not be opened and there is no
        // place in it to name; the system's reason takes its place.
        EXPECT_EQ(std::string(error.what()),
                  "/nonexistent/s.yaml: cannot be read: No such file or directory");
    }
}

// A case's instrument from a pyvisa-sim file, named from the scenarios' folder or
// absolutely, read strictly: what pyvisa-sim passes over with a warning fails.
const std::string scenarios_dir = SCENARIOS_DIR;
// A second folder, apart from the scenarios', so that the files in it have to be named by absolute
// path.
const std::string model_fixtures = MODEL_FIXTURES_DIR;

Scenarios parsed_in_folder(const std::string& instrument) {
    return scenario::parse_scenarios(one_case("    usbtmc0: " + instrument + "\n" + one_run),
                                     scenarios_dir + "/s.yaml");
}

TEST(PyvisaInstrument, ComesFromTheFileAndNamesItForTheTransports) {
    Scenarios s = parsed_in_folder("{pyvisa-sim: pyvisa/supply.yaml, device: 'GPIB::1::INSTR'}");
    const Scenario& c = only_case(s);
    const sim::InstrumentConfig& supply = c.instruments[0];
    EXPECT_EQ(supply.identity, "Teststand Labs,PV-200,0002,1.0\n");
    // Both are dereferenced below, so the test has to stop here if either is missing.
    ASSERT_TRUE(supply.responder && supply.pyvisa);
    sim::StatusRegisters status;
    // The query is passed with its newline, and the bytes of the reply include the ending that the
    // file gives it.
    EXPECT_EQ(supply.responder->respond("VOLT?\n", status).bytes, "1.00\n");
    // The path is kept already joined to the folder, so whoever uses it later does not need to
    // know where the scenario file was.
    EXPECT_EQ(supply.pyvisa->file, scenarios_dir + "/pyvisa/supply.yaml");
    EXPECT_EQ(supply.pyvisa->device, "GPIB::1::INSTR");
    // The other instrument, not described in the case, stays a stock one without a file.
    EXPECT_FALSE(c.instruments[1].pyvisa);

    // An absolute path must come through unchanged, without the scenarios' folder put in front.
    std::string absolute = model_fixtures + "/pyvisa_supply.yaml";
    // This time the device is chosen by its name in the file, meter, and not by a resource name
    // such as GPIB::1::INSTR.
    Scenarios by_path = parsed_in_folder("{pyvisa-sim: " + absolute + ", device: meter}");
    const Scenario& named = only_case(by_path);
    ASSERT_TRUE(named.instruments[0].pyvisa);
    EXPECT_EQ(named.instruments[0].pyvisa->file, absolute);
    // The ending of a reply belongs to the device: "\r\n" for this one, "\n" for the supply above.
    EXPECT_EQ(named.instruments[0].responder->respond("READ?\n", status).bytes, "1.5\r\n");
}

// An instrument's description that must be refused. Unlike Bad, it holds just the value of
// usbtmc0, which parsed_in_folder puts into a case.
struct PyvisaBad {
    const char* name;
    std::string instrument;
    // Only a part of the error is given, because the paths in the full text depend on where the
    // source tree lies.
    std::string message; // what the error says after the case's place and key
};

const PyvisaBad pyvisa_bad[] = {
    {"key_beside_the_file", "{pyvisa-sim: pyvisa/supply.yaml, model: X}",
     "model: unknown key (known: pyvisa-sim, device)"},
    {"file_that_is_no_yaml", "{pyvisa-sim: ../../CMakeLists.txt}",
     "/../../CMakeLists.txt:13: did not find expected <document start>"},
    {"not_a_pyvisa_file", "{pyvisa-sim: whole_runs.yaml}",
     "whole_runs.yaml is not a pyvisa-sim file (spec and devices)"},
    {"device_not_there", "{pyvisa-sim: pyvisa/supply.yaml, device: 'GPIB0::9::INSTR'}",
     "supply.yaml:4: GPIB0::9::INSTR: no resource or device of this name"},
    {"several_devices_none_chosen", "{pyvisa-sim: " + model_fixtures + "/pyvisa_supply.yaml}",
     "pyvisa_supply.yaml:4: devices: the file holds several instruments"},
    {"warning_of_pyvisa_sim", "{pyvisa-sim: " + model_fixtures + "/pyvisa_misspelt.yaml}",
     "pyvisa_misspelt.yaml:12: dialogues: given again"},
};

void PrintTo(const PyvisaBad& row, std::ostream* os) {
    *os << row.name;
}

class PyvisaRejected : public ::testing::TestWithParam<PyvisaBad> {};

TEST_P(PyvisaRejected, NamesTheCaseAndWhatIsWrong) {
    try {
        parsed_in_folder(GetParam().instrument);
        FAIL() << "parsed";
    } catch (const sim::YamlError& error) {
        std::string what = error.what();
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. Even when the mistake is in the instrument's file, the error has to open with
        // the place in the scenario that named it.
        EXPECT_EQ(what.rfind(scenarios_dir + "/s.yaml:8: ", 0), 0u) << what;
        // The message may stand anywhere after the prefix. The whole error is printed on failure,
        // since a failed search alone would not show what was said.
        EXPECT_NE(what.find(GetParam().message), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PyvisaRejected, ::testing::ValuesIn(pyvisa_bad),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
