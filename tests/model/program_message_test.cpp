// Program messages split into their units, each header given its path.
#include "program_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Runs a table of messages through sim::program_units and compares the units that come back, each
// flattened to one "HEADER|ARGUMENTS" string, with the row's list. The rows fix where a message
// may be cut: at a semicolon, but not inside a quoted string or a counted block. They also fix how
// a header after a semicolon takes over the path of the one before it. A separate test checks that
// ProgramUnit::query looks at the header alone.
struct MessageCase {
    const char* name;
    // Held as std::string so that block data is kept by length. In "DATA #15a;b;c;*CLS" the 1 says
    // one length digit follows and the 5 counts the bytes a;b;c, so the cut comes at the third
    // semicolon.
    std::string message;
    // The bar is written even when there are no arguments, so "*CLS|" says the argument text must
    // be empty.
    std::vector<std::string> units; // each as "HEADER|ARGUMENTS"
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.name;
}

class Units : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Units, SplitAndResolved) {
    std::vector<std::string> units;
    for (const sim::ProgramUnit& unit : sim::program_units(GetParam().message)) {
        units.push_back(unit.header + "|" + unit.arguments);
    }
    // Comparing whole vectors checks count and order too, so a stray empty unit from ";;" fails
    // here.
    EXPECT_EQ(units, GetParam().units);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ProgramMessage, Units, ::testing::Values(
    MessageCase{"one_query", "*IDN?", {"*IDN?|"}},
    MessageCase{"terminator_dropped", "*IDN?\r\n", {"*IDN?|"}},
    MessageCase{"arguments_after_white_space", "C1:BSWV \t WVTP,SINE\n", {"C1:BSWV|WVTP,SINE"}},
    MessageCase{"empty_message", "", {}},
    MessageCase{"white_space_alone", " \n", {}},
    MessageCase{"empty_units_skipped", ";*CLS;;*OPC?;", {"*CLS|", "*OPC?|"}},
    MessageCase{"common_commands_between", "*CLS; *ESE 32 ;*ESR?", {"*CLS|", "*ESE|32", "*ESR?|"}},
    // After a ';' a header is relative to the path of the header before it.
    MessageCase{"relative_to_the_last_path", "SOUR:FREQ 10;VOLT 2", {"SOUR:FREQ|10", "SOUR:VOLT|2"}},
    MessageCase{"relative_path_deepens", "A:B:C 1;D 2;E 3", {"A:B:C|1", "A:B:D|2", "A:B:E|3"}},
    MessageCase{"leading_colon_is_the_root", "SOUR:FREQ 10;:OUTP ON", {"SOUR:FREQ|10", "OUTP|ON"}},
    MessageCase{"leading_colon_first", ":SYST:ERR?", {"SYST:ERR?|"}},
    MessageCase{"common_command_keeps_the_path", "SOUR:FREQ 1;*OPC;VOLT 2",
        {"SOUR:FREQ|1", "*OPC|", "SOUR:VOLT|2"}},
    MessageCase{"root_header_then_relative", "OUTP ON;FREQ 1", {"OUTP|ON", "FREQ|1"}},
    MessageCase{"each_message_starts_at_the_root", "FREQ 1", {"FREQ|1"}},
    MessageCase{"semicolon_in_a_string", "DISP:TEXT \"a;b\";*OPC?", {"DISP:TEXT|\"a;b\"", "*OPC?|"}},
    MessageCase{"semicolon_in_single_quotes", "DISP:TEXT 'a;b'", {"DISP:TEXT|'a;b'"}},
    MessageCase{"doubled_quote_stays_in_the_string", "T \"a\"\";b\";*CLS", {"T|\"a\"\";b\"", "*CLS|"}},
    MessageCase{"unclosed_string_runs_to_the_end", "T \"a;b", {"T|\"a;b"}},
    MessageCase{"semicolon_in_a_block", "DATA #15a;b;c;*CLS", {"DATA|#15a;b;c", "*CLS|"}},
    MessageCase{"block_of_bytes_that_are_no_text", "DATA #12;\n;*CLS"s, {"DATA|#12;\n", "*CLS|"}},
    MessageCase{"block_of_no_stated_length", "DATA #0a;b", {"DATA|#0a;b"}},
    MessageCase{"hash_without_digit_is_no_block", "N #HFF;*CLS", {"N|#HFF", "*CLS|"}},
    MessageCase{"block_longer_than_the_message", "DATA #19ab;c", {"DATA|#19ab;c"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ProgramUnit, QueryIsAHeaderEndingInAQuestionMark) {
    // The extra parentheses keep the preprocessor from splitting the macro's argument at the comma
    // inside the braces.
    EXPECT_TRUE((sim::ProgramUnit{"SYST:ERR?", ""}.query()));
    // The arguments end in a question mark here but the header does not, so this is no query.
    EXPECT_FALSE((sim::ProgramUnit{"C1:BSWV", "WVTP,?"}.query()));
}

} // namespace
