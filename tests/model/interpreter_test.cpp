// An instrument's answers to program messages: the common commands, the error queue,
// compound messages, and the replies and headers a description gives.
#include "interpreter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Exchange = std::pair<std::string, std::optional<std::string>>; // message, response

// One scenario: messages sent in turn to one instrument, and the error codes it must leave. The
// messages share one status, so a later one sees what an earlier one set, as *ESE? reads back the
// 36 of *ESE 36. The next scenario starts afresh.
struct InterpretCase {
    const char* name;
    std::vector<Exchange> exchanges;
    // Errors that the case itself reads out with SYST:ERR? or drops with *CLS are gone by then and
    // do not belong here.
    std::vector<int> errors; // left in the queue afterwards, oldest first
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type. A failing case is then shown by its name.
void PrintTo(const InterpretCase& c, std::ostream* os) {
    *os << c.name;
}

// The instrument the tests of interpret start from. Tests that need more replies or dialogues add
// them to their own copy, since it is returned by value.
sim::InstrumentConfig instrument() {
    sim::InstrumentConfig config;
    config.identity = "M,X,S,V\n";
    config.replies["C1:BSWV?"] = "C1:BSWV WVTP,SINE\n";
    // Configured text goes out as it stands, and in a compound response the last part decides the
    // ending: "RAW?;*OPC?" gives "no newline;1\n", while "*OPC?;RAW?" gives "1;no newline".
    config.replies["RAW?"] = "no newline";
    // An accepted header causes neither a reply nor an error. This pattern has no '?', so it takes
    // SOUR:FREQ 10 but leaves SOUR:FREQ? an undefined header, -113.
    config.accepts.push_back(sim::header_pattern("[SOURce:]FREQuency"));
    // Accepted as a query without a reply to give: MEAS:VOLT? queues no error, whereas MEAS:CURR?,
    // which nothing defines, queues -113.
    config.accepts.push_back(sim::header_pattern("MEASure:VOLTage?"));
    return config;
}

class Interpret : public ::testing::TestWithParam<InterpretCase> {};

TEST_P(Interpret, AnswersEachMessage) {
    sim::InstrumentConfig config = instrument();
    sim::StatusRegisters status;
    // A new status holds the power-on event, 128. Reading the events clears it, so the cases start
    // from *ESR? 0; without this the *ESR? after *OPC would include that bit as well as the
    // expected 1.
    status.take_events();
    for (const auto& [message, response] : GetParam().exchanges) {
        // The response is an optional, so no response at all differs from an empty one. The
        // message is appended because one case may send several.
        EXPECT_EQ(sim::interpret(message, config, status).response, response) << message;
    }
    std::vector<int> errors;
    // Each call takes the oldest error out, and code 0 says that the queue is empty. In
    // errors_oldest_first the queue is -113, -113, -222; the two queries take the first two, and
    // this loop finds -222.
    for (sim::ScpiError e = status.next_error(); e.code != 0; e = status.next_error()) {
        errors.push_back(e.code);
    }
    EXPECT_EQ(errors, GetParam().errors);
}

std::optional<std::string> none = std::nullopt;
// Ends in a newline because it is a whole response. Inside a compound response the same text
// stands before a ';' without it, so those cases spell it out.
const std::string no_error = "0,\"No error\"\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Interpreter, Interpret, ::testing::Values(
    InterpretCase{"identity_as_configured", {{"*IDN?", "M,X,S,V\n"}}, {}},
    InterpretCase{"configured_reply", {{"c1:bswv?\n", "C1:BSWV WVTP,SINE\n"}}, {}},
    InterpretCase{"configured_reply_without_newline", {{"RAW?", "no newline"}}, {}},
    InterpretCase{"empty_queue_says_no_error", {{"SYST:ERR?", no_error}}, {}},
    InterpretCase{"error_query_in_every_form", {
        {"BOGUS", none}, {"SYST:ERR?", "-113,\"Undefined header\"\n"},
        {"BOGUS", none}, {"system:error:next?", "-113,\"Undefined header\"\n"},
        {"BOGUS", none}, {":System:Err:Next?", "-113,\"Undefined header\"\n"},
        {"SYST:ERROR?", no_error}}, {}},
    InterpretCase{"misspelt_error_query", {{"SYST:ERRO?", none}}, {-113}},
    InterpretCase{"errors_oldest_first", {{"A;B", none}, {"*ESE 300", none},
        {"SYST:ERR?;:SYST:ERR?", "-113,\"Undefined header\";-113,\"Undefined header\"\n"}}, {-222}},
    InterpretCase{"unknown_query_has_no_reply", {{"MEAS:CURR?", none}}, {-113}},
    InterpretCase{"accepted_command", {{"SOUR:FREQ 10", none}, {"frequency 5", none},
        {"SOURCE:FREQUENCY 1", none}}, {}},
    InterpretCase{"accepted_query_has_no_reply", {{"MEAS:VOLT?", none}}, {}},
    InterpretCase{"accepted_command_is_not_its_query", {{"SOUR:FREQ?", none}}, {-113}},
    InterpretCase{"stock_waveform_command", {{"C1:BSWV WVTP,SQUARE", none}, {"c1:bswv wvtp,", none}}, {}},
    InterpretCase{"empty_message_does_nothing", {{"", none}, {"\n", none}}, {}},
    // Compound messages: one response message, the parts joined by ';'.
    InterpretCase{"compound_queries", {{"*IDN?;*OPC?", "M,X,S,V;1\n"}}, {}},
    InterpretCase{"compound_with_commands_between", {{"*CLS;*ESE 16;*OPC?;*ESE?\n", "1;16\n"}}, {}},
    InterpretCase{"compound_ending_in_a_text_without_newline", {{"*OPC?;RAW?", "1;no newline"}}, {}},
    InterpretCase{"compound_with_a_text_without_newline_between", {{"RAW?;*OPC?", "no newline;1\n"}}, {}},
    InterpretCase{"compound_with_an_error_between", {{"*OPC?;BOGUS;*OPC?", "1;1\n"}}, {-113}},
    InterpretCase{"compound_path_rule", {{"SOUR:FREQ 1;FREQ 2", none}, {"SOUR:FREQ 1;SOUR:FREQ 2", none}},
        {-113}},
    InterpretCase{"compound_errors_in_order", {{"*OPC?;SYST:ERR?;:X;:SYST:ERR?",
        "1;0,\"No error\";-113,\"Undefined header\"\n"}}, {}},
    // After SYST:ERR? the path is SYST: and SYST:ERR? again is SYST:SYST:ERR?.
    InterpretCase{"compound_path_rule_for_queries", {{"SYST:ERR?;ERR?;SYST:ERR?",
        "0,\"No error\";0,\"No error\"\n"}}, {-113}},
    // The status registers through their commands.
    InterpretCase{"power_on_event", {{"*ESR?", "0\n"}}, {}},
    InterpretCase{"opc_sets_its_event", {{"*OPC", none}, {"*ESR?", "1\n"}, {"*ESR?", "0\n"}}, {}},
    InterpretCase{"event_enable", {{"*ESE 36", none}, {"*ESE?", "36\n"}}, {}},
    InterpretCase{"event_enable_as_488_numbers", {{"*ESE 3.2E1", none}, {"*ESE?", "32\n"},
        {"*ESE 31.6", none}, {"*ESE?", "32\n"}, {"*ESE +0", none}, {"*ESE?", "0\n"}}, {}},
    InterpretCase{"service_request_enable_ignores_bit_6", {{"*SRE 255", none}, {"*SRE?", "191\n"}}, {}},
    InterpretCase{"status_byte_with_an_error", {{"BOGUS", none}, {"*STB?", "4\n"}}, {-113}},
    InterpretCase{"status_byte_with_esb", {{"*ESE 32", none}, {"BOGUS", none}, {"*STB?", "36\n"},
        {"*ESR?", "32\n"}, {"*STB?", "4\n"}}, {-113}},
    InterpretCase{"status_byte_with_mss", {{"*SRE 4;*ESE 0", none}, {"BOGUS", none},
        {"*STB?", "68\n"}}, {-113}},
    InterpretCase{"cls_empties_the_queue_and_events", {{"BOGUS;*OPC", none}, {"*CLS", none},
        {"*ESR?;SYST:ERR?", "0;0,\"No error\"\n"}}, {}},
    InterpretCase{"commands_that_do_nothing_here", {{"*WAI;*RST;*TRG", none}}, {}},
    // Out-of-range or malformed values are errors and change nothing.
    InterpretCase{"event_enable_out_of_range", {{"*ESE 8", none}, {"*ESE 256", none}, {"*ESE -1", none},
        {"*ESE?", "8\n"}}, {-222, -222}},
    InterpretCase{"event_enable_not_a_number", {{"*ESE 8", none}, {"*ESE ON", none}, {"*ESE 0x10", none},
        {"*ESE 1 2", none}, {"*ESE INF", none}, {"*ESE?", "8\n"}}, {-104, -104, -104, -104}},
    InterpretCase{"service_request_enable_out_of_range", {{"*SRE 16", none}, {"*SRE 1E3", none},
        {"*SRE?", "16\n"}}, {-222}},
    InterpretCase{"value_missing", {{"*SRE", none}, {"*ESE", none}}, {-109, -109}},
    InterpretCase{"value_not_taken", {{"*CLS 1", none}, {"*ESE? 1", none}, {"*IDN? x", none},
        {"SYST:ERR? 1", none}}, {-108, -108, -108, -108}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A reply configured for a header the instrument answers itself is the one it gives.
TEST(Interpreter, ConfiguredReplyOverridesItsOwn) {
    sim::InstrumentConfig config = instrument();
    // The same header as the instrument's own error query, so the two compete for SYST:ERR? and
    // the configured text has to win.
    config.replies["SYST:ERR?"] = "0,\"No error\"\n";
    config.replies[":C1:OUTP?"] = "C1:OUTP ON\n";
    sim::StatusRegisters status;
    // BOGUS has just queued -113, yet the answer is the configured "No error": the queue is not
    // consulted.
    EXPECT_EQ(sim::interpret("BOGUS;SYST:ERR?", config, status).response, "0,\"No error\"\n");
    // The error is still there to be taken, which shows that the configured reply did not remove
    // it on the way.
    EXPECT_EQ(status.next_error(), sim::scpi::undefined_header);
    EXPECT_EQ(sim::interpret("C1:OUTP?", config, status).response, "C1:OUTP ON\n")
        << "a header given with its leading ':' is the same header";
}

// The flag follows the headers and not the replies: a query counts even if it is only accepted or
// is undefined, so a caller can tell a query left without an answer from a plain command.
TEST(Interpreter, SaysWhetherTheMessageQueried) {
    sim::InstrumentConfig config = instrument();
    sim::StatusRegisters status;
    EXPECT_TRUE(sim::interpret("*CLS;MEAS:VOLT?", config, status).queried);
    EXPECT_TRUE(sim::interpret("BOGUS?", config, status).queried);
    // The '?' stands in the argument here; only one that ends a header makes a query.
    EXPECT_FALSE(sim::interpret("C1:BSWV WVTP,?", config, status).queried);
    EXPECT_FALSE(sim::interpret("*ID", config, status).queried);
}

// A dialogue answers every spelling of its pattern: either form of each node, in any
// case, its optional nodes left out or not; its delay goes with its reply, and a
// message's delays add up.
TEST(Interpreter, DialogueAnswersEitherFormInAnyCaseAfterItsDelay) {
    using std::chrono::milliseconds;
    sim::InstrumentConfig config = instrument();
    // Both optional nodes are tried below left out and given, and separately: SENS:VOLT:DC? has
    // the two, :Volt:Dc? only the second.
    config.dialogues.push_back(
        {sim::header_pattern("[SENSe:]VOLTage[:DC]?"), "1.25\n", milliseconds(200)});
    config.dialogues.push_back({sim::header_pattern("CURVe?"), "#13abc\n", milliseconds(0)});
    sim::StatusRegisters status;
    for (const char* spelling :
         {"VOLT?", "volt?", "SENS:VOLT:DC?", "sense:voltage?", ":Volt:Dc?"}) {
        sim::Interpretation answered = sim::interpret(spelling, config, status);
        EXPECT_EQ(answered.response, "1.25\n") << spelling;
        EXPECT_EQ(answered.delay, milliseconds(200)) << spelling;
    }
    // The delays add to 200 + 200 + 0 = 400 ms. Each inner reply loses its newline before the ';'
    // that joins it to the next, and the last one keeps its own.
    sim::Interpretation both = sim::interpret("VOLT?;VOLT?;CURVE?", config, status);
    EXPECT_EQ(both.response, "1.25;1.25;#13abc\n");
    EXPECT_EQ(both.delay, milliseconds(400));
    // VOLTA lies between the short form VOLT and the long form VOLTAGE. A node matches one of the
    // two forms, not whatever abbreviation lies between them.
    EXPECT_EQ(sim::interpret("VOLTA?", config, status).response, std::nullopt);
    // The optional SENSe node belongs to the voltage pattern alone and does not carry over to
    // CURVe?.
    EXPECT_EQ(sim::interpret("SENS:CURV?", config, status).response, std::nullopt);
    // One error for each of the two refused spellings and then code 0, so none of the accepted
    // spellings above queued anything.
    EXPECT_EQ(status.next_error(), sim::scpi::undefined_header);
    EXPECT_EQ(status.next_error(), sim::scpi::undefined_header);
    EXPECT_EQ(status.next_error().code, 0);
}

// A pyvisa-sim device hands on what it does not define: the status runs a message of
// its own commands, and leaves any other alone, unrun.
TEST(Interpreter, StatusCommandsAloneAreRunInAResponderPlace) {
    // The events are not taken here, so the power-on event is still set; the expected 128 and 32
    // below rest on it. All the messages share this status, so their order matters.
    sim::StatusRegisters status;
    // Tells three outcomes apart: a message the status does not take, one it runs without a
    // response, and one it answers.
    auto run = [&](const char* message) {
        std::optional<sim::Interpretation> answered =
            sim::interpret_status_commands(message, status);
        return answered ? answered->response.value_or("(none)") : "(not its own)";
    };
    EXPECT_EQ(run("*ESE 128;*ESE?"), "128") << "no terminator: the device adds its own";
    // Event 128 is set and *ESE 128 enables it, so the event summary bit of the status byte, worth
    // 32, is set.
    EXPECT_EQ(run("*STB?"), "32") << "PON is enabled";
    // The first read returns the events and clears them, so the second, in the same message, finds
    // 0.
    EXPECT_EQ(run("*ESR?;*ESR?"), "128;0");
    EXPECT_EQ(run("*OPC?"), "1");
    // The message has to be judged whole before any of it runs. Had *ESE 8 run before BOGUS was
    // seen, the *ESE? that follows would read 8 instead of 128.
    EXPECT_EQ(run("*ESE 8;BOGUS"), "(not its own)");
    EXPECT_EQ(run("*ESE?"), "128") << "a message not all its own is not run";
    EXPECT_EQ(run("*IDN?"), "(not its own)") << "the identity is the device's to give";
    EXPECT_EQ(run(""), "(not its own)");
    // The header is the status's own, so the message is taken although its value is no number. It
    // has no response, and its error waits in the queue for the query below.
    EXPECT_EQ(run("*SRE x"), "(none)");
    EXPECT_EQ(run("SYST:ERR?"), "-104,\"Data type error\"");
}

} // namespace
