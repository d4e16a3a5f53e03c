#pragma once

// A Python format string applied to one value, as `text.format(value)` does in
// Python 3.11: what a pyvisa-sim getter replies. {fmt} makes the digits; the
// layout around them (fill, alignment, sign, grouping, the forms with no type
// letter) is Python's, where {fmt}'s differs: 1.0 is "1.0" where {fmt} writes "1".
#include "python_value.h"

#include <optional>
#include <string>
#include <vector>

namespace sim {

// How a replacement field formats its value, as written after its ':'.
struct FieldFormat {
    std::string fill = " "; // one character, in UTF-8
    bool fill_given = false;
    char align = 0; // '<' '>' '^' '=', or 0
    char sign = 0;  // '+' '-' ' ', or 0
    bool no_negative_zero = false;
    bool alternate = false;
    bool zero = false;
    long width = -1;
    char grouping = 0; // ',' '_', or 0
    long precision = -1;
    char type = 0;
};

// The widest field and the most digits of precision taken: Python takes any, and
// runs out of memory on the largest.
constexpr long largest_format_width = 1 << 20;

// Reads a field's format, or says what is wrong with it.
std::optional<std::string> parse_field_format(const std::string& text, FieldFormat& format);

// format(value, format) into `out`, or why Python raises ValueError.
std::optional<std::string> format_value(const PyValue& value, const FieldFormat& format,
                                        std::string& out);

// A piece of a Python format string as string.Formatter.parse splits it: the
// literal text before a replacement field, and the field as written.
struct FormatPiece {
    std::string literal;
    bool has_field = false;
    std::string name;    // before '!' or ':'
    char conversion = 0; // after '!'
    std::string format;  // after ':'
};

// Splits a format string, or says why Python cannot.
std::optional<std::string> split_format_string(const std::string& text,
                                               std::vector<FormatPiece>& pieces);

class ReplyFormat {
  public:
    // Reads a format string whose fields all stand for the one value ("{}",
    // "{0}", "{0:.3f}", "{!r}"), or says what is wrong with it.
    static std::optional<std::string> parse(const std::string& text, ReplyFormat& format);

    // The text with the value in each field, or what Python's ValueError says.
    std::optional<std::string> apply(const PyValue& value, std::string& out) const;

  private:
    struct Piece {
        std::string literal; // before the field
        bool has_field = false;
        char conversion = 0; // 'r' 's' 'a', or 0
        FieldFormat format;
    };
    std::vector<Piece> pieces_;
};

} // namespace sim
