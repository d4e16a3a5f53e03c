// The instruments' records as JSON Lines: each event written and read back, bytes
// exactly whether or not they are text, and lines that are no record refused.
#include "records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using sim::Record;
using Event = Record::Event;

// One row of the round-trip table: a record and the exact line that must stand for it. The test
// adds the newline itself in both directions, so a line that ended in one would be read as having
// a blank line after it, which is refused.
struct RoundTrip {
    // Becomes the test's name through the generator given to INSTANTIATE_TEST_SUITE_P, so it must
    // be unique in the table and hold only letters, digits and underscores.
    const char* name;
    Record record;
    // Written out by hand in each row rather than made with record_line, so the expected form does
    // not depend on the code under test.
    std::string line; // without its newline
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoundTrip. Without it a failing row would be shown as a dump of the object's raw bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.name;
}

// The other builders that carry bytes start from this one. It does not say whether the line will
// hold "text" or "base64": record_line picks that from the bytes alone, so "x" goes out as text
// and "\xff" as "/w==".
Record with_bytes(Event event, std::string bytes) {
    Record record{event};
    record.bytes = std::move(bytes);
    return record;
}

// Takes the access as the word that stands in the line. The reader knows "read-only", "write-only"
// and "read-write" and refuses others, such as "append". The truncate flag is written even when
// false, and a line without it is refused.
Record opened(const char* access, bool truncate) {
    Record record{Event::open};
    record.access = access;
    record.truncate = truncate;
    return record;
}

// A write of which only the first bytes were taken: the bytes are those taken, and offered counts
// all that the writer had. Offered must be the larger, as in "C1:BS" with 5 of 19 taken; a line
// with 3 bytes and 3 offered is refused.
Record short_message(std::string taken, std::size_t offered) {
    Record record = with_bytes(Event::message, std::move(taken));
    record.offered = offered;
    return record;
}

// The error goes in as its symbol, such as "EIO". Its number, or the symbol in lower case, would
// be written to a line that cannot be read back.
Record failed_write(const char* error, std::string bytes) {
    Record record = with_bytes(Event::write_failed, std::move(bytes));
    record.error = error;
    return record;
}

// A read as the bench records it: the piece sent and what read(2) returned.
Record handed_out(std::string piece, std::size_t returned) {
    Record record = with_bytes(Event::read, std::move(piece));
    // Given apart from the piece because the two need not agree: the wrong-tag row sends the one
    // byte "M" and returns 0.
    record.returned = returned;
    return record;
}

// A read that got no piece and failed. The bytes are left alone, since a line with an answer may
// not also carry "text", and returned stays unset because a read either returns bytes or fails.
Record unanswered(Record::Answer answer, const char* error) {
    Record record{Event::read};
    record.answer = answer;
    record.error = error;
    return record;
}

// Like unanswered there is an answer in place of a piece, but this read returned instead of
// failing, so it sets returned and leaves the error out.
Record rejected(Record::Answer answer) {
    Record record{Event::read};
    record.answer = answer;
    // A count of 0 is not the same as no count: this one is written as "returned":0, while an
    // unset one leaves the member off the line.
    record.returned = 0;
    return record;
}

// Holds a piece and an error at once, which the format allows; only "returned" and "error" shut
// each other out. The lateness is a whole number in the line, so 7000 is written without quotes.
Record late_piece(std::string piece, std::size_t late, const char* error) {
    Record record = with_bytes(Event::read, std::move(piece));
    record.late = late;
    record.error = error;
    return record;
}

// The pointer to member picks which flag to set, so one builder serves both wrong_tag and
// unplugged. Passing nullopt for returned keeps that member off the line, as in the unplugged row.
Record flagged(bool Record::*flag, std::optional<std::size_t> returned) {
    Record record = with_bytes(Event::read, "M");
    // Only a flag that is set shows in the line; the rows built without this helper expect neither
    // "wrong-tag" nor "unplugged" in theirs.
    record.*flag = true;
    record.returned = returned;
    return record;
}

class Records : public ::testing::TestWithParam<RoundTrip> {};

// Checks writer and reader each against the same literal line. Feeding the writer's output
// straight to the reader would let a mistake made alike in both pass unseen.
TEST_P(Records, ReadBackAsWritten) {
    const RoundTrip& c = GetParam();
    EXPECT_EQ(sim::record_line(c.record), c.line + "\n");
    std::vector<Record> read = sim::parse_records(c.line + "\n");
    // Must be an ASSERT: with no record read, the read[0] below would reach past the end of the
    // vector.
    ASSERT_EQ(read.size(), 1u);
    // Compares inside EXPECT_TRUE so that a failure shows the record as its line, which can be set
    // beside the expected one.
    EXPECT_TRUE(read[0] == c.record) << "read back as " << sim::record_line(read[0]);
}

// clang-format off
const RoundTrip round_trips[] = {
    {"open_to_write_truncating", opened("write-only", true),
        R"({"event":"open","access":"write-only","truncate":true})"},
    {"open_to_read", opened("read-only", false),
        R"({"event":"open","access":"read-only","truncate":false})"},
    {"open_to_read_and_write", opened("read-write", false),
        R"({"event":"open","access":"read-write","truncate":false})"},
    {"close", {Event::close}, R"({"event":"close"})"},
    {"message", with_bytes(Event::message, "*IDN?"), R"({"event":"message","text":"*IDN?"})"},
    {"empty_message", with_bytes(Event::message, ""), R"({"event":"message","text":""})"},
    {"short_write", short_message("C1:BS", 19),
        R"({"event":"message","text":"C1:BS","offered":19})"},
    {"short_write_of_nothing", short_message("", 5),
        R"({"event":"message","text":"","offered":5})"},
    {"control_bytes_escaped", with_bytes(Event::message, "a\n\r\t\x1b\x7f"),
        "{\"event\":\"message\",\"text\":\"a\\n\\r\\t\\u001b\x7f\"}"},
    {"nul_is_text", with_bytes(Event::message, std::string("a\0b", 3)),
        R"({"event":"message","text":"a\u0000b"})"},
    {"quote_and_backslash", with_bytes(Event::message, "\"\\"),
        R"({"event":"message","text":"\"\\"})"},
    {"utf8_as_it_is", with_bytes(Event::read, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80"),
        "{\"event\":\"read\",\"text\":\"Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80\"}"},
    {"last_code_point_is_text", with_bytes(Event::read, "\xf4\x8f\xbf\xbf"),
        "{\"event\":\"read\",\"text\":\"\xf4\x8f\xbf\xbf\"}"},
    {"byte_ff_as_base64", with_bytes(Event::message, "\xff"),
        R"({"event":"message","base64":"/w=="})"},
    {"lone_continuation_byte", with_bytes(Event::read, "ab\x80"),
        R"({"event":"read","base64":"YWKA"})"},
    {"overlong_slash", with_bytes(Event::read, "\xc0\xaf"), R"({"event":"read","base64":"wK8="})"},
    {"overlong_three_bytes", with_bytes(Event::read, "\xe0\x80\xaf"),
        R"({"event":"read","base64":"4ICv"})"},
    {"surrogate", with_bytes(Event::read, "\xed\xa0\x80"), R"({"event":"read","base64":"7aCA"})"},
    {"past_the_last_code_point", with_bytes(Event::read, "\xf4\x90\x80\x80"),
        R"({"event":"read","base64":"9JCAgA=="})"},
    {"sequence_cut_short", with_bytes(Event::read, "x\xe2\x82"),
        R"({"event":"read","base64":"eOKC"})"},
    {"short_write_of_bytes", short_message("\xfe\xff", 3),
        R"({"event":"message","base64":"/v8=","offered":3})"},
    {"write_failed_eio", failed_write("EIO", "*IDN?"),
        R"({"event":"write-failed","error":"EIO","text":"*IDN?"})"},
    {"write_failed_timed_out", failed_write("ETIMEDOUT", "x"),
        R"({"event":"write-failed","error":"ETIMEDOUT","text":"x"})"},
    {"write_failed_gone", failed_write("ENODEV", "\x80"),
        R"({"event":"write-failed","error":"ENODEV","base64":"gA=="})"},
    {"write_failed_with_any_error", failed_write("EPROTO", "x"),
        R"({"event":"write-failed","error":"EPROTO","text":"x"})"},
    {"read", with_bytes(Event::read, "M,AKIP-3409-4,S,1.0\n"),
        R"({"event":"read","text":"M,AKIP-3409-4,S,1.0\n"})"},
    {"read_handed_out", handed_out("M,X\n", 4), R"({"event":"read","text":"M,X\n","returned":4})"},
    {"read_of_nothing_pending", unanswered(Record::Answer::nothing_pending, "ETIMEDOUT"),
        R"({"event":"read","answer":"nothing-pending","error":"ETIMEDOUT"})"},
    {"read_rejecting_a_late_reply", rejected(Record::Answer::nothing_pending),
        R"({"event":"read","answer":"nothing-pending","returned":0})"},
    {"read_of_a_halt", unanswered(Record::Answer::halt, "EPIPE"),
        R"({"event":"read","answer":"halt","error":"EPIPE"})"},
    {"read_of_a_late_piece", late_piece("M,X\n", 7000, "ETIMEDOUT"),
        R"({"event":"read","text":"M,X\n","late":7000,"error":"ETIMEDOUT"})"},
    {"read_of_a_wrong_tag", flagged(&Record::wrong_tag, 0),
        R"({"event":"read","text":"M","wrong-tag":true,"returned":0})"},
    {"read_cut_off_by_an_unplug", flagged(&Record::unplugged, std::nullopt),
        R"({"event":"read","text":"M","unplugged":true})"},
    {"unplug", {Event::unplug}, R"({"event":"unplug"})"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Events, Records, ::testing::ValuesIn(round_trips),
                         [](const auto& info) { return std::string(info.param.name); });

// Goes through all 65536 pairs, so it meets escapes, plain ASCII, whole two-byte UTF-8 sequences
// and broken ones. For example c3 bc is valid UTF-8 and can go as text, while c0 af is overlong
// and needs base64; both must come back as the same two bytes.
TEST(RecordBytes, EveryByteAndEveryPairReadsBackExactly) {
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            // The braces make a string of exactly two characters, so a zero byte counts like any
            // other. The casts are needed because an int that is not a constant may not narrow to
            // char inside braces.
            std::string bytes = {static_cast<char>(first), static_cast<char>(second)};
            std::vector<Record> read =
                sim::parse_records(sim::record_line(with_bytes(Event::message, bytes)));
            // ASSERT ends the test at the first bad pair; EXPECT could print a message for each of
            // the 65536.
            ASSERT_EQ(read.size(), 1u);
            ASSERT_EQ(read[0].bytes, bytes) << first << " " << second;
        }
    }
}

// Whatever error a fault kind fails a write with, its record reads back.
TEST(RecordErrors, EveryNamedErrorReadsBack) {
    // Counts the numbers that were really tested. The loop skips those without a name, so if
    // error_name gave back plain numbers throughout, it would pass without checking one record.
    unsigned named = 0;
    // Linux keeps its error numbers below 4096, so this range takes in each one without naming
    // them here.
    for (int error = 1; error < 4096; ++error) {
        std::string name = sim::error_name(error);
        // error_name answers with the decimal digits when a number has no symbol, as 4000 gives
        // "4000". That answer marks a gap in the numbering, and such a number has no record to
        // test.
        if (name == std::to_string(error)) {
            continue;
        }
        ++named;
        EXPECT_EQ(name[0], 'E') << error;
        Record record = failed_write(name.c_str(), "x");
        // Comparing whole vectors checks in one step that exactly one record came back and that it
        // equals the one written.
        EXPECT_EQ(sim::parse_records(sim::record_line(record)), std::vector<Record>{record})
            << name;
    }
    // Every error Linux has, not a chosen few.
    EXPECT_GE(named, 100u);
}

// EHWPOISON stands at the far end of Linux's usual numbering, so it shows that the names do not
// stop at the older, lower errors. The last check fixes the fallback that the loop above relies on
// to find gaps.
TEST(RecordErrors, AreNamedAsTheirSymbols) {
    EXPECT_EQ(sim::error_name(EIO), "EIO");
    EXPECT_EQ(sim::error_name(EPROTO), "EPROTO");
    EXPECT_EQ(sim::error_name(EHWPOISON), "EHWPOISON");
    EXPECT_EQ(sim::error_name(4000), "4000");
}

// The text ends without a newline after its third record. A newline ends a line and does not begin
// another, so adding one must still give three records and not a refused blank fourth line.
TEST(RecordLines, ReadInOrderWithOrWithoutAFinalNewline) {
    std::string text = R"({"event":"open","access":"read-only","truncate":false})"
                       "\n"
                       R"({"event":"read","text":"a"})"
                       "\n"
                       R"({"event":"close"})";
    std::vector<Record> read = sim::parse_records(text);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_TRUE(read[0] == opened("read-only", false));
    EXPECT_TRUE(read[1] == with_bytes(Event::read, "a"));
    EXPECT_TRUE(read[2] == Record{Event::close});
    EXPECT_EQ(sim::parse_records(text + "\n").size(), 3u);
    // No text at all means no lines, so the result is an empty list and not the "not JSON" that a
    // blank line earns.
    EXPECT_TRUE(sim::parse_records("").empty());
}

// Only message events count. The bytes of the failed write, "lost", and of the read, "reply", stay
// out, and the short write gives the two bytes that were taken, "C1", although 4 were offered.
TEST(RecordLines, MessagesAreTheMessagesBytesInOrder) {
    std::vector<Record> records = {opened("write-only", false), with_bytes(Event::message, "*IDN?"),
                                   failed_write("EIO", "lost"), with_bytes(Event::read, "reply"),
                                   short_message("C1", 4),      {Event::close}};
    EXPECT_EQ(sim::messages_of(records), (std::vector<std::string>{"*IDN?", "C1"}));
}

// One row of the refusal table: a whole input, which may run over several lines, and the full
// error it must raise, with the number of the line at fault, counted from 1.
struct Refused {
    const char* name;
    std::string text;
    std::string error;
};

void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.name;
}

class NoRecord : public ::testing::TestWithParam<Refused> {};

// The message is compared in full, so a change to its wording or to the line it names has to be
// made in the table too.
TEST_P(NoRecord, IsRefusedByItsLine) {
    try {
        sim::parse_records(GetParam().text);
        // Reached only when the parser threw nothing; without it, a bad line taken as a record
        // would let the test pass.
        ADD_FAILURE() << "taken as records";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().error);
    }
}

const std::string closed = R"({"event":"close"})"
                           "\n";

// clang-format off
const Refused refusals[] = {
    {"not_json", closed + "close\n", "line 2: not JSON"},
    {"blank_line", closed + "\n" + closed, "line 2: not JSON"},
    {"cut_short", closed + R"({"event":"clo)", "line 2: not JSON"},
    {"invalid_utf8_in_a_string", "{\"event\":\"message\",\"text\":\"\xff\"}", "line 1: not JSON"},
    {"not_an_object", "[\"close\"]", "line 1: not a JSON object"},
    {"two_objects_on_a_line", closed.substr(0, closed.size() - 1) + closed,
        "line 1: not JSON"},
    {"no_event", "{}", "line 1: no \"event\""},
    {"event_not_a_string", R"({"event":7})", "line 1: \"event\" must be a string"},
    {"unknown_event", R"({"event":"reset"})", "line 1: unknown event \"reset\""},
    {"event_in_another_case", R"({"event":"Close"})", "line 1: unknown event \"Close\""},
    {"unknown_member", R"({"event":"close","text":"x"})", "line 1: unknown member \"text\""},
    {"member_twice", R"({"event":"close","event":"close"})", "line 1: a member given twice"},
    {"open_without_access", R"({"event":"open","truncate":false})", "line 1: no \"access\""},
    {"open_without_truncate", R"({"event":"open","access":"read-only"})",
        "line 1: no \"truncate\""},
    {"unknown_access", R"({"event":"open","access":"append","truncate":false})",
        "line 1: unknown access \"append\""},
    {"truncate_not_a_boolean", R"({"event":"open","access":"read-only","truncate":1})",
        "line 1: \"truncate\" must be true or false"},
    {"message_without_bytes", R"({"event":"message"})",
        "line 1: needs exactly one of \"text\" and \"base64\""},
    {"message_with_both", R"({"event":"message","text":"a","base64":"YQ=="})",
        "line 1: needs exactly one of \"text\" and \"base64\""},
    {"text_not_a_string", R"({"event":"read","text":null})",
        "line 1: \"text\" must be a string"},
    {"base64_unpadded", R"({"event":"read","base64":"/w"})",
        "line 1: \"base64\" is not standard padded base64"},
    {"base64_stray_character", R"({"event":"read","base64":"/w*="})",
        "line 1: \"base64\" is not standard padded base64"},
    {"base64_url_alphabet", R"({"event":"read","base64":"_w=="})",
        "line 1: \"base64\" is not standard padded base64"},
    {"base64_with_a_space", R"({"event":"read","base64":"YW Jj"})",
        "line 1: \"base64\" is not standard padded base64"},
    {"offered_no_more_than_taken", R"({"event":"message","text":"abc","offered":3})",
        "line 1: \"offered\" must be more than the 3 bytes taken"},
    {"offered_negative", R"({"event":"message","text":"abc","offered":-4})",
        "line 1: \"offered\" must be a whole number"},
    {"offered_a_fraction", R"({"event":"message","text":"abc","offered":4.5})",
        "line 1: \"offered\" must be a whole number"},
    {"offered_on_a_read", R"({"event":"read","text":"abc","offered":4})",
        "line 1: unknown member \"offered\""},
    {"read_of_nothing", R"({"event":"read","returned":0})",
        "line 1: needs exactly one of \"text\" and \"base64\""},
    {"unknown_answer", R"({"event":"read","answer":"piece","text":"a"})",
        "line 1: unknown answer \"piece\""},
    {"answer_with_bytes", R"({"event":"read","answer":"halt","text":"a"})",
        "line 1: unknown member \"text\""},
    {"late_without_a_piece", R"({"event":"read","answer":"nothing-pending","late":5})",
        "line 1: unknown member \"late\""},
    {"late_not_a_count", R"({"event":"read","text":"a","late":"soon"})",
        "line 1: \"late\" must be a whole number"},
    {"wrong_tag_not_a_boolean", R"({"event":"read","text":"a","wrong-tag":1})",
        "line 1: \"wrong-tag\" must be true or false"},
    {"returned_and_failed", R"({"event":"read","text":"a","returned":1,"error":"EPIPE"})",
        "line 1: a read returns bytes or fails, not both"},
    {"returned_negative", R"({"event":"read","text":"a","returned":-1})",
        "line 1: \"returned\" must be a whole number"},
    {"unknown_read_error", R"({"event":"read","text":"a","error":"EMELT"})",
        "line 1: unknown error \"EMELT\""},
    {"old_timed_out_read", R"({"event":"read-timed-out"})",
        "line 1: unknown event \"read-timed-out\""},
    {"write_failed_without_error", R"({"event":"write-failed","text":"a"})",
        "line 1: no \"error\""},
    {"unknown_error", R"({"event":"write-failed","error":"EMELT","text":"a"})",
        "line 1: unknown error \"EMELT\""},
    {"error_in_lower_case", R"({"event":"write-failed","error":"eio","text":"a"})",
        "line 1: unknown error \"eio\""},
    {"error_by_its_number", R"({"event":"write-failed","error":"5","text":"a"})",
        "line 1: unknown error \"5\""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Lines, NoRecord, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
