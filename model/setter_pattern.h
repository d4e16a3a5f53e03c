#pragma once

// A pyvisa-sim setter's query: a Python format string read in reverse, as the
// stringparser package reads it. Its literal text must match the message exactly
// and its field takes the value, typed by the field's format: "{:d}" an int,
// "{:f}" a float, "{}" or "{:s}" a text. Only the type letter, the sign and '#' of
// a field's format count; "{_}" fields match and are left out.
#include "python_value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Longer messages are not tried against setters: the patterns' repeats cost as the
// square of a message's length.
constexpr std::size_t longest_setter_message = 4096;

class SetterPattern {
  public:
    // Reads the query of a setter, which holds one value field ("{}" or "{0}"), and in
    // a channel's setter, where `with_channel`, maybe a "{ch_id}" field too.
    static std::optional<std::string> parse(const std::string& text, bool with_channel,
                                            SetterPattern& pattern);

    struct Match {
        PyValue value;
        std::optional<std::string> channel; // what "{ch_id}" took
    };
    // The message's value, where the whole message matches; a last '\n' may be left
    // over, as Python's '$' allows.
    std::optional<Match> match(const std::string& message) const;

  private:
    enum class Kind {
        text,
        decimal,
        binary,
        octal,
        hex,
        upper_hex,
        real,
        real_e,
        real_upper_e,
        real_any_e,
        percent
    };
    enum class Role { value, channel, ignored };
    struct Token {
        std::string literal; // before the field
        bool has_field = false;
        Role role = Role::value;
        Kind kind = Kind::text;
        char sign = 0;      // '+' '-' ' ', or 0
        std::string prefix; // "0x" and the like, with '#'
    };
    static std::optional<PyValue> converted(Kind kind, const std::string& taken);
    bool matches_from(std::size_t token, std::size_t at, const std::string& message,
                      std::vector<std::size_t>& ends, std::vector<bool>& failed) const;
    std::vector<std::size_t> field_ends(const Token& token, const std::string& message,
                                        std::size_t at) const;
    std::vector<Token> tokens_;
};

} // namespace sim
