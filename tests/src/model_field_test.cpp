// The model field taken out of an identification reply line, with no instrument involved.
#include "instruments.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Feeds reply lines straight to model_field and compares what comes back byte for byte. The field
// needs both commas: "a,b," gives "b", while "a,b" gives an empty string. Spaces, carriage returns
// and non-ASCII bytes inside the field must come through unchanged. Each table row becomes a test
// named after it.
struct FieldCase {
    const char* name;
    std::string reply;
    std::string model;
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

class ModelField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ModelField, IsTheTextBetweenTheFirstTwoCommas) {
    // Comparing std::string values counts embedded NUL bytes, so the 7-byte reply in nul_byte_kept
    // must yield all 3 bytes of its field.
    EXPECT_EQ(model_field(GetParam().reply), GetParam().model);
}

// clang-format off
const FieldCase replies[] = {
    // name, reply line, model
    {"four_fields", "Maker,AKIP-3409-4,SN,1.0", "AKIP-3409-4"},
    {"spaces_and_case_kept", "Maker , Akip 1 ,SN", " Akip 1 "},
    {"more_fields_ignored", "a,b,c,d,e,f", "b"},
    {"three_fields_enough", "a,b,c", "b"},
    {"trailing_comma_ends_the_field", "a,b,", "b"},
    {"empty_maker", ",AKIP-4131/1,SN", "AKIP-4131/1"},
    {"empty_second_field", "a,,c", ""},
    {"one_comma_gives_empty", "a,b", ""},
    {"no_comma_gives_empty", "AKIP-3409-4", ""},
    {"empty_reply", "", ""},
    {"nul_byte_kept", std::string("a,b\0c,d", 7), std::string("b\0c", 3)},
    {"carriage_return_kept", "a,b\r,c\r", "b\r"},
    {"non_ascii_kept", "a,\xc3\x9f\xff,c", "\xc3\x9f\xff"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Replies, ModelField, ::testing::ValuesIn(replies),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
