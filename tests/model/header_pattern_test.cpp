// Header patterns in SCPI's notation: which headers each takes, and which texts are
// no pattern.
#include "header_pattern.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// takes and refuses hold headers as an instrument would be sent them. The pattern itself is also
// what a failing row is printed as and what its test name is made from.
struct MatchCase {
    const char* pattern;
    std::vector<const char*> takes;
    std::vector<const char*> refuses;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.pattern;
}

class Matches : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Matches, TheFormsOfItsNodes) {
    sim::HeaderPattern pattern;
    // ASSERT, not EXPECT: after a refused pattern the object would still be the default one, and
    // each check below would fail for no reason of its own.
    ASSERT_EQ(sim::parse_header_pattern(GetParam().pattern, pattern), std::nullopt);
    for (const char* header : GetParam().takes) {
        EXPECT_TRUE(pattern.matches(header)) << header;
    }
    for (const char* header : GetParam().refuses) {
        EXPECT_FALSE(pattern.matches(header)) << header;
    }
}

// A node is taken in its short or its long form and nothing between: SYSTem takes SYST and SYSTEM,
// but neither SYS nor SYSTE. A number belongs to both forms, so OUTPut2 takes OUTP2 and OUTPUT2.
// The colon that opens ":C1:BSWV" is not asked of the header. A bracketed node may come once or
// not at all, and the "?" must agree on both sides.
INSTANTIATE_TEST_SUITE_P(
    HeaderPattern, Matches,
    ::testing::Values(MatchCase{"SYSTem:ERRor[:NEXT]?",
                                {"SYST:ERR?", "system:error?", "SYST:ERR:NEXT?",
                                 "System:Error:Next?", "SYSTEM:ERR:NEXT?"},
                                {"SYST:ERR", "SYS:ERR?", "SYSTE:ERR?", "SYST:ERR:NEX?", "SYST?",
                                 "ERR?", "SYST:ERR:NEXT:NEXT?", "SYST:ERRNEXT?"}},
                      MatchCase{"[SOURce:]FREQuency",
                                {"FREQ", "SOUR:FREQ", "source:frequency"},
                                {"SOUR", "SOURCE:", "FREQ?", "SOUR:SOUR:FREQ"}},
                      MatchCase{":C1:BSWV", {"C1:BSWV", "c1:bswv"}, {"C2:BSWV", "C1:BSWV?", "C1"}},
                      MatchCase{"*IDN?", {"*IDN?", "*idn?"}, {"*IDN", "IDN?", "*IDNX?"}},
                      MatchCase{"*RST", {"*RST", "*rst"}, {"*RST?"}},
                      MatchCase{"OUTPut2[:STATe]",
                                {"OUTP2", "OUTPUT2:STAT", "outp2:state"},
                                {"OUTP", "OUTP1", "OUTPU2"}}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores in these names, so the other
        // characters become "_". The index keeps names apart that would then be alike: "*IDN?"
        // becomes _IDN_3.
        std::string name;
        for (const char* c = info.param.pattern; *c != '\0'; ++c) {
            // isalnum is undefined for a negative value other than EOF, hence the cast.
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name + std::to_string(info.index);
    });

TEST(HeaderPattern, RefusesWhatIsNoPattern) {
    for (const char* text : {"",
                             "?",
                             ":",
                             "*",
                             "*idn?",
                             "*I DN",
                             "syst:err?",
                             "FREQ uency",
                             "SYST::ERR",
                             "SYST:",
                             "[SYST]",
                             "SYST[:ERR",
                             "SYST:ERR]",
                             "[[SYST:]ERR]",
                             "[SYST:ERR:]NEXT",
                             "A?:B",
                             "1A",
                             "FREQ-1",
                             "[A]B",
                             "C1:BSWV WVTP"}) {
        // Starts as a valid pattern so that a refusal which had already written part of its result
        // would show below.
        sim::HeaderPattern pattern = sim::header_pattern("*CLS");
        std::optional<std::string> problem = sim::parse_header_pattern(text, pattern);
        // Must end the test on failure, because the next line dereferences problem.
        ASSERT_TRUE(problem.has_value()) << text;
        EXPECT_EQ(*problem,
                  "a header pattern is nodes such as FREQuency joined by ':', an optional one in "
                  "brackets, and '?' ending a query, as SYSTem:ERRor[:NEXT]? or *IDN?: " +
                      std::string(text));
        EXPECT_EQ(pattern.text(), "*CLS") << "a refused pattern leaves the one given alone";
    }
}

} // namespace
