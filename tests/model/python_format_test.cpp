// A getter's reply formats its value as Python's str.format does. The cases by
// name are those where {fmt}, which makes the digits, lays them out otherwise;
// the sweep sets the whole grid of values and field formats before Python 3.11
// itself, where the machine has it.
#include "process.h"
#include "python_format.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using sim::PyValue;

// Formats one value with one reply format and gives back either the text or "refused: " and the
// reason, so success and refusal can both be checked as one string. A table of named cases
// compares that string with a written expectation. The sweep crosses many field formats with many
// values, sends the whole grid as JSON to a Python process, and compares the answers in the order
// they were sent. Both loops over the grid must therefore nest alike.
std::string formatted(const std::string& format, const PyValue& value) {
    sim::ReplyFormat reply;
    // An engaged optional is the reason for the refusal; an empty one means that reply now holds
    // the parsed format.
    if (std::optional<std::string> problem = sim::ReplyFormat::parse(format, reply)) {
        return "refused: " + *problem;
    }
    std::string out;
    // Some refusals depend on the value and can't come from parsing, which never sees it: "{:d}"
    // parses, yet is refused for the text "x".
    if (std::optional<std::string> problem = reply.apply(value, out)) {
        return "refused: " + *problem;
    }
    return out;
}

struct FormatCase {
    const char* name;
    std::string format;
    // Holds a long long, a double or a std::string, and the type matters: "{}" gives "1.0" for the
    // double 1.0. Integers are written as PyValue(3LL) to choose the integer alternative
    // explicitly.
    PyValue value;
    // Either the formatted text in UTF-8 or the full refusal, prefix included, so the wording of a
    // refusal is fixed too.
    std::string expected;
};

// Names the case in GoogleTest's failure output in place of a dump of the struct's bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class PythonFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PythonFormat, GivesPythonsText) {
    EXPECT_EQ(formatted(GetParam().format, GetParam().value), GetParam().expected);
}

// Also used negated, as -nan, to check that a NaN's sign bit does not reach the text.
const double nan = std::numeric_limits<double>::quiet_NaN();

// clang-format off
const FormatCase cases[] = {
    {"float_without_type_keeps_its_point", "{}", 1.0, "1.0"},
    {"float_with_only_a_width_keeps_its_point", "{:6}", 1.0, "   1.0"},
    {"float_with_a_sign_keeps_its_point", "{:+}", 2.0, "+2.0"},
    {"float_turns_scientific_at_sixteen_digits", "{}", 1e16, "1e+16"},
    {"float_below_sixteen_digits_stays_fixed", "{}", 1e15, "1000000000000000.0"},
    {"float_turns_scientific_below_a_ten_thousandth", "{}", 0.00001, "1e-05"},
    {"float_precision_without_type_keeps_a_point", "{:.3}", 1.0, "1.0"},
    {"float_precision_without_type_turns_scientific_a_digit_sooner", "{:.3}", 100.0, "1e+02"},
    {"g_trims_trailing_zeros", "{:g}", 2.5, "2.5"},
    {"alternate_g_keeps_trailing_zeros", "{:#.3g}", 2.0, "2.00"},
    {"percent_multiplies_by_a_hundred", "{:.1%}", 0.25, "25.0%"},
    {"n_is_g_in_the_c_locale", "{:n}", 1234.5, "1234.5"},
    {"int_takes_float_types", "{:.2f}", PyValue(3LL), "3.00"},
    {"int_takes_percent", "{:%}", PyValue(1LL), "100.000000%"},
    {"comma_groups_thousands", "{:,}", PyValue(1234567LL), "1,234,567"},
    {"comma_groups_a_floats_whole_part", "{:,.2f}", 1234567.891, "1,234,567.89"},
    {"underscore_groups_hex_by_four", "{:_x}", PyValue(0xabcdefLL), "ab_cdef"},
    {"equals_pads_after_the_sign", "{:*=6}", PyValue(-5LL), "-****5"},
    {"zero_padding_pads_after_the_sign", "{:06.2f}", -1.5, "-01.50"},
    {"zero_padding_groups_its_zeros", "{:08,}", PyValue(1234LL), "0,001,234"},
    {"zero_before_an_explicit_alignment_only_fills", "{:<05}", PyValue(5LL), "50000"},
    {"zero_padding_fills_a_text_on_its_right", "{:05}", PyValue(std::string("ab")), "ab000"},
    {"center_puts_the_odd_fill_on_the_right", "{:*^6}", PyValue(std::string("abc")), "*abc**"},
    {"width_counts_characters_not_bytes", "{:>4}", PyValue(std::string("\xc3\xa9")),
        "   \xc3\xa9"},
    {"fill_may_be_any_character", "{:\xc3\xa9>3}", PyValue(1LL), "\xc3\xa9\xc3\xa9" "1"},
    {"precision_cuts_a_text", "{:.2}", PyValue(std::string("abcdef")), "ab"},
    {"z_drops_the_sign_of_a_rounded_zero", "{:z.1f}", -0.01, "0.0"},
    {"nan_shows_no_sign", "{}", -nan, "nan"},
    {"upper_case_types_write_inf_in_capitals", "{:F}", INFINITY, "INF"},
    {"alternate_hex_has_its_prefix", "{:#X}", PyValue(255LL), "0XFF"},
    {"c_is_the_character_of_the_code", "{:c}", PyValue(0xe9LL), "\xc3\xa9"},
    {"r_quotes_a_text", "{!r}", PyValue(std::string("it's")), "\"it's\""},
    {"a_escapes_past_ascii", "{!a}", PyValue(std::string("\xc3\xa9")), "'\\xe9'"},
    {"r_of_a_number_is_its_text", "{!r:>5}", 1.5, "  1.5"},
    {"literal_braces_are_doubled", "{{{}}}", PyValue(1LL), "{1}"},
    {"a_field_twice_by_index", "{0}-{0}", PyValue(7LL), "7-7"},
    {"text_refuses_a_number_type", "{:d}", PyValue(std::string("x")),
        "refused: 'd' is no format type of a str"},
    {"int_refuses_a_precision", "{:.2}", PyValue(1LL),
        "refused: an int takes no precision"},
    {"second_automatic_field_has_no_value", "{}{}", PyValue(1LL),
        "refused: a second {} has no value: the reply formats one"},
    {"field_by_name_refused", "{volts}", PyValue(1LL),
        "refused: field {volts}: the reply formats one value, as {} or {0}"},
    {"single_closing_brace_refused", "a}", PyValue(1LL),
        "refused: a '}' alone: write '}}' for one"},
    {"unclosed_field_refused", "{:d", PyValue(1LL),
        "refused: a field without its '}'"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, PythonFormat, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The grid the sweep sets before Python: every field format with every value.
const char* const sweep_formats[] = {
    "",    "10",   "<10",  ">10", "^10", "=10",    "*^9",  "+",       " ",     "-",
    "05",  "010,", "08,",  ",",   "_",   "#",      ".0",   ".1",      ".3",    ".17",
    "e",   ".2e",  "#.0e", "E",   "f",   ".0f",    "#.0f", ".2f",     "F",     "g",
    ".3g", "#g",   "#.3g", "G",   ".0g", "n",      "%",    ".1%",     "z.1f",  "z",
    "d",   "b",    "#b",   "o",   "#o",  "x",      "#x",   "X",       "#X",    "_x",
    "#_b", "c",    "+d",   ",d",  "s",   ".2s",    ">5s",  "+010.2f", " 8.3e", "0=8",
    "x<8", ",.3f", "_.2e", "#.3", "#",   "=+8.2f", "^+9,", "-^7",     ",%",    "z.0e",
};

// The values sit where formatting changes course: both ends of long long, negative zero,
// 9999999999999998.0 just below the switch to scientific at 1e16, and the largest and smallest
// positive doubles. 0.125, 0.5 and 2.5 are exact ties when rounded, and the texts mix quotes,
// escapes and a two-byte character.
std::vector<PyValue> sweep_values() {
    return {PyValue(0LL),
            PyValue(7LL),
            PyValue(-7LL),
            PyValue(255LL),
            PyValue(1234567LL),
            PyValue(-1234567LL),
            PyValue(65LL),
            PyValue(std::numeric_limits<long long>::max()),
            PyValue(std::numeric_limits<long long>::min()),
            0.0,
            -0.0,
            1.0,
            -1.5,
            0.1,
            2.5,
            0.125,
            100.0,
            1234.5678,
            1e16,
            1e15,
            9999999999999998.0,
            1e-5,
            0.0001,
            0.00012345,
            123456789.0,
            1e100,
            1.7976931348623157e308,
            5e-324,
            -0.004,
            0.5,
            1.5,
            99.95,
            INFINITY,
            -INFINITY,
            nan,
            PyValue(std::string("")),
            PyValue(std::string("ab")),
            PyValue(std::string("h\xc3\xa9llo")),
            PyValue(std::string("it's")),
            PyValue(std::string("a\"b'c")),
            PyValue(std::string("tab\tnew\nline\\"))};
}

// Tags the value with its type, as {"int": 7} or {"float": 7.0}, so that the Python side rebuilds
// the same type and does not rely on how JSON spells a number. The double braces make an object
// with one key.
nlohmann::json value_json(const PyValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return {{"str", *text}};
    }
    if (const auto* number = std::get_if<long long>(&value)) {
        return {{"int", *number}};
    }
    double real = std::get<double>(value);
    // JSON has no number for infinity or NaN, and the library would write null. They go as the
    // words "inf", "-inf" and "nan", which Python's float() reads back.
    return {{"float", std::isfinite(real) ? nlohmann::json(real)
                                          : nlohmann::json(std::isnan(real) ? "nan"
                                                           : real > 0       ? "inf"
                                                                            : "-inf")}};
}

// For each case, what Python makes of it: the text, or null where it raises.
const char python_judge[] = R"(
import json, sys
cases = json.load(sys.stdin)
def value(v):
    if 'str' in v: return v['str']
    if 'int' in v: return v['int']
    return float(v['float'])
out = []
for c in cases:
    try: out.append(c['format'].format(value(c['value'])))
    except (ValueError, OverflowError, IndexError): out.append(None)
json.dump(out, sys.stdout)
)";

TEST(PythonFormatSweep, AgreesWithPythonOnEveryValueAndFieldFormat) {
    // Without the interpreter the sweep is skipped, not failed; the named cases still run.
    if (access("/usr/bin/python3", X_OK) != 0) {
        GTEST_SKIP() << "no /usr/bin/python3 to judge";
    }
    nlohmann::json cases = nlohmann::json::array();
    std::vector<std::string> formats;
    for (const char* written : sweep_formats) {
        // A conversion turns the value into text before the field format is applied, so the same
        // format meets other rules: "<{:d}>" takes 7, while "<{!r:d}>" must be refused.
        for (const char* conversion : {"", "!r", "!s", "!a"}) {
            // The angle brackets are literal text around the field, so padding at either end stays
            // visible in a failure: "10" with "!r" becomes "<{!r:10}>".
            formats.push_back(std::string("<{") + conversion + ":" + written + "}>");
        }
    }
    std::vector<PyValue> values = sweep_values();
    // Formats outside, values inside: the comparison below walks the answers by position and
    // depends on this same nesting.
    for (const std::string& format : formats) {
        for (const PyValue& value : values) {
            cases.push_back({{"format", format}, {"value", value_json(value)}});
        }
    }
    runner::ProcessOptions python;
    // The script goes in as an argument and the cases through standard input, so the size of the
    // grid does not run into the limit on argument length.
    python.argv = {"/usr/bin/python3", "-c", python_judge};
    python.input = cases.dump();
    runner::ProcessResult judged = runner::run_process(python);
    // The script turns ValueError, OverflowError and IndexError into null. Another exception ends
    // it with a nonzero status and stops the test here, before its output is parsed.
    ASSERT_EQ(judged.status, 0) << judged.err;
    nlohmann::json expected = nlohmann::json::parse(judged.out);
    // Must stop the test on a mismatch: indexing this non-const array past its end would add
    // nulls, and those would read as refusals by Python.
    ASSERT_EQ(expected.size(), cases.size());
    std::size_t at = 0;
    for (const std::string& format : formats) {
        for (const PyValue& value : values) {
            // Advances once per pair, whichever branch follows, to keep the answers in step with
            // the pairs.
            const nlohmann::json& python = expected[at++];
            std::string ours = formatted(format, value);
            // Names the format and the value in the failure message, since thousands of pairs
            // share one test.
            std::string shown = format + " of " + value_json(value).dump();
            if (python.is_null()) {
                // Where Python raises, a refusal is enough and its wording is left open. Searching
                // backwards from position 0 can match only at the start, which makes rfind a
                // prefix test.
                EXPECT_EQ(ours.rfind("refused: ", 0), 0u) << shown << " gave " << ours;
            } else {
                EXPECT_EQ(ours, python.get<std::string>()) << shown;
            }
        }
    }
}

} // namespace
