#pragma once

// The values a pyvisa-sim property holds, and Python's conversions between them
// and text, as Python 3.11 has them: int(), float() and str(). Integers are kept
// in 64 bits, where Python's have no bound.
#include <optional>
#include <string>
#include <variant>

namespace sim {

using PyValue = std::variant<long long, double, std::string>;

// int(text) and float(text): the value, or nothing where Python raises
// ValueError (or, for an int, where it does not fit in 64 bits). Surrounding
// ASCII white space and '_' between digits are taken, as Python takes them.
std::optional<long long> python_int(const std::string& text);
std::optional<double> python_float(const std::string& text);

// str(value): an int in decimal, a float as repr() writes it (the shortest text
// that reads back to it: "1.0", "1e+16", "nan"), a text as itself.
std::string python_str(const PyValue& value);
// repr(value): str() but for a text, which is quoted and escaped.
std::string python_repr(const PyValue& value);
// ascii(value): repr() with every character past ASCII escaped.
std::string python_ascii(const PyValue& value);

// int(value), float(value) and str(value) of a value of any of the three types.
std::optional<long long> to_python_int(const PyValue& value);
std::optional<double> to_python_float(const PyValue& value);

// value == other, as Python compares them: an int equals the float of its value.
bool python_equal(const PyValue& value, const PyValue& other);
// value < other for two values of one type: texts by their characters.
bool python_less(const PyValue& value, const PyValue& other);

// The UTF-8 bytes of one character.
std::string utf8_character(char32_t point);

// The shortest decimal digits that read back to `value` (finite, not negative)
// and the power of ten of the first: 1234.5 is {"12345", 3}.
struct Digits {
    std::string digits;
    int exponent;
};
Digits shortest_digits(double value);
// `count` significant digits of `value` (finite, not negative), correctly rounded.
Digits rounded_digits(double value, int count);

} // namespace sim
