/*
 * Reads, writes and compares values as Python does, for a PyValue that holds a text, a long long
 * or a double. Reading checks the text against Python's own syntax first and leaves only the
 * arithmetic to strtoll and strtod, which accept other forms. Writing a double goes through
 * Digits, significant digits with the power of ten of the first, which digits_of takes from the
 * text {fmt} makes. The conversions that can fail return nothing when the value has no
 * counterpart.
 */
#include "python_value.h"

#include "bytes.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace sim {

namespace {

// The ASCII characters that Python's strip() removes. 0x1c to 0x1f are among them, though C's
// isspace leaves them out.
bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

std::string stripped(const std::string& text) {
    std::size_t first = 0;
    std::size_t end = text.size();
    while (first < end && is_space(text[first])) {
        ++first;
    }
    while (end > first && is_space(text[end - 1])) {
        --end;
    }
    return text.substr(first, end - first);
}

// The digits from `at` on, '_' allowed between two of them, without the '_':
// nothing unless there is at least one digit. `at` moves past them.
std::optional<std::string> digit_run(const std::string& text, std::size_t& at) {
    // Stops ahead of a '_' that is not between two digits: "1_000" gives "1000", but "1_" leaves
    // `at` on the '_', which the callers then refuse as left over.
    std::string digits;
    while (at < text.size()) {
        if (is_digit(text[at])) {
            digits += text[at++];
        } else if (text[at] == '_' && !digits.empty() && at + 1 < text.size() &&
                   is_digit(text[at + 1])) {
            ++at;
        } else {
            break;
        }
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    return digits;
}

bool same_letters(const std::string& text, const char* lower) {
    std::string folded;
    for (char c : text) {
        folded += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return folded == lower;
}

// Python's float literal, less '_', for strtod; nothing when it is none.
std::optional<std::string> float_literal(const std::string& text) {
    std::size_t at = 0;
    std::string literal;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        literal += text[at++];
    }
    // Words that strtod reads in any case. Only the whole rest of the text counts, so "nan(1)",
    // which strtod also reads, is refused further down for want of digits.
    std::string word = text.substr(at);
    if (same_letters(word, "inf") || same_letters(word, "infinity") || same_letters(word, "nan")) {
        return literal + word;
    }
    std::optional<std::string> whole = digit_run(text, at);
    literal += whole.value_or("");
    bool point = at < text.size() && text[at] == '.';
    std::optional<std::string> fraction;
    if (point) {
        ++at;
        fraction = digit_run(text, at);
        literal += "." + fraction.value_or("");
    }
    // Digits on one side of the point are enough, as in "1." and ".5", but "." alone is no number.
    if (!whole && !fraction) {
        return std::nullopt;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        literal += text[at++];
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            literal += text[at++];
        }
        std::optional<std::string> power = digit_run(text, at);
        if (!power) {
            return std::nullopt;
        }
        literal += *power;
    }
    // Refuses whatever follows the number, and with it forms that only strtod knows: in "0x1p3"
    // the digits end at the 'x'.
    if (at != text.size()) {
        return std::nullopt;
    }
    return literal;
}

// The code points of UTF-8 text, which every text of a pyvisa-sim file is.
std::u32string code_points(const std::string& text) {
    std::u32string points;
    for (std::size_t at = 0; at < text.size();) {
        auto byte = static_cast<unsigned char>(text[at]);
        // The first byte gives the length, and the masks keep the bits that belong to the
        // character: 0xc3 0xa9 gives 3, then 3 << 6 | 0x29, which is 0xe9.
        int length = byte < 0x80 ? 1 : byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
        char32_t point = length == 1   ? byte
                         : length == 2 ? byte & 0x1f
                         : length == 3 ? byte & 0x0f
                                       : byte & 0x07;
        for (int i = 1; i < length && at + static_cast<std::size_t>(i) < text.size(); ++i) {
            point = point << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3f);
        }
        points += point;
        at += static_cast<std::size_t>(length);
    }
    return points;
}

// A text as Python's repr() quotes it. Of the characters past ASCII, those of
// Latin-1 that Python deems unprintable are escaped, and all of them when
// `ascii_only`; the others are kept.
std::string quoted(const std::string& text, bool ascii_only) {
    std::u32string points = code_points(text);
    bool single = points.find(U'\'') == std::u32string::npos;
    bool double_quote = points.find(U'"') == std::u32string::npos;
    // `single` and `double_quote` are true when the text has no such quote. Double quotes are used
    // only for a text with a ' and no ", such as "it's"; with both in it, the ' is escaped.
    char quote = single || !double_quote ? '\'' : '"';
    std::string out(1, quote);
    for (char32_t point : points) {
        if (point == static_cast<char32_t>(quote) || point == U'\\') {
            out += {'\\', static_cast<char>(point)};
        } else if (point == U'\t') {
            out += "\\t";
        } else if (point == U'\n') {
            out += "\\n";
        } else if (point == U'\r') {
            out += "\\r";
        } else if (point < 0x20 || point == 0x7f || (point >= 0x80 && point <= 0xa0) ||
                   point == 0xad || (ascii_only && point > 0x7f)) {
            // The shortest escape that holds the code point: 0xe9 takes two hexadecimal digits,
            // 0x20ac four, and those past 0xffff eight. fmt::runtime is needed because the format
            // string is chosen while running.
            const char* escape = point <= 0xff     ? "\\x{:02x}"
                                 : point <= 0xffff ? "\\u{:04x}"
                                                   : "\\U{:08x}";
            out += fmt::format(fmt::runtime(escape), static_cast<unsigned>(point));
        } else {
            out += utf8_character(point);
        }
    }
    return out + quote;
}

// The digits and power of ten of a number's text, fixed ("1234.5", "0.001") or
// scientific ("1.2345e+03"), without the zeros that lead or trail.
Digits digits_of(const std::string& text) {
    std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::size_t point = mantissa.find('.');
    // Starts from the place of the first character, as if it were a significant digit; each
    // leading zero then takes one off. "0.001" starts at 0 and passes three zeros, giving "1" at
    // -3. The text must have no sign, which would be taken for a digit, so callers pass
    // magnitudes.
    Digits digits{"", (point == std::string::npos ? static_cast<int>(mantissa.size())
                                                  : static_cast<int>(point)) -
                          1 + (e == std::string::npos ? 0 : std::atoi(text.c_str() + e + 1))};
    for (char c : mantissa) {
        if (c == '.') {
            continue;
        }
        if (digits.digits.empty() && c == '0') {
            --digits.exponent;
            continue;
        }
        digits.digits += c;
    }
    while (digits.digits.size() > 1 && digits.digits.back() == '0') {
        digits.digits.pop_back();
    }
    // Zero has only leading zeros, which have lowered the exponent, so both parts are set anew.
    if (digits.digits.empty()) {
        digits = {"0", 0};
    }
    return digits;
}

} // namespace

// Encodes in one to four bytes by the size of the code point, six bits to each byte after the
// first: 0x20ac becomes 0xe2 0x82 0xac. The point must not be past 0x10ffff; format_character
// checks that before it calls.
std::string utf8_character(char32_t point) {
    std::string out;
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += {static_cast<char>(0xc0 | point >> 6), static_cast<char>(0x80 | (point & 0x3f))};
    } else if (point < 0x10000) {
        out +=
            {static_cast<char>(0xe0 | point >> 12), static_cast<char>(0x80 | (point >> 6 & 0x3f)),
             static_cast<char>(0x80 | (point & 0x3f))};
    } else {
        out +=
            {static_cast<char>(0xf0 | point >> 18), static_cast<char>(0x80 | (point >> 12 & 0x3f)),
             static_cast<char>(0x80 | (point >> 6 & 0x3f)),
             static_cast<char>(0x80 | (point & 0x3f))};
    }
    return out;
}

std::optional<long long> python_int(const std::string& text) {
    std::string number = stripped(text);
    // Skips one sign. Spaces were stripped only outside it, so "- 5" finds no digit next and is
    // refused.
    std::size_t at = number.empty() || (number[0] != '+' && number[0] != '-') ? 0 : 1;
    std::optional<std::string> digits = digit_run(number, at);
    if (!digits || at != number.size()) {
        return std::nullopt;
    }
    // strtoll leaves errno alone when it succeeds, so an old ERANGE would look like a new one.
    // Python's integers have no limit, but a number past long long gives nothing here.
    errno = 0;
    long long value =
        std::strtoll((number.substr(0, number[0] == '-' ? 1 : 0) + *digits).c_str(), nullptr, 10);
    if (errno == ERANGE) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> python_float(const std::string& text) {
    std::optional<std::string> literal = float_literal(stripped(text));
    if (!literal) {
        return std::nullopt;
    }
    // A number too large becomes infinity, as in Python: "1e999" is inf.
    return std::strtod(literal->c_str(), nullptr);
}

Digits shortest_digits(double value) {
    // Without a precision, {fmt} writes the fewest digits that read back as the same double, as
    // repr does.
    return digits_of(fmt::format("{}", value));
}

Digits rounded_digits(double value, int count) {
    // One digit comes before the point, hence count - 1, and `count` must be at least 1. digits_of
    // drops the zeros at the end, so they are put back: 100.0 at 3 is "1.00e+02", then "1", then
    // "100".
    Digits digits = digits_of(fmt::format("{:.{}e}", value, count - 1));
    digits.digits.resize(static_cast<std::size_t>(count), '0');
    return digits;
}

std::string python_str(const PyValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    if (const auto* number = std::get_if<long long>(&value)) {
        return std::to_string(*number);
    }
    double real = std::get<double>(value);
    if (std::isnan(real)) {
        return "nan";
    }
    // The sign bit is read instead of comparing with 0, so that -0.0 is written "-0.0".
    std::string sign = std::signbit(real) ? "-" : "";
    if (std::isinf(real)) {
        return sign + "inf";
    }
    Digits shortest = shortest_digits(std::fabs(real));
    const std::string& d = shortest.digits;
    int e = shortest.exponent;
    // Fixed form holds from 0.0001 up to below 1e16; outside it 1e16 is "1e+16" and 0.00001
    // "1e-05".
    if (e < -4 || e >= 16) {
        std::string mantissa = d.substr(0, 1) + (d.size() > 1 ? "." + d.substr(1) : "");
        return sign + mantissa + fmt::format("e{}{:02}", e < 0 ? '-' : '+', std::abs(e));
    }
    if (e < 0) {
        return sign + "0." + std::string(static_cast<std::size_t>(-e - 1), '0') + d;
    }
    // e + 1 digits come before the point. If there are no more than that, zeros and ".0" follow,
    // so a float never looks like an integer: "12" at 3 is "1200.0".
    std::size_t whole = static_cast<std::size_t>(e) + 1;
    if (d.size() <= whole) {
        return sign + d + std::string(whole - d.size(), '0') + ".0";
    }
    return sign + d.substr(0, whole) + "." + d.substr(whole);
}

// Only texts differ between repr() and str(), by their quotes and escapes.
std::string python_repr(const PyValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return quoted(*text, false);
    }
    return python_str(value);
}

std::string python_ascii(const PyValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return quoted(*text, true);
    }
    return python_str(value);
}

std::optional<long long> to_python_int(const PyValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return python_int(*text);
    }
    if (const auto* number = std::get_if<long long>(&value)) {
        return *number;
    }
    // Cut towards zero, as int() does: -2.7 gives -2. The range is checked before the cast, which
    // would be undefined outside it. A text is read as an integer only, so "2.7" gives nothing.
    double real = std::trunc(std::get<double>(value));
    // 2^63 is the first double past the range; NaN fails both comparisons.
    if (!(real >= -9223372036854775808.0 && real < 9223372036854775808.0)) {
        return std::nullopt;
    }
    return static_cast<long long>(real);
}

std::optional<double> to_python_float(const PyValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return python_float(*text);
    }
    if (const auto* number = std::get_if<long long>(&value)) {
        return static_cast<double>(*number);
    }
    return std::get<double>(value);
}

bool python_equal(const PyValue& value, const PyValue& other) {
    bool text = std::holds_alternative<std::string>(value);
    // A text equals only a text, never the number it spells: "5" is not equal to 5.
    if (text || std::holds_alternative<std::string>(other)) {
        return text && value == other;
    }
    const auto* number = std::get_if<long long>(&value);
    const auto* other_number = std::get_if<long long>(&other);
    // Two integers are compared as they are, since as doubles 2^53 and 2^53 + 1 would be equal.
    if (number && other_number) {
        return *number == *other_number;
    }
    // Neither value is a text here, so both conversions give a number and the dereferences hold. A
    // NaN is unequal to itself.
    return *to_python_float(value) == *to_python_float(other);
}

// Both values must hold the same type for their contents to be compared: std::variant orders
// different alternatives by their index.
bool python_less(const PyValue& value, const PyValue& other) {
    // UTF-8 keeps the order of the code points, by which Python orders texts.
    return value < other;
}

} // namespace sim
