// The simulated instrument as any transport sees it: messages in, replies out.
#include "bytes.h"
#include "fault.h"
#include "instrument.h"
#include "instrument_options.h"
#include "numbers.h"
#include "pyvisa_file.h"

#include <gtest/gtest.h>

#include <linux/usb/tmc.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One row: the messages go to a fresh instrument in order, and only then is it read. `pending` is
// kept apart from `reply` so that a first read that finds nothing can be told from one that hands
// out an empty piece.
struct Exchange {
    const char* name;
    std::vector<std::string> messages;
    std::string reply; // what reads of 4 bytes then return, piece by piece
    bool pending;      // whether a reply was pending at all
};

class InstrumentReplies : public ::testing::TestWithParam<Exchange> {};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as the row's type. With it a failure prints the row's name instead of a dump of the
// struct's bytes.
void PrintTo(const Exchange& e, std::ostream* os) {
    *os << e.name;
}

// One given header is stored in capitals and the other in small letters, and rows ask for both in
// both ways. So case must be disregarded on the stored side as well as in the message that
// arrives.
TEST_P(InstrumentReplies, FollowTheLastMessage) {
    sim::InstrumentConfig config;
    config.identity = "M,AKIP-3409-4,S,V\n";
    config.replies["C1:BSWV?"] = "C1:BSWV WVTP,SINE\n";
    config.replies["syst:err?"] = "0,\"No error\"\n";
    // The second argument turns the transcript on. The end of this test parses the transcript,
    // which stays empty for an instrument made with false.
    sim::Instrument instrument(config, true);
    for (const std::string& message : GetParam().messages) {
        // No fault is configured, so a write has to take the whole message. If it took less, the
        // replies checked below would answer some other text than the row's.
        ASSERT_EQ(instrument.write(message).taken, message.size());
    }
    std::string reply;
    sim::Instrument::ReadOutcome piece = instrument.read(4);
    // Checked before the loop, because a row with no reply never enters it. In such a row the
    // first read already returns no bytes.
    EXPECT_EQ(piece.bytes.has_value(), GetParam().pending);
    // The 18 bytes of "M,AKIP-3409-4,S,V\n" come out as pieces of 4, 4, 4, 4 and 2. A sixth read
    // finds nothing pending and ends the loop.
    for (; piece.bytes; piece = instrument.read(4)) {
        EXPECT_LE(piece.bytes->size(), 4u);
        reply += *piece.bytes;
        // The end may be flagged on the last piece alone. With the 18-byte identity the flag is
        // false at 4, 8, 12 and 16 bytes and true at 18.
        EXPECT_EQ(piece.ends_reply, reply.size() == GetParam().reply.size());
        // An empty piece would not bring the reply any nearer to its end, and reads that went on
        // returning one would keep this loop running for ever.
        if (piece.bytes->empty()) {
            break;
        }
    }
    EXPECT_EQ(reply, GetParam().reply);
    std::string recorded;
    // The transcript is parsed back, and the bytes of its read records are joined in order.
    // Messages are left out by their event, and the last read, which found nothing, must add no
    // bytes, or the comparison below fails.
    for (const sim::Record& record : sim::parse_records(instrument.transcript())) {
        recorded += record.event == sim::Record::Event::read ? record.bytes : "";
    }
    EXPECT_EQ(recorded, reply) << "each piece handed out is a record of its own";
}

// In the compound row the two answers are joined by ';' and share one line end: the identity's own
// newline is dropped before the "1\n" of *OPC?. The row that writes *RST after *IDN? expects
// nothing, since any new message discards a reply left unread, even one that is itself no query.
INSTANTIATE_TEST_SUITE_P(
    Messages, InstrumentReplies,
    ::testing::Values(
        Exchange{"identity", {"*IDN?"}, "M,AKIP-3409-4,S,V\n", true},
        Exchange{"identity_with_terminator", {"*IDN?\n"}, "M,AKIP-3409-4,S,V\n", true},
        Exchange{"given_reply", {"C1:BSWV?"}, "C1:BSWV WVTP,SINE\n", true},
        Exchange{"unknown_query_gets_none", {"MEAS:VOLT?"}, "", false},
        Exchange{"common_query", {"*OPC?"}, "1\n", true},
        Exchange{"compound_query_gets_one_reply", {"*IDN?;*OPC?\n"}, "M,AKIP-3409-4,S,V;1\n", true},
        Exchange{"command_gets_none", {"C1:BSWV WVTP,SINE"}, "", false},
        Exchange{"new_message_discards_unread_reply", {"*IDN?", "*RST"}, "", false},
        Exchange{"later_query_replaces_reply", {"*IDN?", "C1:BSWV?"}, "C1:BSWV WVTP,SINE\n", true},
        Exchange{"truncated_query_is_not_one", {"*ID"}, "", false},
        // Program headers match without regard to case.
        Exchange{"identity_in_small_letters", {"*idn?"}, "M,AKIP-3409-4,S,V\n", true},
        Exchange{"identity_in_mixed_letters", {"*Idn?\n"}, "M,AKIP-3409-4,S,V\n", true},
        Exchange{"given_reply_in_small_letters", {"c1:bswv?"}, "C1:BSWV WVTP,SINE\n", true},
        Exchange{"reply_given_in_small_letters", {"SYST:ERR?"}, "0,\"No error\"\n", true},
        Exchange{"reply_given_in_small_letters_asked_so", {"syst:err?"}, "0,\"No error\"\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

// What one step does to an instrument, as a row below writes it: a message written,
// "read" for reads of all that is pending, "piece" for a read of 4 bytes.
std::string step(sim::Instrument& instrument, const std::string& message) {
    // Takes the front of the reply and leaves the rest pending, so that a row can interrupt a
    // half-read reply. With nothing pending the result is an empty string, not a failure.
    if (message == "piece") {
        return instrument.read(4).bytes.value_or("");
    }
    // What is neither of the two words is written to the instrument as it stands. "read" and
    // "piece" can therefore not be sent as messages through this helper.
    if (message != "read") {
        instrument.write(message);
        return "";
    }
    std::string reply;
    for (auto piece = instrument.read(64); piece.bytes; piece = instrument.read(64)) {
        reply += *piece.bytes;
        // Stopping at the flagged end matters: one more read would find nothing pending and queue
        // -420, "Query UNTERMINATED", an error the row did not ask for. The loop's own condition
        // covers the case where nothing was pending to begin with.
        if (piece.ends_reply) {
            break;
        }
    }
    return reply;
}

// One row of steps as step() understands them, and the errors they leave behind, oldest first,
// each with its line end. An empty error_queue means that the first question already gets "No
// error".
struct StatusCase {
    const char* name;
    std::vector<std::string> steps;
    std::string error_queue; // SYSTem:ERRor? asked until it says no error, after the steps
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class InstrumentStatus : public ::testing::TestWithParam<StatusCase> {};

// The error queue is the only thing compared; what the steps themselves return is dropped. The
// rows interrupt a reply with *OPC, a command that queues no error of its own, so the -410 they
// expect stands alone.
TEST_P(InstrumentStatus, ErrorsOfTheExchange) {
    sim::InstrumentConfig config;
    config.identity = "M,X,S,V\n";
    sim::Instrument instrument(config, false);
    for (const std::string& message : GetParam().steps) {
        step(instrument, message);
    }
    std::string errors;
    // The bound allows depth + 1 questions: enough to take out a full queue and still hear "No
    // error" after it. It also ends the test if the instrument never stops reporting errors.
    for (std::size_t asked = 0; asked <= sim::ScpiErrorQueue::depth; ++asked) {
        instrument.write("SYST:ERR?");
        // The answer is read before the next question is written. Otherwise the next SYST:ERR?
        // would discard it and add a -410 to the very queue being emptied.
        std::string error = step(instrument, "read");
        if (error == "0,\"No error\"\n") {
            break;
        }
        errors += error;
    }
    EXPECT_EQ(errors, GetParam().error_queue);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Messages, InstrumentStatus, ::testing::Values(
    StatusCase{"reply_read_is_no_error", {"*IDN?", "read"}, ""},
    StatusCase{"reply_discarded_by_a_new_message", {"*IDN?", "*OPC"}, "-410,\"Query INTERRUPTED\"\n"},
    StatusCase{"reply_part_read_then_discarded", {"*IDN?", "piece", "*OPC"}, "-410,\"Query INTERRUPTED\"\n"},
    StatusCase{"read_with_nothing_pending", {"read"}, "-420,\"Query UNTERMINATED\"\n"},
    StatusCase{"read_after_the_reply", {"*IDN?", "read", "read"}, "-420,\"Query UNTERMINATED\"\n"},
    StatusCase{"unknown_command", {"C2:BSWV WVTP,SINE"}, "-113,\"Undefined header\"\n"},
    StatusCase{"stock_waveform_command", {"C1:BSWV WVTP,SINE", "c1:bswv wvtp,"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A serial poll sees MAV while a reply waits; a clear drops the reply.
TEST(Instrument, StatusByteFollowsThePendingReply) {
    // The braces give the identity and leave the two members after it empty; false means no
    // transcript.
    sim::Instrument instrument({"M,X\n", {}, {}}, false);
    sim::ControlState state;
    // The USB488 answer to this request holds a status code, the request's tag and then the status
    // byte, hence index 2. at() throws if the answer is shorter, so a refused request fails the
    // test instead of reading past the end.
    auto poll = [&]() {
        std::string answer =
            instrument.class_request(USBTMC488_REQUEST_READ_STATUS_BYTE, 2, state).bytes;
        return static_cast<unsigned char>(answer.at(2));
    };
    EXPECT_EQ(poll(), 0x00);
    // 16 is 0x10, the MAV bit, so from here on a waiting reply is a reason to request service.
    // Both parts come in one message, and the enable has to take effect before the query after it
    // makes its reply.
    instrument.write("*SRE 16;*IDN?");
    // 0x50 is 0x40, the request for service, together with 0x10, MAV. Taking the request does not
    // use it up for the host's poll, which still sees 0x50 on the next line.
    EXPECT_EQ(instrument.take_service_request(), 0x50);
    EXPECT_EQ(poll(), 0x50);
    EXPECT_EQ(step(instrument, "read"), "M,X\n");
    // Both bits are gone for different reasons: the poll above took the request bit with it, and
    // reading the reply to its end cleared MAV.
    EXPECT_EQ(poll(), 0x00);
    instrument.write("*IDN?");
    // The answer is the single byte 1, the USBTMC code for success. The reply to the second *IDN?
    // is still unread at this point, so the clear has something to drop.
    EXPECT_EQ(instrument.class_request(USBTMC_REQUEST_INITIATE_CLEAR, 0, state).bytes, "\x01");
    EXPECT_EQ(poll(), 0x00);
    EXPECT_FALSE(instrument.read(64).bytes) << "the clear dropped the reply";
    // The second *IDN? left no request behind either: once its reply is cleared there is nothing
    // to call the host for.
    EXPECT_EQ(instrument.take_service_request(), std::nullopt);
}

// A pyvisa-sim device keeps its own errors: the status follows only its replies.
TEST(Instrument, ResponderKeepsItsOwnErrors) {
    // Answers a message with the message itself and a line end, and "quiet" with empty text, which
    // the instrument must treat as no reply at all. It leaves the status registers it is handed
    // alone.
    struct Echo : sim::Responder {
        sim::Reply respond(const std::string& message, sim::StatusRegisters&) override {
            return {message == "quiet" ? "" : message + "\n"};
        }
    };
    sim::InstrumentConfig config;
    config.responder = std::make_shared<Echo>();
    sim::Instrument instrument(config, false);
    sim::ControlState state;
    auto poll = [&]() {
        std::string answer =
            instrument.class_request(USBTMC488_REQUEST_READ_STATUS_BYTE, 2, state).bytes;
        return static_cast<unsigned char>(answer.at(2));
    };
    // The responder gets this one too, so it is echoed and not answered from the instrument's
    // error queue. "BOGUS" then discards that echo unread, which without a responder would queue
    // -410 for the interruption and -113 for the unknown header.
    instrument.write("SYST:ERR?");
    instrument.write("BOGUS");
    EXPECT_EQ(poll(), 0x10) << "a reply waits, and no error was queued for the one discarded";
    EXPECT_EQ(step(instrument, "read"), "BOGUS\n");
    instrument.write("quiet");
    // An empty answer from the responder must not become a pending reply of no bytes, so the read
    // has no value and MAV stays off in the poll after it.
    EXPECT_FALSE(instrument.read(64).bytes);
    EXPECT_EQ(poll(), 0x00);
}

// A pyvisa-sim device that defines no status commands has the instrument's status:
// its status byte, service requests by *SRE, and device clear.
TEST(Instrument, PyvisaDeviceHasTheStatusByteServiceRequestAndClear) {
    // The device knows a single dialogue, PING? to PONG, and no *SRE or *SRE?. The status commands
    // written below can therefore be answered only by the instrument around it.
    const std::string file =
        "spec: '1.1'\ndevices:\n  d:\n    dialogues: [{q: \"PING?\", r: PONG}]\n";
    // The YAML is handed over as text, with "d.yaml" passed along as its name; the last "d" picks
    // the device under `devices`.
    sim::Instrument instrument(
        sim::pyvisa_config(
            sim::load_pyvisa_instrument("d.yaml", sim::load_base_yaml_text(file, "d.yaml"), "d"),
            "d.yaml", "d"),
        false);
    sim::ControlState state;
    auto poll = [&]() {
        std::string answer =
            instrument.class_request(USBTMC488_REQUEST_READ_STATUS_BYTE, 2, state).bytes;
        return static_cast<unsigned char>(answer.at(2));
    };
    instrument.write("*SRE 16\n");
    // Enabling MAV requests nothing by itself, because no reply is waiting yet.
    EXPECT_EQ(instrument.take_service_request(), std::nullopt);
    instrument.write("PING?\n");
    EXPECT_EQ(instrument.take_service_request(), 0x50) << "MAV is enabled";
    EXPECT_EQ(poll(), 0x50);
    // RQS is cleared by being read in a poll, while MAV holds as long as the reply waits. That is
    // why two polls in a row differ, 0x50 and then 0x10.
    EXPECT_EQ(poll(), 0x10) << "the poll read RQS";
    EXPECT_EQ(step(instrument, "read"), "PONG\n");
    // The enable mask outlives the poll and the reply that was read, and it is answered in
    // decimal.
    instrument.write("*SRE?\n");
    EXPECT_EQ(step(instrument, "read"), "16\n");
    instrument.write("PING?\n");
    // PONG is pending again here, with MAV still enabled. The clear must take both bits away, or
    // the poll after it would not be zero.
    EXPECT_EQ(instrument.class_request(USBTMC_REQUEST_INITIATE_CLEAR, 0, state).bytes, "\x01");
    EXPECT_EQ(poll(), 0x00);
    EXPECT_FALSE(instrument.read(64).bytes) << "the clear dropped the reply";
}

// The command is what reached the instrument and `written` is what the host tried to send, so the
// two differ in length when a fault cut the write. Where no command is expected, `written` is not
// compared.
struct WaveformCase {
    const char* name;
    std::vector<sim::Fault> faults;
    std::vector<std::string> messages;
    std::optional<std::string> command; // the last waveform command, as it arrived
    std::size_t written;                // the bytes its write gave
};

void PrintTo(const WaveformCase& c, std::ostream* os) {
    *os << c.name;
}

class WaveformCommand : public ::testing::TestWithParam<WaveformCase> {};

// A waveform command is kept even when other messages follow it, so the test writes all messages
// first and asks once at the end.
TEST_P(WaveformCommand, IsTheLastAsItArrived) {
    sim::InstrumentConfig config;
    config.faults = GetParam().faults;
    sim::Instrument instrument(config, false);
    for (const std::string& message : GetParam().messages) {
        instrument.write(message);
    }
    std::optional<sim::Arrival> command = instrument.waveform_command();
    // An assertion that stops the test, because the row's optional is dereferenced below as soon
    // as the instrument reports a command.
    ASSERT_EQ(command.has_value(), GetParam().command.has_value());
    if (command) {
        EXPECT_EQ(command->bytes, *GetParam().command);
        EXPECT_EQ(command->written, GetParam().written);
        // Cut short means that fewer bytes arrived than were written. "C1:BSWV WVTP,S" has 14 of
        // 17 bytes, so it is; "C1:BSWV WVTP," has 13 of 13, so it is not, although it names no
        // waveform.
        EXPECT_EQ(command->cut_short(), GetParam().command->size() < GetParam().written);
    }
}

// Strikes the first write and lets 14 bytes through. "C1:BSWV WVTP," takes up 13 of them, so one
// letter of the waveform's name survives and the message can still be told to be a waveform
// command. A message of 13 bytes passes whole.
const sim::Fault cut_to_14{sim::Fault::Kind::short_write, 1, 14};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Messages, WaveformCommand, ::testing::Values(
    WaveformCase{"none_before_one_comes", {}, {"*IDN?"}, std::nullopt, 0},
    WaveformCase{"the_last_counts", {}, {"C1:BSWV WVTP,RAMP", "C1:BSWV WVTP,", "*IDN?"},
        "C1:BSWV WVTP,", 13},
    WaveformCase{"in_small_letters", {}, {"c1:bswv wvtp,SINE"}, "c1:bswv wvtp,SINE", 17},
    WaveformCase{"in_mixed_letters", {}, {"C1:bswv Wvtp,RAMP"}, "C1:bswv Wvtp,RAMP", 17},
    WaveformCase{"another_channel_is_not_it", {}, {"C2:BSWV WVTP,SINE"}, std::nullopt, 0},
    WaveformCase{"another_setting_is_not_it", {}, {"C1:BSWV FRQ,100"}, std::nullopt, 0},
    WaveformCase{"cut_short", {cut_to_14}, {"C1:BSWV WVTP,SINE"}, "C1:BSWV WVTP,S", 17},
    WaveformCase{"cut_to_its_length_is_whole", {cut_to_14}, {"C1:BSWV WVTP,"}, "C1:BSWV WVTP,",
        13},
    WaveformCase{"cut_before_its_word_is_not_one", {{sim::Fault::Kind::short_write, 1, 5}},
        {"C1:BSWV WVTP,SINE"}, std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

const sim::Option& option_named(const std::vector<sim::Option>& options, const std::string& name) {
    // The result refers to an element of the caller's vector, so the vector must outlive its use.
    // Callers here keep it in a local variable for that reason.
    for (const sim::Option& option : options) {
        if (option.name == name) {
            return option;
        }
    }
    // An option that is not there ends the test with its name, which is easier to trace than a
    // failed comparison later on.
    throw std::runtime_error("no option " + name);
}

// One row of --reply values applied in turn to the same instrument. `replies` is what is left
// after all of them, so a refused value must leave no trace there.
struct ReplyOptions {
    const char* name;
    std::vector<std::string> values; // --reply values, in order
    std::string error;               // what the last is refused for, if it is
    std::map<std::string, std::string> replies;
};

void PrintTo(const ReplyOptions& c, std::ostream* os) {
    *os << c.name;
}

class Replies : public ::testing::TestWithParam<ReplyOptions> {};

TEST_P(Replies, AreKeptOnePerHeader) {
    // Declared before the options, whose callback keeps a reference to it. The values are applied
    // through that reference, and the results are read from here.
    sim::InstrumentConfig config;
    std::vector<sim::Option> options = sim::instrument_options(
        1, sim::fuse_transport, [&config](unsigned) -> sim::InstrumentConfig& { return config; });
    std::optional<std::string> error;
    for (const std::string& value : GetParam().values) {
        // Overwritten by each value, so just the last one's error is compared. An earlier value
        // that was wrongly refused would show up as a missing entry in the replies.
        error = option_named(options, "reply").apply(0, value);
    }
    EXPECT_EQ(error.value_or(""), GetParam().error);
    // Copied into an ordinary map, which equals the row's only if the headers are spelled the
    // same. This shows that the first spelling is kept: "syst:err?" stays in small letters after
    // the refused "SYST:ERR?=b".
    std::map<std::string, std::string> replies(config.replies.begin(), config.replies.end());
    EXPECT_EQ(replies, GetParam().replies);
}

// The middle of the refusal. Before it stands the header as it was first given, and after it the
// refused value as it was typed, so that the user sees both spellings.
const std::string by_case = ", and headers match without regard to case: ";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Options, Replies, ::testing::Values(
    ReplyOptions{"two_headers", {"A?=1", "B?=2"}, "", {{"A?", "1"}, {"B?", "2"}}},
    ReplyOptions{"the_same_header_again_replaces", {"SYST:ERR?=a", "SYST:ERR?=b"}, "",
        {{"SYST:ERR?", "b"}}},
    ReplyOptions{"the_same_header_in_other_letters", {"syst:err?=a", "SYST:ERR?=b"},
        "a reply to syst:err? is set already" + by_case + "SYST:ERR?=b", {{"syst:err?", "a"}}},
    ReplyOptions{"identity_in_small_letters", {"*idn?=X"},
        "the reply to *IDN? is the identity: *idn?=X", {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Read as setwave reads it, in 4 KiB pieces: each piece costs its own size, where
// cutting each piece off the front would copy the rest again (about 512 GiB here).
TEST(Instrument, LongReplyReadInPiecesArrivesWhole) {
    sim::InstrumentConfig config;
    // 64 MiB, an exact multiple of the 4096 bytes asked for. So even the last piece is full, and
    // the loop can demand the same size of each one.
    config.identity.resize(64 << 20);
    for (std::size_t i = 0; i < config.identity.size(); ++i) {
        // 4096 is no multiple of 251, so neighbouring pieces begin with different values: 0, then
        // 80, then 160. A piece repeated, skipped or swapped with its neighbour would spoil the
        // comparison. The pattern also holds zero bytes and newlines, which have to pass through
        // like the others.
        config.identity[i] = static_cast<char>(i % 251);
    }
    sim::Instrument instrument(config, false);
    instrument.write("*IDN?");
    std::string reply;
    std::size_t pieces = 0;
    for (auto piece = instrument.read(4096); piece.bytes; piece = instrument.read(4096)) {
        // Stops at the first wrong size. An empty piece handed out again and again would otherwise
        // never let the loop end.
        ASSERT_EQ(piece.bytes->size(), 4096u);
        reply += *piece.bytes;
        ++pieces;
    }
    // 67108864 / 4096 gives 16384 pieces. The count shows that no read beyond the last full piece
    // returned an empty one.
    EXPECT_EQ(pieces, config.identity.size() / 4096);
    EXPECT_EQ(reply, config.identity);
}

TEST(Instrument, ModelIsTheFieldBetweenTheFirstTwoCommas) {
    EXPECT_EQ(sim::identity_model("Maker,Model-1/2,Serial,1.0\n"), "Model-1/2");
    // Between the first two commas stands "b\nc", which runs across a line end, so there is no
    // model to report. Too few commas give the same empty result.
    EXPECT_EQ(sim::identity_model("a,b\nc,d,e\n"), "");
    EXPECT_EQ(sim::identity_model("no commas"), "");
}

// The fields of an identity reply, as its commas part them.
std::vector<std::string> fields_of(const std::string& identity) {
    // Starting with one empty field means that n commas always give n + 1 fields, and that text
    // without a comma is one field. Empty fields are kept, and the line end stays on the last one.
    std::vector<std::string> fields(1);
    for (char c : identity) {
        if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// What setwave-bench starts from: one maker's two instruments, told apart by model
// and serial, answering "*IDN?" and nothing else.
TEST(StockInstruments, AreTheGeneratorThenTheOscilloscope) {
    std::array<sim::InstrumentConfig, sim::instrument_count> stock = sim::stock_instruments();
    std::vector<std::string> generator = fields_of(stock[0].identity);
    std::vector<std::string> oscilloscope = fields_of(stock[1].identity);
    // These two checks stop the test on a wrong count, because the lines below index fields 1 and
    // 2 without looking.
    ASSERT_EQ(generator.size(), 4u) << stock[0].identity;
    ASSERT_EQ(oscilloscope.size(), 4u) << stock[1].identity;
    EXPECT_EQ(generator[1], sim::generator_model);
    EXPECT_EQ(oscilloscope[1], sim::oscilloscope_model);
    EXPECT_EQ(generator[0], oscilloscope[0]);
    EXPECT_NE(generator[2], oscilloscope[2]);
    for (const sim::InstrumentConfig& config : stock) {
        EXPECT_EQ(config.identity.back(), '\n');
        // Together with the line above, this says that the one newline is the last character: the
        // first newline found is also the final position. A newline inside the identity would end
        // the reply early for a host that reads by lines.
        EXPECT_EQ(config.identity.find('\n'), config.identity.size() - 1);
        EXPECT_TRUE(config.replies.empty());
        EXPECT_TRUE(config.faults.empty());
    }
}

TEST(Instrument, GoneAfterUnplugForOpenAndForDescriptorsAlreadyOpen) {
    sim::InstrumentConfig config;
    // The 2 counts opens: the first succeeds and the second finds the instrument gone.
    config.faults = {{sim::Fault::Kind::unplug, 2}};
    sim::Instrument instrument(config, true);
    EXPECT_EQ(instrument.open(sim::Access::read_write, false), 0);
    // open() reports failure as a negative error, while write() and read() carry a positive one in
    // their outcome. The errors differ too: a new open finds no device, ENOENT, and what was
    // already open gets ENODEV.
    EXPECT_EQ(instrument.open(sim::Access::read_only, false), -ENOENT);
    EXPECT_EQ(instrument.write("*IDN?").error, ENODEV);
    EXPECT_EQ(instrument.read(10).error, ENODEV);
    // The second open appears just as the unplug it set off. The failed write keeps its text in
    // the record, and the read of the gone instrument adds no record.
    EXPECT_EQ(instrument.transcript(), R"({"event":"open","access":"read-write","truncate":false})"
                                       "\n"
                                       R"({"event":"unplug"})"
                                       "\n"
                                       R"({"event":"write-failed","error":"ENODEV","text":"*IDN?"})"
                                       "\n");
}

// Each read's record: what the instrument sent, then what the transport says
// the read(2) returned, where it knows.
struct ReadRecordCase {
    const char* name;
    std::vector<std::string> faults;
    // A message to write, "unplug", "r" for a read's request of 4096 bytes, or
    // "= N" for the transport telling that the read(2) returned N bytes or failed
    // with the error N.
    std::vector<std::string> steps;
    std::string transcript;
};

void PrintTo(const ReadRecordCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadRecords : public ::testing::TestWithParam<ReadRecordCase> {};

// A count of bytes, or an error's name as its negated number.
int result_of(const std::string& text) {
    // The names are compared first, so "ETIMEDOUT" becomes -ETIMEDOUT, in the manner of a system
    // call's result inside a driver. Other text must be a number, such as "6"; a name that is not
    // in this list makes stoi throw.
    for (int error : {ETIMEDOUT, EPIPE, EPROTO, ENODEV}) {
        if (text == sim::error_name(error)) {
            return -error;
        }
    }
    return std::stoi(text);
}

TEST_P(ReadRecords, SayWhatWasSentAndWhatTheReadReturned) {
    sim::InstrumentConfig config;
    config.identity = "M,X,S\n";
    for (const std::string& text : GetParam().faults) {
        // The kind given here is just a starting value, which parse_fault overwrites. The
        // assertion after it makes sure that a misspelled fault in a row is noticed instead of
        // being added as "absent".
        sim::Fault fault{sim::Fault::Kind::absent};
        ASSERT_EQ(sim::parse_fault(text, fault), std::nullopt) << text;
        config.faults.push_back(fault);
    }
    sim::Instrument instrument(config, true);
    for (const std::string& step : GetParam().steps) {
        if (step == "unplug") {
            instrument.unplug();
        } else if (step == "r") {
            // 4096 bytes are far more than the six of the identity, so one request takes the whole
            // reply and gets one record.
            instrument.read(4096);
        } else if (step.rfind("= ", 0) == 0) {
            // The result is added to the record of the read it belongs to, even if something was
            // recorded in between: with the steps "r", "unplug", "= EPROTO" the error lands in the
            // read's record, ahead of the unplug. After a read that made no record it changes
            // nothing.
            instrument.read_returned(result_of(step.substr(2)));
        } else {
            instrument.write(step);
        }
    }
    EXPECT_EQ(instrument.transcript(), GetParam().transcript);
}

// The record that the *IDN? of a row leaves first; rows add the records of their reads to it.
const std::string asked = R"({"event":"message","text":"*IDN?"})"
                          "\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Instrument, ReadRecords, ::testing::Values(
    ReadRecordCase{"handed_out", {}, {"*IDN?", "r", "= 6"},
        asked + R"({"event":"read","text":"M,X,S\n","returned":6})" "\n"},
    // Behind the driver the transport cannot tell.
    ReadRecordCase{"result_unknown", {}, {"*IDN?", "r", "r"},
        asked + R"({"event":"read","text":"M,X,S\n"})" "\n"
        R"({"event":"read","answer":"nothing-pending"})" "\n"},
    ReadRecordCase{"nothing_pending", {}, {"r", "= ETIMEDOUT"},
        R"({"event":"read","answer":"nothing-pending","error":"ETIMEDOUT"})" "\n"},
    ReadRecordCase{"late_past_the_timeout", {"late-reply=7000"}, {"*IDN?", "r", "= ETIMEDOUT", "r", "= 0"},
        asked + R"({"event":"read","text":"M,X,S\n","late":7000,"error":"ETIMEDOUT"})" "\n"
        R"({"event":"read","answer":"nothing-pending","returned":0})" "\n"},
    ReadRecordCase{"wrong_tag", {"wrong-tag"}, {"*IDN?", "r", "= 0"},
        asked + R"({"event":"read","text":"M,X,S\n","wrong-tag":true,"returned":0})" "\n"},
    ReadRecordCase{"halt", {"halt"}, {"*IDN?", "r", "= EPIPE"},
        asked + R"({"event":"read","answer":"halt","error":"EPIPE"})" "\n"},
    // A read of a gone instrument sends no request, and leaves the last record be.
    ReadRecordCase{"unplugged_in_the_reply", {"unplug-in-reply"}, {"*IDN?", "r", "= EPROTO", "r", "= ENODEV"},
        asked + R"({"event":"read","text":"M,X,S\n","unplugged":true,"error":"EPROTO"})" "\n"
        R"({"event":"unplug"})" "\n"},
    // The request came before the unplug; the call ends after it.
    ReadRecordCase{"unplugged_while_it_waits", {}, {"r", "unplug", "= EPROTO"},
        R"({"event":"read","answer":"nothing-pending","error":"EPROTO"})" "\n"
        R"({"event":"unplug"})" "\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Records are for a transcript: without one, a long run's messages and replies
// cost nothing once handled, and the summary's waveform command is still kept.
TEST(Instrument, WithoutRecordsKeepsNoneButTheLastWaveformCommand) {
    sim::InstrumentConfig config;
    config.identity = std::string(1 << 20, 'i');
    sim::Instrument instrument(config, false);
    const std::string command = "C1:BSWV WVTP," + std::string(1 << 20, 's');
    // Three rounds show that nothing piles up and that the command is replaced, not added to: the
    // final check wants the command exactly once.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(instrument.open(sim::Access::read_write, false), 0);
        instrument.write(command);
        instrument.write("*IDN?");
        // Asks for 4 MiB where 1 MiB is pending, so a single read returns the whole identity and
        // leaves nothing for the next round's messages to interrupt.
        EXPECT_EQ(instrument.read(4 << 20).bytes, config.identity);
        // Without a transcript there is no record to add the result to, and the call must cope
        // with that.
        instrument.read_returned(1 << 20);
        instrument.close();
    }
    instrument.unplug();
    EXPECT_EQ(instrument.transcript(), "");
    EXPECT_EQ(instrument.waveform_command().value().bytes, command);
}

// What one read hands the transport, as a row below writes it: the piece, then
// how it goes out.
std::string described(const sim::Instrument::ReadOutcome& outcome) {
    // The order of these checks matters. A failed read, a halt and a read that found nothing have
    // no piece to describe, so they return before the bytes are dereferenced below.
    if (outcome.error != 0) {
        return sim::error_name(outcome.error);
    }
    if (outcome.halts) {
        return "halts";
    }
    if (!outcome.bytes) {
        return "nothing";
    }
    std::string text = *outcome.bytes;
    if (outcome.late.count() != 0) {
        text += " late " + std::to_string(outcome.late.count()) + " ms";
    }
    // Both must hold before "end" is written. Under no-eom the last piece "S\n" is described
    // without it, although the next read finds nothing more.
    text += outcome.ends_reply && outcome.marks_end ? " end" : "";
    text += outcome.wrong_tag ? " wrong-tag" : "";
    text += outcome.unplugs ? " unplugs" : "";
    return text;
}

// One row: faults in their text form, then writes and reads in any order. Only the reads are
// compared, so `reads` has one entry for each "" among the steps.
struct ReplyFaultCase {
    const char* name;
    std::vector<std::string> faults;
    std::vector<std::string> steps; // a message to write, or "" for a read of 4 bytes
    std::vector<std::string> reads; // each read, described
};

void PrintTo(const ReplyFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyFaults : public ::testing::TestWithParam<ReplyFaultCase> {};

TEST_P(ReplyFaults, ShapeHowTheReplyGoesOut) {
    sim::InstrumentConfig config;
    config.identity = "M,X,S\n";
    // A reply with a delay of its own, 300 ms, to set against the late-reply fault. Read 4 bytes
    // at a time, it goes out as "ab,c" and "d\n". With a fault of 100 ms, the first piece is late
    // by the larger value, 300, and the second by the fault's 100 alone.
    config.dialogues.push_back(
        {sim::header_pattern("SLOW?"), "ab,cd\n", std::chrono::milliseconds(300)});
    for (const std::string& text : GetParam().faults) {
        sim::Fault fault{sim::Fault::Kind::absent};
        ASSERT_EQ(sim::parse_fault(text, fault), std::nullopt) << text;
        config.faults.push_back(fault);
    }
    sim::Instrument instrument(config, false);
    std::vector<std::string> reads;
    for (const std::string& step : GetParam().steps) {
        // The empty string can stand for a read because no row needs to write an empty message.
        // The identity of six bytes takes two such reads, "M,X," and "S\n".
        if (step.empty()) {
            reads.push_back(described(instrument.read(4)));
        } else {
            instrument.write(step);
        }
    }
    EXPECT_EQ(reads, GetParam().reads);
}

const std::string query = "*IDN?";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Instrument, ReplyFaults, ::testing::Values(
    ReplyFaultCase{"healthy", {}, {query, "", ""}, {"M,X,", "S\n end"}},
    ReplyFaultCase{"late_at_the_second_query_alone", {"late-reply=700@2"},
        {query, "", "", query, "", "", query, ""},
        {"M,X,", "S\n end", "M,X, late 700 ms", "S\n late 700 ms end", "M,X,"}},
    ReplyFaultCase{"two_late_replies", {"late-reply=700", "late-reply=900@3"},
        {query, "", "", query, "", "", query, ""},
        {"M,X, late 700 ms", "S\n late 700 ms end", "M,X,", "S\n end", "M,X, late 900 ms"}},
    // A reply that takes time goes out late once; the fault's lateness holds for
    // every piece, and the later of the two goes.
    ReplyFaultCase{"delayed_reply_late_in_its_first_piece_alone", {}, {"SLOW?", "", "", query, ""},
        {"ab,c late 300 ms", "d\n end", "M,X,"}},
    ReplyFaultCase{"late_fault_past_the_delay", {"late-reply=700"}, {"SLOW?", "", ""},
        {"ab,c late 700 ms", "d\n late 700 ms end"}},
    ReplyFaultCase{"delay_past_the_late_fault", {"late-reply=100"}, {"SLOW?", "", ""},
        {"ab,c late 300 ms", "d\n late 100 ms end"}},
    ReplyFaultCase{"delayed_reply_discarded_leaves_no_delay", {}, {"SLOW?", query, ""}, {"M,X,"}},
    ReplyFaultCase{"never_ends_its_message", {"no-eom"}, {query, "", "", ""},
        {"M,X,", "S\n", "nothing"}},
    ReplyFaultCase{"wrong_tag_is_still_read", {"wrong-tag@2"}, {query, "", "", query, "", ""},
        {"M,X,", "S\n end", "M,X, wrong-tag", "S\n end wrong-tag"}},
    // The halt stays: the host never clears it.
    ReplyFaultCase{"halt_at_the_second_query", {"halt@2"}, {query, "", "", query, "", query, ""},
        {"M,X,", "S\n end", "halts", "halts"}},
    ReplyFaultCase{"halt_drops_the_reply", {"halt"}, {query, "", "", ""},
        {"halts", "halts", "halts"}},
    // What counts is each query as it arrives: the first read after the Nth halts,
    // though a later message discarded the Nth's reply.
    ReplyFaultCase{"halt_at_the_first_read_after_its_query", {"halt"}, {query, query, ""},
        {"halts"}},
    ReplyFaultCase{"halt_with_its_reply_discarded", {"halt@2"},
        {query, "", "", query, "*RST", ""}, {"M,X,", "S\n end", "halts"}},
    ReplyFaultCase{"unplugged_in_the_first_reply_after_its_query", {"unplug-in-reply"},
        {query, query, ""}, {"M,X, unplugs"}},
    ReplyFaultCase{"unplugged_in_a_later_querys_reply", {"unplug-in-reply"},
        {"MEAS:VOLT?", "", query, ""}, {"nothing", "M,X, unplugs"}},
    ReplyFaultCase{"unplugged_in_its_reply", {"unplug-in-reply"}, {query, "", "", query},
        {"M,X, unplugs", "ENODEV"}},
    ReplyFaultCase{"no_reply_is_no_late_one", {"no-reply", "late-reply=100"}, {query, ""},
        {"nothing"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(Bytes, QuotedTextReadsBackExactly) {
    std::string all;
    // The counter is an int because a char could not reach 256 and the loop would not end. All
    // byte values are covered, among them zero, the quote, the backslash and those above 127.
    for (int c = 0; c < 256; ++c) {
        all += static_cast<char>(c);
    }
    std::string quoted = sim::quote(all);
    // Stops the test if the two quotes are not there; `size() - 2` would wrap round to a huge
    // length on a shorter string.
    ASSERT_GE(quoted.size(), 2u);
    // No raw newline may be left in quoted text, so whatever was quoted stays on one line of
    // output.
    EXPECT_EQ(quoted.find('\n'), std::string::npos);
    EXPECT_EQ(sim::unescape(quoted.substr(1, quoted.size() - 2)), all);
}

TEST(Bytes, EscapeShowsAsTheTerminalsOwnEscape) {
    // The escape character is written as \e and DEL as a two-digit hex escape, so printing the
    // quoted text cannot clear or disturb the terminal.
    EXPECT_EQ(sim::quote("\x1b[2J\x7f"), "\"\\e[2J\\x7f\"");
    EXPECT_EQ(sim::unescape("\\e[2J"), "\x1b[2J");
}

TEST(Bytes, MalformedEscapesAreRejected) {
    // In turn: a backslash with nothing after it, an unknown letter, a hex escape with one digit,
    // one whose first digit is not hex, and a capital E, since just the small one is an escape.
    for (const char* text : {"\\", "\\q", "\\x4", "\\xg0", "\\E"}) {
        EXPECT_EQ(sim::unescape(text), std::nullopt) << text;
    }
}

struct FaultText {
    const char* name;
    std::string text;
    sim::Fault fault;
};

void PrintTo(const FaultText& f, std::ostream* os) {
    *os << f.text;
}

class FaultTexts : public ::testing::TestWithParam<FaultText> {};

// The texts in the rows are in the form that fault_text writes. A count of 1 is left out there, so
// "refuse-open" stands for the first open, but unplug keeps it as "unplug@1", because that fault
// is not accepted without a count.
TEST_P(FaultTexts, ReadAndWriteEachOther) {
    // All fields start with values that no row expects, so parse_fault has to set every one of
    // them. For "absent" the 99s must give way to the defaults.
    sim::Fault fault{sim::Fault::Kind::absent, 99, 99, std::chrono::milliseconds(99)};
    EXPECT_EQ(sim::parse_fault(GetParam().text, fault), std::nullopt);
    EXPECT_EQ(fault, GetParam().fault);
    EXPECT_EQ(sim::fault_text(GetParam().fault), GetParam().text);
}

using Kind = sim::Fault::Kind;

// The rows also pin the defaults: a fault without '@' equals one with count 1, and "short-write=0"
// equals one whose bytes were never given. 4294967295 is the largest 32-bit count.
INSTANTIATE_TEST_SUITE_P(
    Vocabulary, FaultTexts,
    ::testing::Values(FaultText{"absent", "absent", {Kind::absent}},
                      FaultText{"refuse_from_the_first", "refuse-open", {Kind::refuse_open}},
                      FaultText{"refuse_from_the_third", "refuse-open@3", {Kind::refuse_open, 3}},
                      FaultText{"unplug_needs_its_open", "unplug@1", {Kind::unplug}},
                      FaultText{"write_eio", "write-eio@2", {Kind::write_error, 2}},
                      FaultText{"write_timeout", "write-timeout", {Kind::write_timeout}},
                      FaultText{"short_write", "short-write=5@3", {Kind::short_write, 3, 5}},
                      FaultText{"short_write_of_nothing", "short-write=0", {Kind::short_write}},
                      FaultText{"late_reply",
                                "late-reply=7000@2",
                                {Kind::late_reply, 2, 0, std::chrono::milliseconds(7000)}},
                      FaultText{"no_end_of_message", "no-eom", {Kind::no_end_of_message}},
                      FaultText{"wrong_tag", "wrong-tag@3", {Kind::wrong_tag, 3}},
                      FaultText{"halt", "halt", {Kind::halt}},
                      FaultText{"unplug_in_reply", "unplug-in-reply@2", {Kind::unplug_in_reply, 2}},
                      FaultText{
                          "largest_count", "no-reply@4294967295", {Kind::no_reply, 4294967295u}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FaultError {
    const char* name;
    std::string text;
    std::string error;
};

void PrintTo(const FaultError& f, std::ostream* os) {
    *os << f.text;
}

class FaultErrors : public ::testing::TestWithParam<FaultError> {};

TEST_P(FaultErrors, SayWhatIsWrongAndChangeNothing) {
    // The 7s mark the fault as untouched. A parser that filled in the kind before it found the bad
    // count, as in "refuse-open@0", would fail the second comparison.
    const sim::Fault before{Kind::no_reply, 7, 7, std::chrono::milliseconds(7)};
    sim::Fault fault = before;
    EXPECT_EQ(sim::parse_fault(GetParam().text, fault), GetParam().error);
    EXPECT_EQ(fault, before);
}

const std::string count_bound = " must be a whole number from 1 to 4294967295, not ";

// The bounds are tried one step outside, with 0 and with 4294967296, which would wrap round to 0
// in 32 bits. "+2" is refused although many number parsers would read it as 2, and the messages
// end with the text that was at fault.
INSTANTIATE_TEST_SUITE_P(
    Vocabulary, FaultErrors,
    ::testing::Values(
        FaultError{"unknown", "melt", "unknown fault: melt"},
        FaultError{"empty", "", "unknown fault: "},
        FaultError{"case_matters", "Absent", "unknown fault: Absent"},
        FaultError{"unplug_without_its_open", "unplug",
                   "unplug needs the operation it happens at, as unplug@N: unplug"},
        FaultError{"absent_has_no_count", "absent@2", "absent takes no '@': absent@2"},
        FaultError{"count_from_one", "refuse-open@0",
                   "the count after '@' in refuse-open@0" + count_bound + "'0'"},
        FaultError{"count_bounded", "refuse-open@4294967296",
                   "the count after '@' in refuse-open@4294967296" + count_bound + "'4294967296'"},
        FaultError{"count_missing", "no-reply@",
                   "the count after '@' in no-reply@" + count_bound + "''"},
        FaultError{"count_signed", "no-reply@+2",
                   "the count after '@' in no-reply@+2" + count_bound + "'+2'"},
        FaultError{"short_write_needs_bytes", "short-write@2",
                   "short-write needs the bytes it takes, as short-write=B[@N]: short-write@2"},
        FaultError{"bytes_are_a_number", "short-write=x",
                   "the value after '=' in short-write=x must be a whole number from 0 to "
                   "4294967295, not 'x'"},
        FaultError{"only_short_write_takes_bytes", "no-reply=3",
                   "no-reply takes no '=': no-reply=3"}),
    [](const auto& info) { return std::string(info.param.name); });

// A fault of the kind, in its own syntax with its value and N filled in.
std::string example_of(const sim::FaultKindInfo& kind) {
    std::string text = kind.syntax;
    // The value's name is looked for together with its '=', so that the same letters elsewhere in
    // the syntax are left alone. Without a value the search is for a bare '=', which a kind that
    // takes none does not have.
    std::string value = kind.value != nullptr ? std::string("=") + kind.value : "=";
    // The optional form "[@N]" must come before "@N"; in the other order the brackets would be
    // left behind as "[@3]". So "short-write=B[@N]" becomes "short-write=2@3", and "unplug@N"
    // becomes "unplug@3".
    for (auto [from, to] :
         {std::pair<std::string, std::string>{value, "=2"}, {"[@N]", "@3"}, {"@N", "@3"}}) {
        if (std::size_t at = text.find(from); at != std::string::npos) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

// Every kind the vocabulary lists reads back from its own syntax.
TEST(FaultKinds, EachReadsItsOwnSyntax) {
    for (const sim::FaultKindInfo& kind : sim::fault_kinds()) {
        // Addresses are compared, not contents: info() must return the listed entry itself, so
        // that a kind cannot be described in two places that drift apart.
        EXPECT_EQ(&sim::info(kind.kind), &kind) << kind.name;
        std::string text = example_of(kind);
        sim::Fault fault{Kind::absent};
        EXPECT_EQ(sim::parse_fault(text, fault), std::nullopt) << text;
        EXPECT_EQ(fault.kind, kind.kind) << text;
        // The text comes back unchanged because the count filled in is 3; a count of 1 would be
        // dropped when the fault is written.
        EXPECT_EQ(sim::fault_text(fault), text);
    }
}

// Each instance of an instrument option sets up its own instrument.
TEST(InstrumentOptions, SetTheInstrumentOfTheirInstance) {
    sim::InstrumentConfig configs[2];
    std::vector<sim::Option> options = sim::instrument_options(
        2, sim::fuse_transport,
        [&configs](unsigned n) -> sim::InstrumentConfig& { return configs[n]; });
    // The value holds a backslash and an n, as typed on a command line, and the option turns them
    // into a real newline, as the map below expects. Just this option goes to instance 1; the
    // identity goes to instance 0, so a mix-up of instances shows on both sides.
    EXPECT_EQ(option_named(options, "reply").apply(1, "A?=x\\n"), std::nullopt);
    EXPECT_EQ(option_named(options, "identity").apply(0, "I"), std::nullopt);
    std::map<std::string, std::string> replies(configs[1].replies.begin(),
                                               configs[1].replies.end());
    EXPECT_EQ(replies, (std::map<std::string, std::string>{{"A?", "x\n"}}));
    EXPECT_EQ(configs[1].identity, "");
    EXPECT_EQ(configs[0].identity, "I");
    EXPECT_TRUE(configs[0].replies.empty());
}

// A transport's fault option takes the faults its help lists and refuses the others.
TEST(InstrumentOptions, TakeOnlyTheFaultsTheTransportCanShow) {
    sim::InstrumentConfig config;
    std::vector<sim::Option> options = sim::instrument_options(
        1, sim::usb_transport, [&config](unsigned) -> sim::InstrumentConfig& { return config; });
    // Faults add up in the one config, so its size must equal this count after each kind. A
    // refused fault that was stored all the same would break the match at once.
    std::size_t taken = 0;
    for (const sim::FaultKindInfo& kind : sim::fault_kinds()) {
        std::optional<std::string> problem =
            option_named(options, "fault").apply(0, example_of(kind));
        // `transports` is a set of bits, one for each transport that can show the fault, so it is
        // tested with a mask and not for equality.
        if ((kind.transports & sim::usb_transport) != 0) {
            EXPECT_EQ(problem, std::nullopt) << kind.name;
            ++taken;
        } else {
            EXPECT_EQ(problem, "a USB instrument cannot show the fault " + example_of(kind));
        }
        EXPECT_EQ(config.faults.size(), taken) << kind.name;
    }
    // Without this the loop would also pass if the table allowed no fault at all for USB.
    EXPECT_GT(taken, 0u);
}

// Each transport's help lists the faults it can show, and only those.
TEST(FaultKinds, HelpListsWhatTheTransportCanShow) {
    for (sim::Transport transport : {sim::fuse_transport, sim::usb_transport}) {
        std::string help = sim::faults_help(transport);
        for (const sim::FaultKindInfo& kind : sim::fault_kinds()) {
            bool shown = (kind.transports & transport) != 0;
            // The newline, the two spaces and the space after the syntax tie the match to an entry
            // of its own. A syntax mentioned within another entry's description does not count.
            EXPECT_EQ(help.find("\n  " + kind.syntax + " ") != std::string::npos, shown)
                << kind.name << " on transport " << transport;
        }
    }
    // The loop above compares the help with the table it lists, so a wrong mask would agree with
    // itself. These two lines fix one fault that both transports show and one that only FUSE does.
    EXPECT_EQ(sim::info(Kind::no_reply).transports, sim::fuse_transport | sim::usb_transport);
    EXPECT_EQ(sim::info(Kind::unplug).transports, sim::fuse_transport);
}

// A USB instrument's description is refused with a fault USB cannot show, as
// --fault is, and leaves the instrument as it was.
TEST(InstrumentOptions, DescribeOnlyFaultsTheTransportCanShow) {
    // mkstemp writes the name it chose over the six X's, so this has to be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/instrument_test.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    sim::InstrumentConfig config;
    config.identity = "stock\n";
    auto describe = [&config, &path](const std::string& yaml) {
        // The stream is a temporary that is closed at the end of this statement, so the text is on
        // disk before the option reads the file. Opening it also empties it, so the second
        // description replaces the first.
        std::ofstream(path) << yaml;
        std::vector<sim::Option> options = sim::instrument_options(
            1, sim::usb_transport,
            [&config](unsigned) -> sim::InstrumentConfig& { return config; });
        return option_named(options, "instrument").apply(0, path);
    };
    // The fault that USB can show stands first on purpose. If faults were stored as they were
    // read, no-reply@2 would be left in the config when unplug@3 is refused.
    EXPECT_EQ(describe("faults: [no-reply@2, unplug@3]\n"),
              std::string(path) + ": a USB instrument cannot show the fault unplug@3");
    EXPECT_TRUE(config.faults.empty());
    EXPECT_EQ(describe("faults: [no-reply@2]\n"), std::nullopt);
    EXPECT_EQ(config.faults, (std::vector<sim::Fault>{{Kind::no_reply, 2}}));
    // A description that gives no identity leaves the one that was there.
    EXPECT_EQ(config.identity, "stock\n");
    // The checks since the file was made are expectations that let the test run on, so this line
    // is reached even when one of them fails.
    unlink(path);
}

struct Number {
    const char* name;
    std::string text;
    sim::Range range;
    std::optional<unsigned long long> value; // nothing: refused
};

void PrintTo(const Number& n, std::ostream* os) {
    *os << n.text;
}

class Numbers : public ::testing::TestWithParam<Number> {};

TEST_P(Numbers, AreWholeAndWithinTheirBounds) {
    const Number& n = GetParam();
    // 42 lies outside what the rows accept, so a value written before the refusal would be
    // noticed.
    unsigned long long value = 42;
    std::optional<std::string> error = sim::parse_count("--count", n.text, n.range, value);
    if (n.value) {
        EXPECT_EQ(error, std::nullopt);
        EXPECT_EQ(value, *n.value);
    } else {
        // The message is built from the row's own bounds and text, so it has to repeat the input
        // as it was typed, leading space included.
        EXPECT_EQ(error, "--count must be a whole number from " + std::to_string(n.range.least) +
                             " to " + std::to_string(n.range.most) + ", not '" + n.text + "'");
        EXPECT_EQ(value, 42u);
    }
}

// All bits set, which is 18446744073709551615 for a 64-bit type.
const unsigned long long most = ~0ull;

// The row one past the largest number needs the overflow itself to be noticed: wrapped round it
// would be 0, which lies within {0, most}, and the range check would let it pass. Signs, spaces,
// fractions and hex are refused even where a library parser would skip them or stop early.
INSTANTIATE_TEST_SUITE_P(
    Counts, Numbers,
    ::testing::Values(
        Number{"least", "1", {1, 9}, 1}, Number{"most", "9", {1, 9}, 9},
        Number{"leading_zeros", "007", {1, 9}, 7}, Number{"below", "0", {1, 9}, std::nullopt},
        Number{"above", "10", {1, 9}, std::nullopt},
        Number{"largest_there_is", "18446744073709551615", {0, most}, most},
        Number{"past_the_largest", "18446744073709551616", {0, most}, std::nullopt},
        Number{"far_past", "99999999999999999999999", {0, most}, std::nullopt},
        Number{"empty", "", {0, 9}, std::nullopt}, Number{"sign", "-1", {0, 9}, std::nullopt},
        Number{"plus", "+1", {0, 9}, std::nullopt}, Number{"space", " 1", {0, 9}, std::nullopt},
        Number{"fraction", "1.5", {0, 9}, std::nullopt},
        Number{"hex", "0x1", {0, 9}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Numbers, DurationsSayTheirUnit) {
    std::chrono::milliseconds value{5};
    EXPECT_EQ(sim::parse_milliseconds("--timeout", "250", {0, 1000}, value), std::nullopt);
    EXPECT_EQ(value, std::chrono::milliseconds(250));
    // The refused value must leave the 250 from the call before, not the 5 it started from. The
    // message says "milliseconds", as a bare count would not tell the user the unit.
    EXPECT_EQ(sim::parse_milliseconds("--timeout", "9999999999", {0, 1000}, value),
              "--timeout must be a whole number of milliseconds from 0 to 1000, not '9999999999'");
    EXPECT_EQ(value, std::chrono::milliseconds(250));
}

} // namespace
