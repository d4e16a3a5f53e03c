// pyvisa-sim device files as the model reads and answers them. Each case is named
// by the rule of pyvisa-sim 0.6.0 it holds; the files are the fixtures beside
// this test and small ones written in it.
#include "process.h"
#include "pyvisa_file.h"
#include "resource_name.h"
#include "setter_pattern.h"
#include "yaml_checked.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// FIXTURES_DIR is a macro the build has to define as a string literal, the directory of the
// fixture files.
const std::string fixtures = FIXTURES_DIR;
const std::string supply_file = fixtures + "/pyvisa_supply.yaml";

// Picks one instrument out of a device file. The choice is a resource name or a device's key; an
// empty one will do when the file leaves only one instrument to choose, and is refused when there
// are several.
sim::PyvisaInstrument load(const std::string& path, const std::string& choice) {
    return sim::load_pyvisa_instrument(path, sim::load_base_yaml_file(path), choice);
}

// The same for YAML written in a test. The name device.yaml is only a label for the text: warnings
// and errors begin with it, as in "device.yaml:4: ...", and the expected texts below depend on it.
sim::PyvisaInstrument load_text(const std::string& text, const std::string& choice) {
    return sim::load_pyvisa_instrument("device.yaml", sim::load_base_yaml_text(text, "device.yaml"),
                                       choice);
}

// A device as an instrument serves it, with the instrument's status beside it.
class Served {
  public:
    // Takes the model by value and owns the device made from it, so two Served objects loaded from
    // one file share no property values or status.
    explicit Served(sim::DeviceModel model) : device_(std::move(model)) {}
    // The status goes along with each message, so that the device can turn to it for commands the
    // file does not define. Both members keep their state from one call to the next.
    sim::Reply reply(const std::string& message) { return device_.respond(message, status_); }
    std::string respond(const std::string& message) { return reply(message).bytes; }

  private:
    sim::PyvisaDevice device_;
    sim::StatusRegisters status_;
};

// A message sent and the bytes of its replies; empty: no reply.
struct Exchange {
    std::string message;
    // The replies of a message run together, each with its own terminator: "PING;PING" gives
    // "PONG\nPONG\n".
    std::string replies;
};

// Exchanges held in turn with one device, so a setter's effect can be checked by the getter after
// it.
struct ExchangeCase {
    const char* name;
    std::string choice; // the resource or device
    std::vector<Exchange> exchanges;
};

// Names the case in GoogleTest's output. Like the other PrintTo overloads here it has to share its
// type's namespace to be found.
void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

class PyvisaExchanges : public ::testing::TestWithParam<ExchangeCase> {};

// The expected bytes are what pyvisa-sim itself gives, surprising ones included. "  PING  " gets
// ERROR because the spaces are stripped from the file's query but not from the message. "CURR 3"
// fails one setter, which has no e reply, and is then tried on the next, which answers TAKEN;
// CURR? therefore still reads 1 while CURR:ANY? reads 3.
TEST_P(PyvisaExchanges, ReplyAsPyvisaSimDoes) {
    // The file is loaded anew for each case, so every case starts from the defaults in the file,
    // such as 1.000 for VOLT?, whatever the cases before it have set.
    Served device(load(supply_file, GetParam().choice).device);
    for (const Exchange& exchange : GetParam().exchanges) {
        EXPECT_EQ(device.respond(exchange.message), exchange.replies) << exchange.message;
    }
}

// Defined above the table because the table copies it, and the namespace-scope objects of one
// source file that need initialising at run time are initialised in the order they are defined.
// The test of two resources below names the same resource without its board number,
// GPIB::1::INSTR.
const std::string gpib = "GPIB0::1::INSTR";

// clang-format off
const ExchangeCase exchanges[] = {
    {"dialogue_replies_its_r", gpib, {{"?IDN", "Teststand Labs,PV-100,0001,1.0\n"}}},
    {"dialogue_without_r_gives_no_reply", gpib, {{"*RST", ""}}},
    {"dialogue_query_and_reply_lose_their_spaces", gpib, {{"PING", "PONG\n"}, {"  PING  ", "ERROR\n"}}},
    {"null_response_is_literal_text", gpib, {{"NULL?", "null_response\n"}}},
    {"unknown_message_gets_command_error", gpib, {{"FOO", "ERROR\n"}}},
    {"getter_formats_the_typed_default", gpib, {{"VOLT?", "1.000\n"}}},
    {"setter_replies_r_and_getter_sees_the_value", gpib, {{"VOLT 12.5", "OK\n"}, {"VOLT?", "12.500\n"}}},
    {"setter_value_past_max_gets_e_and_keeps_the_value", gpib,
        {{"VOLT 99.0", "RANGE\n"}, {"VOLT?", "1.000\n"}}},
    {"setter_float_field_needs_two_digits", gpib, {{"VOLT 5", "ERROR\n"}, {"VOLT 50", "RANGE\n"}}},
    {"setter_failing_without_e_falls_through_to_the_next", gpib,
        {{"CURR 3", "TAKEN\n"}, {"CURR?", "1\n"}, {"CURR:ANY?", "3\n"}}},
    {"setter_value_among_valid_is_kept_without_reply", gpib, {{"CURR 5", ""}, {"CURR?", "5\n"}}},
    {"int_field_into_float_property_becomes_float", gpib, {{"LEV 3", ""}, {"LEV?", "3.0\n"}}},
    {"float_default_formats_with_its_point", gpib, {{"LEV?", "2.0\n"}}},
    {"getter_r_conversion_quotes_a_text", gpib, {{"MODE?", "'DC'\n"}, {"MODE AC", "OK\n"},
        {"MODE?", "'AC'\n"}}},
    {"text_value_outside_valid_without_e_gets_command_error", gpib, {{"MODE XX", "ERROR\n"}}},
    {"status_register_takes_command_error_bits_and_clears_when_read", gpib,
        {{"FOO", "ERROR\n"}, {"*ESR?", "32\n"}, {"*ESR?", "0\n"}}},
    {"query_error_is_never_used", gpib, {{"FOO?", "ERROR\n"}, {"*ESR?", "32\n"}}},
    {"error_queue_is_first_in_first_out_with_its_default_when_empty", gpib,
        {{"FOO", "ERROR\n"}, {"BAR", "ERROR\n"}, {"SYST:ERR?", "-100, \"Command error\"\n"},
         {"SYST:ERR?", "-100, \"Command error\"\n"}, {"SYST:ERR?", "0, \"No error\"\n"}}},
    {"setter_e_reply_is_no_command_error", gpib, {{"VOLT 99.0", "RANGE\n"}, {"*ESR?", "0\n"}}},
    {"channel_getter_answers_each_id", gpib, {{"OUT1?", "OFF\n"}, {"OUT2?", "OFF\n"},
        {"OUT3?", "ERROR\n"}}},
    {"channel_setter_selects_by_ch_id", gpib,
        {{"OUT2 ON", "OK\n"}, {"OUT2?", "ON\n"}, {"OUT1?", "OFF\n"}}},
    {"channel_setter_failing_gets_e", gpib, {{"OUT1 MAYBE", "BAD\n"}, {"OUT1?", "OFF\n"}}},
    {"channel_dialogue_reply_keeps_its_braces", gpib, {{"OUT1:NAME?", "output {ch_id}\n"}}},
    {"delimiter_gives_each_part_its_reply_and_terminator", gpib, {{"PING;PING", "PONG\nPONG\n"}}},
    {"delimiter_empty_part_is_an_unknown_message", gpib, {{"PING;", "PONG\nERROR\n"}}},
    {"query_terminator_is_removed", gpib, {{"VOLT?\n", "1.000\n"}}},
    {"each_query_terminator_ends_a_query", gpib, {{"VOLT?\nCURR?\n", "1.000\n1\n"}}},
    {"message_end_ends_its_last_query", gpib, {{"VOLT?\nCURR?", "1.000\n1\n"}}},
    {"usb_instr_eom_by_resource_name", "USB0::0x1234::0x5678::PV100::0::INSTR",
        {{"VOLT?\r\n", "1.000\n"}, {"VOLT?\n", "ERROR\n"}}},
    {"single_quoted_escapes_become_control_characters", "TCPIP0::10.0.0.5::5025::SOCKET",
        {{"VOLT?\r", "1.000\r"}}},
    {"device_key_takes_its_usb_instr_eom", "supply", {{"VOLT?\r\n", "1.000\n"}}},
    {"device_key_takes_its_only_eom", "meter", {{"READ?\n", "1.5\r\n"}}},
    {"selected_channel_property_chooses_the_channel", "ASRL1::INSTR",
        {{"RANGE?", "10\r\n"}, {"CHAN B", "OK\r\n"}, {"RANGE 50", ""}, {"RANGE?", "50\r\n"},
         {"CHAN A", "OK\r\n"}, {"RANGE?", "10\r\n"}}},
    {"selected_channel_outside_ids_matches_no_channel", "ASRL1::INSTR",
        {{"CHAN C", "OK\r\n"}, {"RANGE?", ""}}},
    {"device_delimiter_is_its_own", "ASRL1::INSTR", {{"READ?|READ?", "1.5\r\n1.5\r\n"},
        {"READ?;READ?", ""}}},
    {"without_error_an_unknown_message_gets_no_reply", "ASRL1::INSTR", {{"FOO", ""}}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Supply, PyvisaExchanges, ::testing::ValuesIn(exchanges),
                         [](const auto& info) { return std::string(info.param.name); });

// A device under two resources is two instruments, each with its own state.
TEST(PyvisaResources, DeviceUnderTwoResourcesIsTwoInstruments) {
    Served gpib_one(load(supply_file, "GPIB::1::INSTR").device);
    // The same device reached over USB. Its queries end in "\r\n" there, as the terminator goes
    // with the kind of resource and not with the device alone.
    Served usb_one(load(supply_file, "USB::0x1234::0x5678::PV100::INSTR").device);
    EXPECT_EQ(gpib_one.respond("VOLT 3.0"), "OK\n");
    // Still the default: the 3.0 went to the GPIB instrument's own copy of the property.
    EXPECT_EQ(usb_one.respond("VOLT?\r\n"), "1.000\n");
}

TEST(PyvisaResources, IdentityIsTheDialoguesReplyToIdn) {
    // The identity is kept as sent, with the reply terminator at its end.
    EXPECT_EQ(load(supply_file, gpib).identity, "Teststand Labs,PV-100,0001,1.0\n");
    // A device that gives no identity loads all the same, with an empty one.
    EXPECT_EQ(load(supply_file, "meter").identity, "");
}

TEST(PyvisaResources, EmptyQueryTerminatorLeavesTheMessageWhole) {
    // With q empty there is nothing to cut the message at, so its newline stays inside and has to
    // match the dialogue's query. The doubled backslash leaves \n for YAML, which turns it into a
    // newline within double quotes. With r empty the reply is a bare x.
    Served device(load_text("spec: '1.0'\n"
                            "devices:\n"
                            "  d:\n"
                            "    eom: {USB INSTR: {q: '', r: ''}}\n"
                            "    dialogues: [{q: \"A?\\nB?\", r: x}]\n",
                            "")
                      .device);
    EXPECT_EQ(device.respond("A?\nB?"), "x");
}

// A device that defines no status commands and has no error: pyvisa-sim answers
// nothing to a message it does not define; the bench's status answers its own.
const std::string plain_device = "spec: '1.1'\n"
                                 "devices:\n"
                                 "  d:\n"
                                 "    eom: {USB INSTR: {q: \"\\n\", r: \"\\r\\n\"}}\n"
                                 "    dialogues:\n"
                                 "      - {q: \"PING?\", r: PONG}\n"
                                 "      - {q: \"*OPC?\", r: DONE}\n";

// What pyvisa-sim answers is kept for every message the file defines; the status's
// own commands that it defines not get the status's answers, with the device's
// reply terminator; any other message is the device's unknown message still.
TEST(BeyondPyvisaSim, StatusAnswersItsOwnCommandsTheFileDefinesNot) {
    // One device serves the whole first half of the test, so the order counts: the enable value
    // set by *ESE 128 is what later makes *STB? read 32, and *ESR? has to come after *STB?, since
    // it clears the event.
    Served device(load_text(plain_device, "d").device);
    EXPECT_EQ(device.respond("PING?\n"), "PONG\r\n");
    EXPECT_EQ(device.respond("*OPC?\n"), "DONE\r\n") << "the file's own dialogue wins";
    // A command of the status has no response, so nothing at all is sent, not even a terminator.
    EXPECT_EQ(device.respond("*ESE 128\n"), "");
    // The status answers without a terminator and the device adds its own, "\r\n" by this file's
    // eom.
    EXPECT_EQ(device.respond("*ESE?\n"), "128\r\n");
    EXPECT_EQ(device.respond("*STB?\n"), "32\r\n") << "PON is an enabled event";
    // The device cuts the message at ';' before the status sees it, so the status runs two single
    // queries. The same message given whole to the status would come back as one response,
    // "128;0".
    EXPECT_EQ(device.respond("*ESR?;*ESR?\n"), "128\r\n0\r\n")
        << "each part the delimiter separates gets its own reply";
    // Taken by the status although the value is bad: no reply now, but an error that the next
    // query reads out.
    EXPECT_EQ(device.respond("*ESE x\n"), "");
    EXPECT_EQ(device.respond("SYST:ERR?\n"), "-104,\"Data type error\"\r\n");
    EXPECT_EQ(device.respond("FOO?\n"), "") << "without error, an unknown message: no reply";
    EXPECT_EQ(device.respond("*IDN?\n"), "") << "no identity but the file's";

    // This file defines an error reply and a status register of its own, so it shows which of the
    // two sides answers when both could.
    Served supply(load(supply_file, gpib).device);
    EXPECT_EQ(supply.respond("FOO"), "ERROR\n");
    // The 32 is the command error that FOO left in the file's register. The bench's status, unread
    // until now, would have answered with its power-on event, 128.
    EXPECT_EQ(supply.respond("*ESR?"), "32\n") << "the file's status register wins";
    // The status is asked before the message counts as unknown; otherwise this would get ERROR as
    // FOO did.
    EXPECT_EQ(supply.respond("*SRE 16"), "") << "not its command_error";
    EXPECT_EQ(supply.respond("*SRE?"), "16\n");
}

// The bench's `delay` of a dialogue, or of a property for its getter's and setter's
// replies, goes with the reply; a message's delays add up, and a part with no reply
// takes none.
TEST(BeyondPyvisaSim, DelayGoesWithEachReply) {
    using std::chrono::milliseconds;
    // The file gives delays in seconds and the replies carry milliseconds, so 0.5 becomes 500 and
    // 0.125 becomes 125. QUIET has a delay but no r, which tests a delay that has no reply to go
    // with.
    Served device(load_text("spec: '1.1'\n"
                            "devices:\n"
                            "  d:\n"
                            "    dialogues:\n"
                            "      - {q: \"SLOW?\", r: S, delay: 0.5}\n"
                            "      - {q: \"QUIET\", delay: 2}\n"
                            "    properties:\n"
                            "      level:\n"
                            "        default: 1\n"
                            "        delay: 0.125\n"
                            "        getter: {q: \"LEV?\", r: \"{}\"}\n"
                            "        setter: {q: \"LEV {}\", r: OK}\n",
                            "d")
                      .device);
    EXPECT_EQ(device.reply("SLOW?").delay, milliseconds(500));
    EXPECT_EQ(device.reply("LEV?").delay, milliseconds(125));
    EXPECT_EQ(device.reply("LEV 2").delay, milliseconds(125));
    // 500 for SLOW? and 125 for LEV? make 625; the two seconds of QUIET are left out because it
    // sends nothing.
    EXPECT_EQ(device.reply("SLOW?;LEV?;QUIET").delay, milliseconds(625));
    EXPECT_EQ(device.reply("QUIET").delay, milliseconds(0));
    // The level reads 2 and not its default 1, because "LEV 2" was sent to this same device above.
    // The file gives no eom, and each reply ends in LF.
    EXPECT_EQ(device.reply("SLOW?;LEV?").bytes, "S\n2\n");
}

// With `headers: scpi` a device's dialogues and getters, its channels' too, answer
// their queries in either of SCPI's forms and any case; setters match as pyvisa-sim
// matches them. Without it, headers match exactly, as in pyvisa-sim.
TEST(BeyondPyvisaSim, ScpiHeadersMatchEitherFormInAnyCase) {
    // A template for two devices that differ only in how headers match. HEADERS stands alone on
    // its line, indented as a key of the device, so a whole "headers: ..." entry can take its
    // place. The error key is left out, so a message that does not match shows as an empty reply.
    std::string device_text = "spec: '1.1'\n"
                              "devices:\n"
                              "  d:\n"
                              "    HEADERS\n"
                              "    dialogues: [{q: \"MEASure:VOLTage[:DC]?\", r: \"1.25\"}]\n"
                              "    properties:\n"
                              "      range:\n"
                              "        default: 10\n"
                              "        getter: {q: \"[SENSe:]RANGe?\", r: \"{}\"}\n"
                              "        setter: {q: \"RANG {}\", r: OK}\n"
                              "      selected_channel: {default: a}\n"
                              "    channels:\n"
                              "      out:\n"
                              "        ids: [1, 2]\n"
                              "        dialogues: [{q: \"OUTPut{ch_id}:NAME?\", r: \"out\"}]\n"
                              "      probe:\n"
                              "        ids: [a]\n"
                              "        can_select: 'False'\n"
                              "        dialogues: [{q: \"PROBe:GAIN?\", r: \"10\"}]\n";
    // Works on a copy, so the template keeps its marker for the second call. The 7 is the length
    // of the word HEADERS and has to change with it.
    auto with = [&](const std::string& headers) {
        std::string text = device_text;
        return text.replace(text.find("HEADERS"), 7, headers);
    };
    Served scpi(load_text(with("headers: scpi"), "d").device);
    // The spellings run through the short form, the long form in lower case with the optional
    // node, and a leading ':' in mixed case.
    for (const char* spelling : {"MEAS:VOLT?", "measure:voltage:dc?", ":Meas:Volt:DC?"}) {
        EXPECT_EQ(scpi.respond(spelling), "1.25\n") << spelling;
    }
    EXPECT_EQ(scpi.respond("sens:rang?"), "10\n");
    // Sent exactly as the file spells the setter. The next query, in the long form that only the
    // getter accepts, reads 20 and so confirms that the value was stored.
    EXPECT_EQ(scpi.respond("RANG 20"), "OK\n");
    EXPECT_EQ(scpi.respond("range?"), "20\n");
    // The channel's id is put in for {ch_id} and the rest still matches as a pattern, so outp2 is
    // the short form of OUTPut with id 2.
    EXPECT_EQ(scpi.respond("outp2:name?"), "out\n");
    EXPECT_EQ(scpi.respond("probe:gain?"), "10\n") << "a channel that the device selects";
    // The getter would accept this header in any case, but a setter compares its literal text
    // exactly, so "rang" is not "RANG".
    EXPECT_EQ(scpi.respond("rang 30"), "") << "setters match as pyvisa-sim matches them";
    EXPECT_EQ(scpi.respond("MEAS:VOLTA?"), "");

    // Under exact matching the pattern is plain text: only the query spelt with its brackets and
    // mixed case is answered, and the short form below is unknown.
    Served exact(load_text(with("headers: exact"), "d").device);
    EXPECT_EQ(exact.respond("MEASure:VOLTage[:DC]?"), "1.25\n");
    EXPECT_EQ(exact.respond("MEAS:VOLT?"), "");
}

// Where pyvisa-sim passes over a key, the model warns, naming the file and line.
TEST(PyvisaWarnings, RepeatedAndUnknownKeysAreTakenAsPyvisaSimTakesThem) {
    // The key dialogues stands on the fourth and the sixth line, the unknown key dialogue on the
    // fifth. The later of the repeated keys replaces the earlier, so A? answers "last", and what
    // stands under the unknown key is never served.
    sim::PyvisaInstrument instrument = load_text("spec: '1.1'\n"
                                                 "devices:\n"
                                                 "  d:\n"
                                                 "    dialogues: [{q: A?, r: one}]\n"
                                                 "    dialogue: [{q: B?, r: two}]\n"
                                                 "    dialogues: [{q: A?, r: last}]\n",
                                                 "d");
    Served device(instrument.device);
    EXPECT_EQ(device.respond("A?"), "last\n");
    EXPECT_EQ(device.respond("B?"), "");
    // An ASSERT, because the lines below index both elements.
    ASSERT_EQ(instrument.warnings.size(), 2u);
    // rfind with position 0 finds the text only at the very start, so this checks how the warning
    // begins and leaves the rest of its wording open. The repeated key is reported before the
    // unknown one, although it stands later in the file.
    EXPECT_EQ(
        instrument.warnings[0].rfind("device.yaml:6: dialogues: given again, after line 4", 0), 0u)
        << instrument.warnings[0];
    EXPECT_EQ(instrument.warnings[1].rfind("device.yaml:5: devices.d.dialogue: unknown key", 0), 0u)
        << instrument.warnings[1];
}

TEST(PyvisaWarnings, ResourceWithoutItsEomTakesLfWithAWarning) {
    // The device has no eom at all and is reached through a serial resource. Loading does not
    // fail: LF is taken for both directions, which the query and reply below confirm.
    sim::PyvisaInstrument instrument = load_text("spec: '1.1'\n"
                                                 "devices:\n"
                                                 "  d: {dialogues: [{q: A?, r: a}]}\n"
                                                 "resources:\n"
                                                 "  ASRL2::INSTR: {device: d}\n",
                                                 "");
    EXPECT_EQ(Served(instrument.device).respond("A?\n"), "a\n");
    ASSERT_EQ(instrument.warnings.size(), 1u);
    // Compared whole. The place named is that of the device, where an eom would be written, and
    // not that of the resource which needs it.
    EXPECT_EQ(instrument.warnings[0], "device.yaml:3: devices.d.eom: none for asrl INSTR; LF ends "
                                      "queries and replies");
}

// A device file that has to be refused on loading, and the full text of the refusal.
struct RefusalCase {
    const char* name;
    std::string yaml;
    std::string choice;
    // Compared in full, so it fixes the place, the path of keys and the wording together.
    // Rewording a message in the loader means changing it here too.
    std::string error; // what the YamlError says
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class PyvisaRefusals : public ::testing::TestWithParam<RefusalCase> {};

// Loading has to throw a YamlError. If it returns, the ADD_FAILURE after it marks the case as
// failed; an exception of another type is not caught here, and GoogleTest reports it as a failure.
TEST_P(PyvisaRefusals, NameTheFileLineAndKey) {
    try {
        load_text(GetParam().yaml, GetParam().choice);
        ADD_FAILURE() << "loaded";
    } catch (const sim::YamlError& error) {
        EXPECT_EQ(error.what(), GetParam().error);
    }
}

// Three lines long, so what a case appends starts on the fourth line, and most of the expected
// errors name that one. Appended keys need four spaces to fall under d. After "
// {}\nresources:\n" a resource stands on the sixth line. Adding a line here would shift the place
// in every case built on it.
const std::string head = "spec: '1.1'\ndevices:\n  d:\n";

// clang-format off
const RefusalCase refusals[] = {
    {"newer_version", "spec: '1.2'\ndevices: {d: {}}\n", "",
        "device.yaml:1: spec: version 1.2 is newer than pyvisa-sim 0.6.0's, 1.1"},
    {"other_major_version", "spec: '0.9'\ndevices: {d: {}}\n", "",
        "device.yaml:1: spec: version 0.9: pyvisa-sim reads versions 1.x"},
    {"version_of_no_numbers", "spec: one\ndevices: {d: {}}\n", "",
        "device.yaml:1: spec: 'one' is not a version X.Y of whole numbers"},
    {"bases", head + "    bases: [other]\n", "d",
        "device.yaml:4: devices.d.bases: pyvisa-sim does not implement bases"},
    {"bundled", head + "    {}\nresources:\n  ASRL1::INSTR: {device: d, bundled: 'False'}\n", "",
        "device.yaml:6: resources.ASRL1::INSTR.bundled: pyvisa-sim's own bundled files are not "
        "part of the bench"},
    {"filename_that_cannot_be_read", head + "    {}\nresources:\n"
        "  ASRL1::INSTR: {device: d, filename: /nonexistent/other.yaml}\n", "",
        "device.yaml:6: resources.ASRL1::INSTR.filename: /nonexistent/other.yaml: cannot be "
        "read: No such file or directory"},
    {"format_string_that_does_not_parse", head +
        "    properties: {p: {default: '1', getter: {q: P?, r: '{:q'}}}\n", "d",
        "device.yaml:4: devices.d.properties.p.getter.r: a field without its '}'"},
    {"getter_that_cannot_format_its_default", head +
        "    properties: {p: {default: '1.5', getter: {q: P?, r: '{:d}'}, specs: {type: float}}}\n",
        "d", "device.yaml:4: devices.d.properties.p.getter.r: cannot format the default: 'd' is "
        "no format type of a float"},
    {"setter_that_can_never_match", head +
        "    properties: {p: {setter: {q: 'A;B {}'}}}\n", "d",
        "device.yaml:4: devices.d.properties.p.setter.q: the setter can never match: messages are "
        "cut at the delimiter it holds"},
    {"setter_with_two_values", head + "    properties: {p: {setter: {q: '{} {}'}}}\n", "d",
        "device.yaml:4: devices.d.properties.p.setter.q: a setter takes one value, as {} or {0}"},
    {"setter_type_stringparser_lacks", head + "    properties: {p: {setter: {q: 'P {:n}'}}}\n",
        "d", "device.yaml:4: devices.d.properties.p.setter.q: field {:n}: 'n' is no type a setter "
        "reads (s d b o x X f F e E g G %)"},
    {"default_that_fails_its_own_checks", head +
        "    properties: {p: {default: '40', specs: {type: int, max: '30'}}}\n", "d",
        "device.yaml:4: devices.d.properties.p.default: the default '40' fails the property's type, "
        "min, max or valid"},
    {"checks_without_type", head + "    properties: {p: {specs: {min: '1'}}}\n", "d",
        "device.yaml:4: devices.d.properties.p.specs: the type is required: int, float or str"},
    {"resource_of_a_device_not_there", head + "    {}\nresources:\n  ASRL1::INSTR: {device: e}\n",
        "", "device.yaml:6: resources.ASRL1::INSTR.device: no device e under devices in "
        "device.yaml"},
    {"choice_not_there", head + "    {}\n", "GPIB::9::INSTR",
        "device.yaml:2: GPIB::9::INSTR: no resource or device of this name; the file holds d"},
    {"several_devices_and_none_chosen", head + "    {}\n  e: {}\n", "",
        "device.yaml:2: devices: the file holds several instruments; choose one of d, e"},
    {"resource_name_pyvisa_cannot_read", head + "    {}\nresources:\n  GPIB::INSTR: {device: d}\n",
        "", "device.yaml:6: resources.GPIB::INSTR: GPIB::INSTR: not enough parts"},
    {"channels_that_cannot_select_without_selected_channel", head +
        "    channels: {c: {ids: [a], can_select: 'False'}}\n", "d",
        "device.yaml:4: devices.d.channels.c: channels that cannot select need the device's "
        "property selected_channel"},
    {"channel_query_with_another_field", head +
        "    channels: {c: {ids: [a], dialogues: [{q: 'C{n}?', r: x}]}}\n", "d",
        "device.yaml:4: devices.d.channels.c.dialogues: {n}: a channel's query holds only {ch_id}"},
    {"eom_key_of_no_interface", head + "    eom: {SERIAL: {q: a, r: b}}\n", "d",
        "device.yaml:4: devices.d.eom.SERIAL: an eom's key is an interface type and a resource "
        "class, as 'USB INSTR'"},
    {"negative_delay_of_a_dialogue", head + "    dialogues: [{q: A, r: x, delay: '-0.5'}]\n", "d",
        "device.yaml:4: devices.d.dialogues.delay: the delay must be a number of seconds from 0 "
        "to 3600, as 0.25, not '-0.5'"},
    {"delay_of_a_property_that_is_no_number", head +
        "    properties:\n      p:\n        delay: soon\n", "d",
        "device.yaml:6: devices.d.properties.p.delay: the delay must be a number of seconds from "
        "0 to 3600, as 0.25, not 'soon'"},
    {"delay_that_is_no_text", head + "    dialogues: [{q: A, delay: [1]}]\n", "d",
        "device.yaml:4: devices.d.dialogues.delay: a text is expected here"},
    {"headers_neither_exact_nor_scpi", head + "    headers: fuzzy\n", "d",
        "device.yaml:4: devices.d.headers: 'fuzzy': headers are exact (as pyvisa-sim matches "
        "them) or scpi"},
    {"scpi_headers_and_a_query_that_is_no_pattern", head +
        "    headers: scpi\n    dialogues: [{q: '?IDN', r: x}]\n", "d",
        "device.yaml:5: devices.d.dialogues.q: a header pattern is nodes such as FREQuency "
        "joined by ':', an optional one in brackets, and '?' ending a query, as "
        "SYSTem:ERRor[:NEXT]? or *IDN?: ?IDN (the device's headers are scpi)"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Files, PyvisaRefusals, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Aliases nested past the bound are refused before their nodes are all visited.
TEST(PyvisaBounds, AliasesThatMultiplyThePropertiesAreRefused) {
    // A short text that stands for a large tree: p0 holds a list of 2000 values, and 999 more
    // properties are aliases of it, so a full walk would visit about 1000 * 2000 = 2,000,000
    // values. The default is one of the valid values, so that check is not what refuses the file.
    std::string yaml = head + "    properties:\n      p0: &p {specs: {type: str, valid: &v [";
    for (int i = 0; i < 2000; ++i) {
        yaml += (i ? ", " : "") + std::string("a");
    }
    yaml += "]}, default: a}\n";
    // Starts at 1 because p0 is the anchored property itself. The six spaces keep the aliases
    // level with it under properties.
    for (int i = 1; i < 1000; ++i) {
        yaml += "      p" + std::to_string(i) + ": *p\n";
    }
    try {
        load_text(yaml, "d");
        ADD_FAILURE() << "loaded";
    } catch (const sim::YamlError& error) {
        // Looks for a part of the message only, ending just before the bound, so the bound can
        // change without this test as long as this file stays above it.
        EXPECT_NE(std::string(error.what()).find("aliases: its aliases make the file more than"),
                  std::string::npos)
            << error.what();
    }
}

// The file's other device files, by `filename`, relative to the file's directory.
TEST(PyvisaResources, FilenameReadsTheDeviceFromAnotherFile) {
    // mkdtemp writes the directory's real name over the six X's, so this has to be an array of its
    // own and not a pointer to a literal.
    char directory[] = "/tmp/pyvisa_test.XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    std::string main_file = std::string(directory) + "/main.yaml";
    std::string other_file = std::string(directory) + "/other.yaml";
    // The stream is a temporary and is destroyed at the end of the statement, which flushes and
    // closes the file before it is loaded. The devices here are empty, so far can only come from
    // the other file.
    std::ofstream(main_file) << "spec: '1.1'\ndevices: {}\n"
                                "resources: {ASRL3::INSTR: {device: far, filename: other.yaml}}\n";
    // The two files declare different versions, 1.1 and 1.0, and both are accepted.
    std::ofstream(other_file) << "spec: '1.0'\ndevices: {far: {dialogues: [{q: A?, r: far}]}}\n";
    // The empty choice takes the only resource. The name other.yaml has no directory, so it is
    // found only if it is resolved against main.yaml's own and not against the directory the test
    // runs in.
    EXPECT_EQ(Served(load(main_file, "").device).respond("A?\n"), "far\n");
    // rmdir removes only an empty directory, so both files go first. The check above is an EXPECT,
    // so a wrong reply does not skip this clean-up.
    std::remove(main_file.c_str());
    std::remove(other_file.c_str());
    rmdir(directory);
}

// A setter's pattern, one message, and the value read from it.
struct SetterCase {
    const char* name;
    std::string pattern;
    std::string message;
    // Nothing differs from an empty text: "V " matches "V {}" with the value "", while "V 5" does
    // not match "V {:f}" at all.
    std::optional<sim::PyValue> value; // nothing: no match
};

void PrintTo(const SetterCase& c, std::ostream* os) {
    *os << c.name;
}

class SetterPatterns : public ::testing::TestWithParam<SetterCase> {};

// The table follows stringparser's own reading of a field. For {:f} that is digits, an optional
// point and digits again, so 1.5 and 15 fit but a lone 5 does not. Text is lazy: for "{} {_:d}" on
// "a b 7" the first field tries "a", finds no number after the space, and grows to "a b".
TEST_P(SetterPatterns, ReadTheValueAsStringparserDoes) {
    sim::SetterPattern pattern;
    // parse returns nothing on success and fills the pattern passed to it. A pattern that fails to
    // parse ends the case here, before match is called on it.
    ASSERT_EQ(sim::SetterPattern::parse(GetParam().pattern, false, pattern), std::nullopt);
    std::optional<sim::SetterPattern::Match> match = pattern.match(GetParam().message);
    // Whether it matched is settled first, by an ASSERT: past it, a match means that the case
    // holds a value too, so the dereference below has one to read.
    ASSERT_EQ(match.has_value(), GetParam().value.has_value());
    if (match) {
        EXPECT_EQ(match->value, *GetParam().value);
    }
}

using V = sim::PyValue;

// clang-format off
const SetterCase setters[] = {
    {"f_takes_a_point", "V {:f}", "V 1.5", V(1.5)},
    {"f_takes_two_digits_without_a_point", "V {:f}", "V 15", V(15.0)},
    {"f_needs_two_digits", "V {:f}", "V 5", std::nullopt},
    {"f_takes_no_exponent", "V {:f}", "V 1.5e3", std::nullopt},
    {"e_takes_an_exponent", "V {:e}", "V 1.5e3", V(1500.0)},
    {"g_takes_either_exponent_letter", "V {:g}", "V 25E-1", V(2.5)},
    {"percent_divides_by_a_hundred", "V {:%}", "V 50.0%", V(0.5)},
    {"default_sign_is_an_optional_minus", "V {:d}", "V -12", V(-12LL)},
    {"default_sign_takes_no_plus", "V {:d}", "V +12", std::nullopt},
    {"plus_sign_needs_a_sign", "V {:+d}", "V 12", std::nullopt},
    {"plus_sign_takes_plus", "V {:+d}", "V +12", V(12LL)},
    {"d_takes_no_point", "V {:d}", "V 1.5", std::nullopt},
    {"x_takes_lower_case_hex", "V {:x}", "V ff", V(255LL)},
    {"x_refuses_upper_case", "V {:x}", "V FF", std::nullopt},
    {"alternate_x_needs_its_prefix", "V {:#x}", "V 0xff", V(255LL)},
    {"b_reads_binary", "V {:b}", "V 101", V(5LL)},
    {"empty_field_takes_any_text", "V {}", "V a b", V(std::string("a b"))},
    {"text_field_takes_the_empty_text", "V {}", "V ", V(std::string(""))},
    {"text_field_stops_at_a_newline", "V {}", "V a\nb", std::nullopt},
    {"last_newline_is_left_over_as_dollar_allows", "V {:d}", "V 7\n", V(7LL)},
    {"literal_must_match_exactly", "VOLT {:d}", "volt 7", std::nullopt},
    {"ignored_field_matches_and_is_left_out", "V {_} {:d}", "V x 7", V(7LL)},
    {"lazy_text_gives_the_rest_to_what_follows", "{} {_:d}", "a b 7", V(std::string("a b"))},
    {"width_and_precision_are_not_read", "V {:10.3f}", "V 1.5", V(1.5)},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Setters, SetterPatterns, ::testing::ValuesIn(setters),
                         [](const auto& info) { return std::string(info.param.name); });

// pyvisa 1.11's to_canonical_name judges the resource names, where the machine has it.
TEST(ResourceNames, AreCanonicalAsPyvisaMakesThem) {
    // Short and full spellings, lower and mixed case, defaults left out, and names that cannot be
    // read. The expected results are not written here; pyvisa supplies them when the test runs.
    const std::vector<std::string> names = {"GPIB::1::INSTR",
                                            "gpib0::1::instr",
                                            "GPIB0::1::2::INSTR",
                                            "GPIB::1",
                                            "GPIB0::INTFC",
                                            "GPIB::1::INTFC",
                                            "GPIB",
                                            "GPIB::",
                                            "GPIB::::INSTR",
                                            "GPIB-VXI::1::INSTR",
                                            "USB::0x1234::0x5678::SN1::INSTR",
                                            "USB0::1::2::3::4::INSTR",
                                            "USB::1::2::3::RAW",
                                            "USB::1::2::INSTR",
                                            "TCPIP::1.2.3.4::INSTR",
                                            "TCPIP0::h::inst1::INSTR",
                                            "TCPIP::1.2.3.4::5025::SOCKET",
                                            "TCPIP::h::SOCKET",
                                            "ASRL1::INSTR",
                                            "ASRL::INSTR",
                                            "ASRL/dev/ttyUSB0::INSTR",
                                            "Asrl2",
                                            "COM1",
                                            "PXI0::1::BACKPLANE"};
    // One Python process judges all the names. It prints one line for each, the canonical name or
    // '!' when pyvisa raises an exception, so the output lines pair with the names by position.
    runner::ProcessOptions python;
    python.argv = {"/usr/bin/python3", "-c",
                   "import sys\n"
                   "from pyvisa import rname\n"
                   "for name in sys.stdin.read().split('\\n'):\n"
                   "    try: print(rname.to_canonical_name(name))\n"
                   "    except Exception: print('!')\n"};
    // The newline goes between the names and not after the last, since the script's split would
    // make one more, empty name of it and the counts below would differ. No name in the list is
    // empty, so an empty input marks the first.
    for (const std::string& name : names) {
        python.input += (python.input.empty() ? "" : "\n") + name;
    }
    runner::ProcessResult judged = runner::run_process(python);
    // A name that pyvisa refuses is caught inside the script, so a status other than 0 means that
    // the script itself did not run through, as when pyvisa cannot be imported. The test is then
    // skipped and not failed.
    if (judged.status != 0) {
        GTEST_SKIP() << "no python3-pyvisa to judge: " << judged.err;
    }
    std::vector<std::string> canonical;
    // Cuts the output at each newline; the condition both finds the end of the line and stops when
    // there is none. Since print ends every line with a newline, nothing is left over after the
    // last.
    for (std::size_t at = 0, end; (end = judged.out.find('\n', at)) != std::string::npos;
         at = end + 1) {
        canonical.push_back(judged.out.substr(at, end - at));
    }
    // Has to hold before the loop, which reads canonical at the index of each name.
    ASSERT_EQ(canonical.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        sim::ResourceName parsed;
        bool read = !sim::parse_resource_name(names[i], parsed);
        // pyvisa reads PXI and VXI names, which no simulated instrument here has.
        bool other_interface = names[i].rfind("PXI", 0) == 0;
        // A refused name is written '!' on both sides, so agreeing to refuse counts as agreement.
        // For a PXI name the expected result is '!' whatever pyvisa printed.
        EXPECT_EQ(read ? parsed.canonical : "!", other_interface ? "!" : canonical[i]) << names[i];
    }
}

} // namespace
