/*
 * Works out an instrument's response to one program message. The message is split into units, and
 * each is looked up in the configured replies, the dialogues, the built-in commands and the
 * accepted headers, in that order; a header found in none is reported as an error. Built-in
 * commands act on the StatusRegisters passed in, unit by unit, so a later unit sees what an
 * earlier one did. The units' responses are then joined with semicolons. A second entry point
 * takes only messages made up wholly of built-in commands other than the identity query, and
 * declines others before running anything.
 */
#include "interpreter.h"

#include "header_pattern.h"
#include "program_message.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace sim {

namespace {

// One unit's response: its text less any newline, and whether it ends in one.
struct Response {
    std::string text;
    bool ends_line = true;
    std::chrono::milliseconds delay{0};
};

// One trailing newline is taken off and remembered, so that joining can put a single one after the
// last response: "5\n" becomes "5" with ends_line true. A carriage return before it stays in the
// text.
Response configured(const std::string& text, std::chrono::milliseconds delay = {}) {
    bool ends_line = !text.empty() && text.back() == '\n';
    return {ends_line ? text.substr(0, text.size() - 1) : text, ends_line, delay};
}

enum class Command {
    cls,
    ese,
    ese_query,
    esr_query,
    sre,
    sre_query,
    stb_query,
    opc,
    opc_query,
    wai,
    rst,
    trg,
    idn_query,
    error_query
};

struct Builtin {
    HeaderPattern pattern;
    Command command;
    bool takes_value; // a number from 0 to 255
};

// The commands every instrument here knows.
const std::vector<Builtin>& builtins() {
    // Built once, on the first call, and kept for the program's life, so the pointers builtin_of
    // returns stay valid.
    static const std::vector<Builtin> table = {
        {header_pattern("*CLS"), Command::cls, false},
        {header_pattern("*ESE"), Command::ese, true},
        {header_pattern("*ESE?"), Command::ese_query, false},
        {header_pattern("*ESR?"), Command::esr_query, false},
        {header_pattern("*SRE"), Command::sre, true},
        {header_pattern("*SRE?"), Command::sre_query, false},
        {header_pattern("*STB?"), Command::stb_query, false},
        {header_pattern("*OPC"), Command::opc, false},
        {header_pattern("*OPC?"), Command::opc_query, false},
        {header_pattern("*WAI"), Command::wai, false},
        {header_pattern("*RST"), Command::rst, false},
        {header_pattern("*TRG"), Command::trg, false},
        {header_pattern("*IDN?"), Command::idn_query, false},
        {header_pattern("SYSTem:ERRor[:NEXT]?"), Command::error_query, false},
    };
    return table;
}

Response number(unsigned value) {
    return {std::to_string(value)};
}

// Returns nullopt for commands that give no response. The value matters only to the two commands
// that set an enable register.
std::optional<Response> execute(Command command, std::uint8_t value, const std::string& identity,
                                StatusRegisters& status) {
    switch (command) {
    case Command::cls:
        status.clear();
        break;
    case Command::ese:
        status.set_event_enable(value);
        break;
    case Command::ese_query:
        return number(status.event_enable());
    case Command::esr_query:
        return number(status.take_events());
    case Command::sre:
        status.set_service_request_enable(value);
        break;
    case Command::sre_query:
        return number(status.service_request_enable());
    case Command::stb_query:
        return number(status.status_byte());
    case Command::opc:
        // Every command is done by the time the next is read.
        status.raise(esr::operation_complete);
        break;
    // The answer is a constant because each command has finished before the next one is run.
    case Command::opc_query:
        return number(1);
    case Command::wai:
    case Command::rst:
    case Command::trg:
        // Nothing to wait for, reset or trigger: the instrument keeps no settings and
        // measures nothing.
        break;
    case Command::idn_query:
        // The identity is raw configured bytes and may bring its own newline, so it is treated
        // like a configured reply.
        return configured(identity);
    case Command::error_query:
        return Response{error_response(status.next_error())};
    }
    return std::nullopt;
}

// Only screens the characters, keeping out forms strtod would accept, such as "inf", "nan" and
// "0x10". Their order is left to strtod.
bool is_decimal_numeric(const std::string& text) {
    bool digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') {
            return false;
        }
    }
    return digit;
}

// A value as 488.2's decimal numeric data: "32", "3.2E1" and "31.6" are all 32.
std::optional<ScpiError> read_value(const std::string& arguments, std::uint8_t& value) {
    if (arguments.empty()) {
        return scpi::missing_parameter;
    }
    char* end = nullptr;
    double number = is_decimal_numeric(arguments) ? std::strtod(arguments.c_str(), &end) : 0;
    // A null end means the screening failed and strtod never ran. Otherwise strtod must have used
    // the whole text: "1-2" stops at the '-', and "e5" converts nothing.
    if (end == nullptr || *end != '\0') {
        return scpi::data_type_error;
    }
    double rounded = std::round(number);
    // Rounding comes before the range test, so 255.4 gives 255 and 255.5 is refused as 256, while
    // -0.4 counts as 0. An overflow such as 1e999 becomes infinity and is refused too. The test
    // must precede the cast, which is undefined for values that do not fit.
    if (!(rounded >= 0 && rounded <= 255)) {
        return scpi::data_out_of_range;
    }
    value = static_cast<std::uint8_t>(rounded);
    return std::nullopt;
}

// Arguments are checked before the command runs, so a bad one reports its error and has no other
// effect.
std::optional<Response> run(const Builtin& builtin, const ProgramUnit& unit,
                            const std::string& identity, StatusRegisters& status) {
    std::uint8_t value = 0;
    if (!builtin.takes_value && !unit.arguments.empty()) {
        status.report(scpi::parameter_not_allowed);
        return std::nullopt;
    }
    if (builtin.takes_value) {
        if (std::optional<ScpiError> error = read_value(unit.arguments, value)) {
            status.report(*error);
            return std::nullopt;
        }
    }
    return execute(builtin.command, value, identity, status);
}

const Builtin* builtin_of(const std::string& header) {
    for (const Builtin& builtin : builtins()) {
        if (builtin.pattern.matches(header)) {
            return &builtin;
        }
    }
    return nullptr;
}

// The units' responses as one response message, a newline after the last where
// it ends a line and `terminated`.
Interpretation joined(const std::vector<ProgramUnit>& units,
                      const std::function<std::optional<Response>(const ProgramUnit&)>& answer,
                      bool terminated) {
    Interpretation interpreted;
    std::optional<std::string>& joined = interpreted.response;
    bool ends_line = false;
    for (const ProgramUnit& unit : units) {
        // Set for a query even when it yields no response, so the caller can tell an unanswered
        // query from a plain command.
        interpreted.queried = interpreted.queried || unit.query();
        if (std::optional<Response> response = answer(unit)) {
            if (joined) {
                *joined += ';';
            } else {
                // An empty response still counts as one: the string now exists, and the next
                // response gets its semicolon. Two "*OPC?" units give "1;1" and then the newline.
                joined.emplace();
            }
            *joined += response->text;
            // The last unit that responds decides about the newline, whatever the earlier ones
            // ended in.
            ends_line = response->ends_line;
            // Delays add up: responses of 100 ms and 50 ms make the whole message wait 150 ms.
            interpreted.delay += response->delay;
        }
    }
    if (joined && ends_line && terminated) {
        *joined += '\n';
    }
    return interpreted;
}

const std::string* reply_to(const std::string& header, const Replies& replies) {
    // A reply configured with a leading colon also answers the header sent without it. The pointer
    // returned leads into the map, not to the temporary key.
    for (const std::string& key : {header, ":" + header}) {
        if (auto known = replies.find(key); known != replies.end()) {
            return &known->second;
        }
    }
    return nullptr;
}

std::optional<Response> answer(const ProgramUnit& unit, const InstrumentConfig& config,
                               StatusRegisters& status) {
    // Configured replies come first, so one for "*ESR?" replaces the built-in command, which then
    // does not touch the register.
    if (const std::string* reply = reply_to(unit.header, config.replies)) {
        return configured(*reply);
    }
    for (const Dialogue& dialogue : config.dialogues) {
        if (dialogue.query.matches(unit.header)) {
            return configured(dialogue.reply, dialogue.delay);
        }
    }
    if (const Builtin* builtin = builtin_of(unit.header)) {
        return run(*builtin, unit, config.identity, status);
    }
    for (const HeaderPattern& accepted : config.accepts) {
        if (accepted.matches(unit.header)) {
            return std::nullopt;
        }
    }
    // The error does not end the message; the units after this one are still answered.
    status.report(scpi::undefined_header);
    return std::nullopt;
}

} // namespace

Interpretation interpret(const std::string& message, const InstrumentConfig& config,
                         StatusRegisters& status) {
    return joined(
        program_units(message),
        [&](const ProgramUnit& unit) { return answer(unit, config, status); }, true);
}

std::optional<Interpretation> interpret_status_commands(const std::string& message,
                                                        StatusRegisters& status) {
    std::vector<ProgramUnit> units = program_units(message);
    // All units are checked before any is run, so a declined message leaves the status unchanged
    // for whoever handles it instead.
    for (const ProgramUnit& unit : units) {
        const Builtin* builtin = builtin_of(unit.header);
        if (builtin == nullptr || builtin->command == Command::idn_query) {
            return std::nullopt;
        }
    }
    // A message without units passes the loop above unchecked, so it is declined here.
    if (units.empty()) {
        return std::nullopt;
    }
    // No newline is added, whatever the responses end in. The lookup cannot give null, as every
    // header matched above, and the identity passed is never used because its query was declined.
    return joined(
        units,
        [&](const ProgramUnit& unit) { return run(*builtin_of(unit.header), unit, "", status); },
        false);
}

} // namespace sim
