// The case table's parser, on small tables: what each key gives, and the message
// for each mistake.
#include "case_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

using cases::Bench;
using cases::Case;
using cases::Stdin;
using cases::Table;
using cases::User;

const std::string models = "text generator_model \"GEN\"\ntext oscilloscope_model \"OSC\"\n";

// A table of the stock models and one case made of `lines` after its name.
std::string one_case(const std::string& lines) {
    return models + "\ncase c\nshows it\n" + lines;
}

// Returns a reference into the table, which must outlive it. EXPECT_EQ does not stop the test, so
// at() is there to throw on an empty table instead of reading past its end.
const Case& only_case(const Table& table) {
    EXPECT_EQ(table.cases.size(), 1u);
    return table.cases.at(0);
}

// One table that must parse, with the checks to make on the result.
struct Good {
    const char* name;
    std::string text;
    std::function<void(const Table&)> check;
};

// The names become test names, so they must differ and hold nothing but letters, digits and
// underscores.
const Good good[] = {
    {"defaults_are_stock_instruments_on_the_sim_bench_from_an_empty_file",
     one_case("run setwave\nstatus 0\n"),
     [](const Table& t) {
         const Case& c = only_case(t);
         EXPECT_EQ(c.name, "c");
         EXPECT_EQ(c.shows, "it");
         // The row has no benches line; this is the default from finish().
         EXPECT_EQ(c.benches, std::set<Bench>{Bench::sim});
         // Built from the text generator_model, with serial number 0 + 1; the next line gets 1 +
         // 1.
         EXPECT_EQ(c.instruments[0].identity, "Teststand Labs,GEN,TS0001,1.0\n");
         EXPECT_EQ(c.instruments[1].identity, "Teststand Labs,OSC,TS0002,1.0\n");
         EXPECT_EQ(c.stdin_kind, Stdin::file);
         EXPECT_EQ(c.input, "");
         EXPECT_EQ(c.user, User::root);
         EXPECT_FALSE(c.stdout_closed || c.stdout_broken || c.stderr_closed);
         EXPECT_TRUE(c.received[0].empty() && c.received[1].empty());
         EXPECT_EQ(c.read_timeouts, (std::array<unsigned, 2>{0, 0}));
         // ASSERT and not EXPECT, since the lines below index the first run.
         ASSERT_EQ(c.runs.size(), 1u);
         EXPECT_EQ(c.runs[0].argv, std::vector<std::string>{"setwave"});
         EXPECT_EQ(c.runs[0].out, "");
         EXPECT_EQ(c.runs[0].err, "");
     }},
    {"a_terminal_and_expected_read_timeouts",
     one_case("stdin terminal\nrun setwave\nstatus 0\nread-timeouts1 2\n"),
     [](const Table& t) {
         const Case& c = only_case(t);
         EXPECT_EQ(c.stdin_kind, Stdin::terminal);
         // The digit in read-timeouts1 picks the second element; the first keeps its initial 0.
         EXPECT_EQ(c.read_timeouts, (std::array<unsigned, 2>{0, 2}));
     }},
    {"texts_join_with_plus_and_errors_are_listed",
     models + "text a \"x\"\nerror e a+\"y\" + a\ntext b e + \"\\n\"\n",
     [](const Table& t) {
         // The value is a + "y" + a with a as "x". The row writes one '+' without spaces and one
         // with them, and both must join.
         EXPECT_EQ(t.texts.at("e"), "xyx");
         EXPECT_EQ(t.texts.at("b"), "xyx\n");
         // An error is listed by value and is also a named text, as b uses it above; plain texts
         // are not listed.
         EXPECT_EQ(t.error_lines, std::vector<std::string>{"xyx"});
         EXPECT_TRUE(t.cases.empty());
     }},
    {"escapes_repeats_and_slices",
     models + "text a \"\\t\\r\\e\\0\\\\\\\"\\x7f\"\ntext b \"ab\"*3\ntext c b[1:3] + b[:2] + "
              "b[4:] + b[:]\ntext d \"\"*0\n",
     [](const Table& t) {
         // The length is given because the fourth byte is a NUL, where a bare literal would end.
         // The seven bytes are tab, carriage return, escape, NUL, backslash, quote and 0x7f.
         EXPECT_EQ(t.texts.at("a"), std::string("\t\r\x1b\0\\\"\x7f", 7));
         EXPECT_EQ(t.texts.at("b"), "ababab");
         // With b as "ababab", b[1:3] is "ba", b[:2] and b[4:] are "ab" each, and b[:] is the
         // whole text.
         EXPECT_EQ(t.texts.at("c"), "ba" + std::string("ab") + "ab" + "ababab");
         // Repeating an empty string no times is allowed and still defines the name.
         EXPECT_EQ(t.texts.at("d"), "");
     }},
    {"instruments_identities_replies_and_faults",
     one_case("usbtmc0 identity \"ID,\" + generator_model\nusbtmc1 model generator_model\n"
              "usbtmc1 reply *OPC? \"1\\n\"\nusbtmc1 fault unplug@3\nusbtmc1 fault no-reply\n"
              "run setwave\nstatus 0\n"),
     [](const Table& t) {
         const Case& c = only_case(t);
         // An identity gets no maker, serial number or newline around it, unlike the model on the
         // next line.
         EXPECT_EQ(c.instruments[0].identity, "ID,GEN");
         // The serial number follows the instrument and not the model: the generator's model as
         // usbtmc1 still gets TS0002.
         EXPECT_EQ(c.instruments[1].identity, "Teststand Labs,GEN,TS0002,1.0\n");
         using Reply = std::pair<std::string, std::string>;
         // The query is a bare word, so it needs no quotes; the reply is a value, so its escape
         // becomes a real newline.
         EXPECT_EQ(c.instruments[1].replies, (std::vector<Reply>{{"*OPC?", "1\n"}}));
         // Faults stay in their written form and in the order of their lines.
         EXPECT_EQ(c.instruments[1].faults, (std::vector<std::string>{"unplug@3", "no-reply"}));
     }},
    {"streams_stdin_input_and_benches",
     one_case("benches driver sim\nstdin pipe\ninput \"A\\n\" + \"B\"\nstreams stdout-broken "
              "stderr-closed\nrun setwave\nstatus 141\n"),
     [](const Table& t) {
         const Case& c = only_case(t);
         // A set, so the order of the words on the line does not count.
         EXPECT_EQ(c.benches, (std::set<Bench>{Bench::sim, Bench::driver}));
         EXPECT_EQ(c.stdin_kind, Stdin::pipe);
         EXPECT_EQ(c.input, "A\nB");
         // The case expects no output and no errors; check_streams() would refuse either on these
         // streams.
         EXPECT_TRUE(c.stdout_broken && c.stderr_closed && !c.stdout_closed);
     }},
    {"stdin_that_read_refuses", one_case("stdin write-only\nrun setwave\nstatus 1\n"),
     [](const Table& t) { EXPECT_EQ(only_case(t).stdin_kind, Stdin::write_only); }},
    {"runs_in_order_with_their_expectations_and_actions",
     one_case("benches driver\nuser operator\nrun setwave\nat-prompt unplug usbtmc1\nstatus 1\n"
              "stdout generator_model\nstderr \"e\\n\"\nthen plug usbtmc1\nthen unplug usbtmc0\n"
              "run cat \"a b\"\nstatus 0\nstdout \"rest\"\n"),
     [](const Table& t) {
         // The row names the driver bench because the simulated one allows neither another user
         // nor unplugging.
         const Case& c = only_case(t);
         EXPECT_EQ(c.user, User::operator_member);
         ASSERT_EQ(c.runs.size(), 2u);
         const cases::Run& first = c.runs[0];
         // ASSERT, because reading an empty optional below would be undefined behaviour.
         ASSERT_TRUE(first.at_prompt.has_value());
         EXPECT_EQ(first.at_prompt->kind, cases::Action::Kind::unplug);
         EXPECT_EQ(first.at_prompt->instrument, 1);
         EXPECT_EQ(first.status, 1);
         // The row gives the bare name generator_model, which stands for its value.
         EXPECT_EQ(first.out, "GEN");
         EXPECT_EQ(first.err, "e\n");
         // Both then lines come after stderr and still belong to the first run, as no other run
         // has started.
         ASSERT_EQ(first.then.size(), 2u);
         EXPECT_EQ(first.then[0].kind, cases::Action::Kind::plug);
         EXPECT_EQ(first.then[1].instrument, 0);
         // The quotes make one argument of "a b" and are not part of it.
         EXPECT_EQ(c.runs[1].argv, (std::vector<std::string>{"cat", "a b"}));
         EXPECT_EQ(c.runs[1].out, "rest");
     }},
    {"received_lists_hold_commas_inside_strings",
     one_case("run setwave\nstatus 0\nreceived0 \"a,b\", generator_model + \",\" ,\"\"\n"
              "received1 oscilloscope_model\n"),
     [](const Table& t) {
         const Case& c = only_case(t);
         // The quoted comma does not split, the joined one ends the second value, and "" counts as
         // a third, empty message.
         EXPECT_EQ(c.received[0], (std::vector<std::string>{"a,b", "GEN,", ""}));
         EXPECT_EQ(c.received[1], std::vector<std::string>{"OSC"});
     }},
    {"comments_and_several_cases",
     models + "# a comment\n\ncase a\nshows one\n# inside\nrun setwave\nstatus 0\n\n\ncase b\n"
              "shows two\nrun true\nstatus 0\n",
     [](const Table& t) {
         // Shows three things at once: a comment inside a case does not end it, a second blank
         // line adds no case, and the last case is kept though no blank line follows it.
         ASSERT_EQ(t.cases.size(), 2u);
         EXPECT_EQ(t.cases[1].name, "b");
         EXPECT_EQ(t.cases[1].runs[0].argv, std::vector<std::string>{"true"});
     }},
};

// GoogleTest finds this by argument lookup and prints the row's name in a failure, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const Good& row, std::ostream* os) {
    *os << row.name;
}

class ParsesGood : public ::testing::TestWithParam<Good> {};

TEST_P(ParsesGood, GivesWhatItSays) {
    // An exception from parse_table is not caught here; GoogleTest reports it as a failure of this
    // row.
    GetParam().check(cases::parse_table(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Tables, ParsesGood, ::testing::ValuesIn(good),
                         [](const auto& info) { return std::string(info.param.name); });

// One table that must be refused, with the full text of the exception.
struct Bad {
    const char* name;
    std::string text;
    // Compared as a whole, line number included, so a change of wording in the parser needs a
    // change here.
    std::string message;
};

// Parsing stops at the first mistake, so rows about a single line may leave out the run or the
// status. Rows about the finished case, reported at its first line, must get as far as the check
// they aim at: those on streams and the simulated bench need a run with a status, because finish()
// looks for these first.
const Bad bad[] = {
    {"unknown_key", one_case("colour blue\n"), "line 6: unknown key: colour"},
    {"key_outside_a_case", models + "run setwave\n", "line 3: run outside a case"},
    {"text_after_a_case", one_case("run setwave\nstatus 0\n\ntext late \"x\"\n"),
     "line 9: texts come before the cases"},
    {"text_defined_twice", "text a \"x\"\nerror a \"y\"\n", "line 2: text a defined twice"},
    {"unknown_name_in_a_value", "text a b\n", "line 1: no text named b"},
    {"bad_name", "text A \"x\"\n", "line 1: a name is made of a-z, 0-9 and _: A"},
    {"unterminated_string", "text a \"x\n", "line 1: unterminated string"},
    {"malformed_escape", "text a \"\\q\"\n", "line 1: malformed escape in \"\\q\""},
    {"repeat_without_count", "text a \"x\"*\n", "line 1: '*' needs a count"},
    {"slice_past_the_end", "text a \"xy\"\ntext b a[1:3]\n",
     "line 2: slice [1:3] outside a text of 2 bytes"},
    {"slice_without_colon", "text a \"xy\"\ntext b a[1]\n", "line 2: a slice is [FROM:TO]"},
    {"trailing_text_after_a_value", "text a \"x\" \"y\"\n", "line 1: unexpected text: \"y\""},
    {"missing_term_after_plus", "text a \"x\" +\n",
     "line 1: expected a name or a quoted string at: "},
    {"case_without_blank_line", one_case("run setwave\nstatus 0\ncase d\n"),
     "line 8: a case ends with a blank line before the next one starts"},
    {"case_name_twice", one_case("run setwave\nstatus 0\n\ncase c\nshows x\n"),
     "line 9: case c defined twice"},
    {"run_without_status", one_case("run setwave\nrun setwave\nstatus 0\n"),
     "line 4: case c: a run without its status"},
    {"status_given_twice", one_case("run setwave\nstatus 0\nstatus 1\n"),
     "line 8: the run's status is given twice"},
    {"status_out_of_range", one_case("run setwave\nstatus 256\n"),
     "line 7: a status is a whole number from 0 to 255: 256"},
    {"status_before_a_run", one_case("status 0\n"), "line 6: status before the first run"},
    {"case_runs_nothing", one_case(""), "line 4: case c: runs nothing"},
    {"case_shows_nothing", models + "case c\nrun setwave\nstatus 0\n",
     "line 3: case c: says nothing it shows"},
    {"unknown_fault", one_case("usbtmc0 fault melt\n"), "line 6: unknown fault: melt"},
    {"third_instrument", one_case("usbtmc2 fault absent\n"),
     "line 6: expected usbtmc0 or usbtmc1, got usbtmc2"},
    {"unknown_instrument_key", one_case("usbtmc0 colour blue\n"),
     "line 6: unknown instrument key: colour"},
    {"unknown_bench", one_case("benches qemu\n"), "line 6: a bench is sim or driver, got qemu"},
    {"unknown_stdin", one_case("stdin socket\n"),
     "line 6: stdin is closed|directory|file|pipe|terminal|write-only, got socket"},
    {"read_timeouts_not_a_count", one_case("read-timeouts0 -1\n"),
     "line 6: read-timeouts0 is a count, got -1"},
    {"unknown_stream", one_case("streams stdin-closed\n"),
     "line 6: a stream setup is stdout-closed, stdout-broken or stderr-closed, got stdin-closed"},
    {"unknown_user", one_case("user guest\n"), "line 6: user is operator|outsider|root, got guest"},
    {"plug_at_prompt", one_case("run setwave\nat-prompt plug usbtmc0\n"),
     "line 7: at-prompt takes unplug, got plug"},
    {"two_actions_at_one_prompt",
     one_case("benches driver\nrun setwave\nat-prompt unplug usbtmc0\nat-prompt unplug usbtmc1\n"),
     "line 9: one at-prompt action per run"},
    {"stdout_closed_and_broken", one_case("streams stdout-closed stdout-broken\nrun x\nstatus 0\n"),
     "line 4: case c: standard output is closed or a broken pipe, not both"},
    {"output_expected_from_closed_stdout",
     one_case("streams stdout-closed\nrun x\nstatus 0\nstdout \"a\"\n"),
     "line 4: case c: expects output on a standard output nobody reads"},
    {"errors_expected_from_closed_stderr",
     one_case("streams stderr-closed\nrun x\nstatus 0\nstderr \"a\"\n"),
     "line 4: case c: expects errors on a closed standard error"},
    {"operator_on_the_sim_bench", one_case("user operator\nrun x\nstatus 0\n"),
     "line 4: case c: the simulated bench runs as root only"},
    {"unplug_on_the_sim_bench", one_case("run x\nthen unplug usbtmc0\nstatus 0\n"),
     "line 4: case c: the simulated bench cannot unplug or plug during a case"},
    {"stock_model_missing", "case c\nshows it\nrun x\nstatus 0\n",
     "line 1: case c: no text generator_model for the stock instrument"},
};

void PrintTo(const Bad& row, std::ostream* os) {
    *os << row.name;
}

class RejectsBad : public ::testing::TestWithParam<Bad> {};

TEST_P(RejectsBad, SaysWhereAndWhat) {
    try {
        cases::parse_table(GetParam().text);
        // Reached when nothing was thrown. Exceptions of a type other than std::runtime_error pass
        // the handler and fail the test as well.
        FAIL() << "parsed";
    } catch (const std::runtime_error& error) {
        // One side is a std::string, so this compares the characters and not the pointers.
        EXPECT_EQ(error.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, RejectsBad, ::testing::ValuesIn(bad),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CasesFor, PicksTheRowsOfOneBench) {
    // Case a names no bench and so gets the simulated one, b names the driver alone, and c names
    // both.
    Table table = cases::parse_table(models + "case a\nshows a\nrun x\nstatus 0\n\n"
                                              "case b\nshows b\nbenches driver\nrun x\nstatus 0\n"
                                              "\ncase c\nshows c\nbenches sim driver\nrun x\n"
                                              "status 0\n");
    // Reduces the cases to their names, as Case has no operator== to compare with.
    auto names = [](const std::vector<Case>& chosen) {
        std::vector<std::string> out;
        for (const Case& c : chosen) {
            out.push_back(c.name);
        }
        return out;
    };
    // Case c appears in both results, each time in table order.
    EXPECT_EQ(names(cases::cases_for(table, Bench::sim)), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(names(cases::cases_for(table, Bench::driver)), (std::vector<std::string>{"b", "c"}));
}

TEST(LoadTable, ReadsTheProjectsTableAndSaysWhenAFileIsMissing) {
    // A mistake in that table throws here, so this also shows that the whole of it parses.
    Table table = cases::load_table(WHOLE_RUNS_TABLE);
    EXPECT_FALSE(table.cases.empty());
    EXPECT_FALSE(table.error_lines.empty());
    // The missing file must be an error and not an empty table.
    EXPECT_THROW(cases::load_table("/nonexistent/table"), std::runtime_error);
}

} // namespace
