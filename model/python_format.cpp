/*
 * Formats one value by a Python format string. ReplyFormat::parse cuts the string into pieces
 * through split_format_string and reads each field's format into a FieldFormat, so that apply has
 * only to walk the pieces. There the value is converted if the field asks for it, and format_value
 * picks the rules by the type it holds. Numbers are split into a Number's parts, which lay_out
 * groups and pads; texts and characters go straight to padded. A function that can refuse returns
 * the problem's text, or nothing on success, and gives any result through a reference parameter.
 */
#include "python_format.h"

#include "bytes.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace sim {

namespace {

// Counts the bytes that do not start with the bits 10, the mark of every UTF-8 byte after a
// character's first. Widths are in characters: "é" is two bytes and counts as one.
std::size_t code_point_count(const std::string& text) {
    std::size_t count = 0;
    for (char c : text) {
        count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }
    return count;
}

// The first `count` characters of UTF-8 text.
std::string first_characters(const std::string& text, std::size_t count) {
    std::size_t at = 0;
    for (; at < text.size() && count > 0; --count) {
        // Goes a whole character at a time, so that the cut does not fall inside one. Should `at`
        // pass the end, substr stops at the end.
        at += utf8_length(text[at]);
    }
    return text.substr(0, at);
}

bool is_align(char c) {
    return c == '<' || c == '>' || c == '=' || c == '^';
}

// Leaves `at` on the first byte that is no digit. Finding no digits is not a fault here: the
// number becomes -1, which in a FieldFormat stands for a width or precision not given.
std::optional<std::string> parse_number(const std::string& text, std::size_t& at, long& number) {
    std::size_t start = at;
    number = 0;
    while (at < text.size() && is_digit(text[at])) {
        number = number * 10 + (text[at++] - '0');
        // Tested after each digit, so that a long run of digits is refused well before the number
        // could overflow.
        if (number > largest_format_width) {
            return "a width or precision past " + std::to_string(largest_format_width);
        }
    }
    if (at == start) {
        number = -1;
    }
    return std::nullopt;
}

std::string unknown_code(char type, const char* object) {
    return std::string("'") + type + "' is no format type of a " + object;
}

// Where Python refuses grouping for the type.
std::optional<std::string> grouping_problem(const FieldFormat& format, char type) {
    // Decimal and float forms take either separator, and '_' also goes with 'b', 'o', 'x' and 'X'.
    // The rest, such as 'n', 'c' and 's', take none. format_int and format_text pass the letter
    // they fall back on, so a text without a type letter is refused as 's'.
    if (format.grouping == 0 || std::strchr("deEfFgG%", type) != nullptr || type == 0 ||
        (format.grouping == '_' && std::strchr("boxX", type) != nullptr)) {
        return std::nullopt;
    }
    return std::string("'") + format.grouping + "' does not go with type '" + type + "'";
}

// A number in its parts, for laying out.
struct Number {
    std::string sign;   // "-", "+", " " or ""
    std::string prefix; // "0x" and the like
    std::string whole;  // the digits that grouping separates
    std::string rest;   // the fraction, exponent and '%'
};

std::string grouped(const std::string& digits, char separator, std::size_t interval) {
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Counted from the right: a separator goes where the digits still to come are a multiple
        // of the interval. "1234567" by 3 has 6 left at index 1 and 3 left at index 4, which gives
        // "1,234,567".
        if (i > 0 && (digits.size() - i) % interval == 0) {
            out += separator;
        }
        out += digits[i];
    }
    return out;
}

// The fill is one character but may be several bytes, so std::string's constructor that repeats a
// char would not do.
std::string repeated(const std::string& fill, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += fill;
    }
    return out;
}

// Pads `body` to the width, `left_of` being the part that '=' keeps ahead of the padding.
std::string padded(const std::string& left_of, const std::string& body, const FieldFormat& format,
                   char align, const std::string& fill) {
    std::size_t length = code_point_count(left_of + body);
    // A width not given is -1 and counts as 0. The comparison on the next line keeps the unsigned
    // difference from wrapping when the text is already wider than the field.
    std::size_t width = format.width < 0 ? 0 : static_cast<std::size_t>(format.width);
    std::size_t padding = width > length ? width - length : 0;
    switch (align) {
    case '<':
        return left_of + body + repeated(fill, padding);
    case '^':
        // An odd count puts the extra fill on the right: 3 gives 1 before and 2 after.
        return repeated(fill, padding / 2) + left_of + body + repeated(fill, padding - padding / 2);
    case '=':
        return left_of + repeated(fill, padding) + body;
    default:
        return repeated(fill, padding) + left_of + body;
    }
}

// A '0' ahead of the width stands for the fill "0" and the alignment '=', each only where the
// format does not give its own. The zeros then go between the sign or prefix and the digits: -5 in
// "04" is "-005".
std::string lay_out(const Number& number, const FieldFormat& format, std::size_t interval) {
    std::string fill = format.zero && !format.fill_given ? "0" : format.fill;
    char align = format.align != 0 ? format.align : format.zero ? '=' : '>';
    std::string whole = number.whole;
    std::string left_of = number.sign + number.prefix;
    if (format.grouping != 0 && align == '=' && fill == "0") {
        // The zeros that fill the width are grouped as digits.
        std::size_t least = format.width > 0 ? static_cast<std::size_t>(format.width) -
                                                   std::min(static_cast<std::size_t>(format.width),
                                                            left_of.size() + number.rest.size())
                                             : 0;
        std::string digits = whole;
        // Zeros are added one by one, since one may bring a separator with it. 1234.5 in "010,.1f"
        // has 8 places beside ".5": "1,234", "01,234" and "001,234" are too short, and the next is
        // "0,001,234". That is one wider than asked, because a separator never comes first.
        while (grouped(digits, format.grouping, interval).size() < least) {
            digits.insert(0, 1, '0');
        }
        return left_of + grouped(digits, format.grouping, interval) + number.rest;
    }
    if (format.grouping != 0) {
        whole = grouped(whole, format.grouping, interval);
    }
    return padded(left_of, whole + number.rest, format, align, fill);
}

// A '-' in the format means the same as no sign at all: only negative numbers show theirs.
std::string sign_of(bool negative, const FieldFormat& format) {
    if (negative) {
        return "-";
    }
    return format.sign == '+' ? "+" : format.sign == ' ' ? " " : "";
}

// Splits a finite number's text at the end of its whole part.
Number split(std::string sign, std::string text) {
    // What follows the leading digits is kept out of grouping: "1.5e+03" splits into "1" and
    // ".5e+03". The words "inf" and "nan" have no leading digit, so `whole` stays empty and the
    // word is all `rest`.
    std::size_t end = 0;
    while (end < text.size() && is_digit(text[end])) {
        ++end;
    }
    return {std::move(sign), "", text.substr(0, end), text.substr(end)};
}

// At least two digits, as Python writes them: 5 gives "e+05", -12 "e-12" and 100 "e+100".
std::string exponent_text(int exponent, char letter) {
    return fmt::format("{}{}{:02}", letter, exponent < 0 ? '-' : '+', std::abs(exponent));
}

// Digits at a power of ten in fixed or scientific form; `point` keeps the
// decimal point where no digit follows it.
std::string positioned(const Digits& digits, bool scientific, bool point, char letter) {
    const std::string& d = digits.digits;
    int e = digits.exponent;
    // The exponent is the power of ten of the first digit, so the scientific form needs only a
    // point after that digit.
    if (scientific) {
        std::string fraction = d.substr(1);
        return d.substr(0, 1) + (fraction.empty() && !point ? "" : "." + fraction) +
               exponent_text(e, letter);
    }
    std::string whole;
    std::string fraction;
    // Below 1, -e - 1 zeros stand between the point and the digits: "15" at -3 is "0.0015".
    if (e < 0) {
        whole = "0";
        fraction = std::string(static_cast<std::size_t>(-e - 1), '0') + d;
    } else {
        // The whole part has e + 1 digits, made up with zeros if there are fewer: "12345" at 2 is
        // "123.45", and "12" at 3 is "1200".
        std::size_t count = static_cast<std::size_t>(e) + 1;
        whole = d.substr(0, std::min(count, d.size())) +
                std::string(count > d.size() ? count - d.size() : 0, '0');
        fraction = count < d.size() ? d.substr(count) : "";
    }
    return whole + (fraction.empty() && !point ? "" : "." + fraction);
}

void trim_zeros(Digits& digits) {
    // The exponent belongs to the first digit, so dropping digits at the end leaves the value as
    // it was. One digit is kept, for zero.
    while (digits.digits.size() > 1 && digits.digits.back() == '0') {
        digits.digits.pop_back();
    }
}

// 'g', and the form with no type letter but a precision, which never ends in a
// bare whole number ("1.0", not "1") and turns scientific one digit sooner.
std::string general(double magnitude, long precision, bool alternate, bool dot_zero, char letter) {
    int count = precision == 0 ? 1 : static_cast<int>(precision);
    // Rounded before the form is chosen, because rounding can raise the exponent: 999999.7 at 6
    // digits becomes 1 at exponent 6, and so "1e+06" rather than "1000000".
    Digits digits = rounded_digits(magnitude, count);
    // 100.0 at precision 3 has exponent 2. For 'g' that is below 3 and gives "100"; without a type
    // letter the limit is 2, which gives "1e+02".
    bool scientific = digits.exponent < -4 || digits.exponent >= (dot_zero ? count - 1 : count);
    // rounded_digits fills up to the full count, and only '#' shows those zeros: 1.5 is "1.5" in
    // ".4g" and "1.500" in "#.4g".
    if (!alternate) {
        trim_zeros(digits);
    }
    std::string text = positioned(digits, scientific, alternate, letter);
    if (dot_zero && !scientific && text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

// The form with neither type letter nor precision: repr's.
std::string shortest(double magnitude, bool alternate) {
    Digits digits = shortest_digits(magnitude);
    // The limits of python_str: 0.0001 and 1e15 stay fixed, while 0.00001 becomes "1e-05" and 1e16
    // "1e+16".
    bool scientific = digits.exponent < -4 || digits.exponent >= 16;
    // The bare point of '#' is asked for in scientific form only, as in "1.e+16". In fixed form it
    // would make "1.", and the test below would then find a point and not add ".0".
    std::string text = positioned(digits, scientific, alternate && scientific, 'e');
    if (!scientific && text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string finite_text(double magnitude, const FieldFormat& format, char type) {
    // The default of 6 is for the forms with a type letter. The last case looks at the format's
    // own precision instead, since there a missing one selects the shortest digits.
    long precision = format.precision < 0 ? 6 : format.precision;
    switch (type) {
    case 'e':
        return format.alternate ? fmt::format("{:#.{}e}", magnitude, precision)
                                : fmt::format("{:.{}e}", magnitude, precision);
    case 'E':
        return format.alternate ? fmt::format("{:#.{}E}", magnitude, precision)
                                : fmt::format("{:.{}E}", magnitude, precision);
    case 'f':
    // 'F' differs from 'f' only for inf and nan, which format_float writes itself. For '%' the
    // magnitude has already been multiplied by 100.
    case 'F':
    case '%':
        return (format.alternate ? fmt::format("{:#.{}f}", magnitude, precision)
                                 : fmt::format("{:.{}f}", magnitude, precision)) +
               (type == '%' ? "%" : "");
    case 'g':
    case 'G':
    case 'n':
        return general(magnitude, precision, format.alternate, false, type == 'G' ? 'E' : 'e');
    default:
        return format.precision < 0
                   ? shortest(magnitude, format.alternate)
                   : general(magnitude, format.precision, format.alternate, true, 'e');
    }
}

// The digits are made from the magnitude and the sign is added apart, so that lay_out can pad
// between the two. Refusals come first and leave `out` as it was.
std::optional<std::string> format_float(double value, const FieldFormat& format, std::string& out) {
    char type = format.type;
    if (type != 0 && std::strchr("eEfFgGn%", type) == nullptr) {
        return unknown_code(type, "float");
    }
    if (std::optional<std::string> problem = grouping_problem(format, type)) {
        return problem;
    }
    double magnitude = std::fabs(type == '%' ? value * 100 : value);
    bool upper = type == 'E' || type == 'F' || type == 'G';
    std::string text;
    if (std::isnan(value)) {
        text = upper ? "NAN" : "nan";
    } else if (std::isinf(value)) {
        text = upper ? "INF" : "inf";
    } else {
        text = finite_text(magnitude, format, type);
    }
    // finite_text adds the '%' to its own text; inf and nan do not pass through it.
    if (type == '%' && !std::isfinite(value)) {
        text += "%";
    }
    // The sign bit of a NaN is not shown, as in Python. That of -0.0 is, unless 'z' removes it
    // below.
    bool negative = std::signbit(value) && !std::isnan(value);
    // Judged by the text and not the value, because 'z' acts after rounding: -0.04 in "z.1f" has
    // become "0.0" and loses its '-'. The digits of an exponent do not count.
    bool shows_zero =
        text.substr(0, text.find_first_of("eE%")).find_first_of("123456789") == std::string::npos;
    if (format.no_negative_zero && shows_zero && std::isfinite(value)) {
        negative = false;
    }
    // Only digits are grouped, and inf and nan have none: their padding is plain.
    FieldFormat layout = format;
    layout.grouping = std::isfinite(value) ? format.grouping : 0;
    out = lay_out(split(sign_of(negative, format), text), layout, 3);
    return std::nullopt;
}

// Called by format_int once grouping, precision and 'z' are refused, which leaves the sign, '#'
// and the range to check here.
std::optional<std::string> format_character(long long value, const FieldFormat& format,
                                            std::string& out) {
    if (format.sign != 0) {
        return "a character ('c') takes no sign";
    }
    if (format.alternate) {
        return "a character ('c') takes no '#'";
    }
    if (value < 0 || value > 0x10ffff) {
        return "'c' takes a code from 0 to 0x10ffff";
    }
    std::string character = utf8_character(static_cast<char32_t>(value));
    // Goes to the right by default, as numbers do. A '0' changes only the fill: 65 in "05c" is
    // "0000A".
    out = padded("", character, format, format.align != 0 ? format.align : '>',
                 format.zero && !format.fill_given ? "0" : format.fill);
    return std::nullopt;
}

std::optional<std::string> format_int(long long value, const FieldFormat& format,
                                      std::string& out) {
    char type = format.type == 0 ? 'd' : format.type;
    // Handed over before the checks below, because the float types allow a precision and 'z': 3 in
    // ".2f" is "3.00". Past 2^53 the conversion to double may round.
    if (std::strchr("eEfFgG%", type) != nullptr) {
        return format_float(static_cast<double>(value), format, out);
    }
    if (std::strchr("dnboxXc", type) == nullptr) {
        return unknown_code(type, "int");
    }
    if (std::optional<std::string> problem = grouping_problem(format, type)) {
        return problem;
    }
    if (format.precision >= 0) {
        return "an int takes no precision";
    }
    if (format.no_negative_zero) {
        return "an int takes no 'z'";
    }
    if (type == 'c') {
        return format_character(value, format, out);
    }
    // Negated as unsigned, since the lowest long long has no positive counterpart in its own type:
    // -2^63 gives 2^63 here.
    unsigned long long magnitude = value < 0 ? 0 - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    Number number{sign_of(value < 0, format), "", "", ""};
    switch (type) {
    case 'b':
        number.whole = fmt::format("{:b}", magnitude);
        break;
    case 'o':
        number.whole = fmt::format("{:o}", magnitude);
        break;
    case 'x':
        number.whole = fmt::format("{:x}", magnitude);
        break;
    case 'X':
        number.whole = fmt::format("{:X}", magnitude);
        break;
    default:
        number.whole = fmt::format("{}", magnitude);
    }
    // The type letter is also the prefix's second character. Being apart from the digits, the
    // prefix stays ahead of the zeros: 255 in "#06x" is "0x00ff".
    if (format.alternate && type != 'd' && type != 'n') {
        number.prefix = std::string("0") + type;
    }
    // Decimal digits are grouped by three, the others by four: 1234567 in "_x" is "12_d687".
    out = lay_out(number, format, type == 'd' || type == 'n' ? 3 : 4);
    return std::nullopt;
}

std::optional<std::string> format_text(const std::string& value, const FieldFormat& format,
                                       std::string& out) {
    char type = format.type == 0 ? 's' : format.type;
    if (type != 's') {
        return unknown_code(type, "str");
    }
    if (std::optional<std::string> problem = grouping_problem(format, type)) {
        return problem;
    }
    if (format.sign != 0) {
        return "a str takes no sign";
    }
    if (format.no_negative_zero) {
        return "a str takes no 'z'";
    }
    if (format.alternate) {
        return "a str takes no '#'";
    }
    if (format.align == '=') {
        return "a str takes no '=' alignment";
    }
    // For a text the precision is the most characters to keep: "voltage" in ".4" is "volt".
    std::string text = format.precision < 0
                           ? value
                           : first_characters(value, static_cast<std::size_t>(format.precision));
    // Texts go to the left by default, and a '0' changes only the fill: "ab" in "05" is "ab000".
    out = padded("", text, format, format.align != 0 ? format.align : '<',
                 format.zero && !format.fill_given ? "0" : format.fill);
    return std::nullopt;
}

// The end of a replacement field that starts at `at` (just past its '{'): the
// '}' that closes it, nested braces counted.
std::optional<std::size_t> field_end(const std::string& text, std::size_t at) {
    // Starts at 1 for the '{' already passed. In "0:{w}}" the inner pair goes to 2 and back, and
    // the last '}' reaches 0.
    int depth = 1;
    for (; at < text.size(); ++at) {
        if (text[at] == '{') {
            ++depth;
        } else if (text[at] == '}' && --depth == 0) {
            return at;
        }
    }
    return std::nullopt;
}

} // namespace

// Takes the parts in their one permitted order, each step moving `at` past what it read. A part
// out of order is taken by no step and so is caught by the check on what remains. After a refusal
// `format` holds the parts read so far.
std::optional<std::string> parse_field_format(const std::string& text, FieldFormat& format) {
    format = FieldFormat{};
    std::size_t at = 0;
    std::size_t first = text.empty() ? 0 : utf8_length(text[0]);
    // Tried before a lone alignment sign, because a sign can itself be the fill: "<>5" fills with
    // '<' and aligns right. The sign is looked for after the first character's bytes, as the fill
    // may be longer than one byte.
    if (text.size() > first && is_align(text[first])) {
        format.fill = text.substr(0, first);
        format.fill_given = true;
        format.align = text[first];
        at = first + 1;
    } else if (!text.empty() && is_align(text[0])) {
        format.align = text[0];
        at = 1;
    }
    if (at < text.size() && (text[at] == '+' || text[at] == '-' || text[at] == ' ')) {
        format.sign = text[at++];
    }
    if (at < text.size() && text[at] == 'z') {
        format.no_negative_zero = true;
        ++at;
    }
    if (at < text.size() && text[at] == '#') {
        format.alternate = true;
        ++at;
    }
    // After a fill of its own, a '0' is just the first digit of the width: "*<05" is a width of 5
    // filled with '*'.
    if (!format.fill_given && at < text.size() && text[at] == '0') {
        format.zero = true;
        ++at;
    }
    if (std::optional<std::string> problem = parse_number(text, at, format.width)) {
        return problem;
    }
    if (at < text.size() && (text[at] == ',' || text[at] == '_')) {
        format.grouping = text[at++];
        if (at < text.size() && (text[at] == ',' || text[at] == '_')) {
            return "',' and '_' do not go together";
        }
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (std::optional<std::string> problem = parse_number(text, at, format.precision)) {
            return problem;
        }
        if (format.precision < 0) {
            return "'.' without a precision";
        }
    }
    // One byte may be left, the type letter. Whether it suits the value is found only when a value
    // is formatted.
    if (text.size() - at > 1) {
        return "'" + text + "' is not a field's format";
    }
    if (at < text.size()) {
        format.type = text[at];
    }
    return std::nullopt;
}

// The same format can suit one type and not another: "d" takes the integer 5 but neither 5.0 nor
// the text "5".
std::optional<std::string> format_value(const PyValue& value, const FieldFormat& format,
                                        std::string& out) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return format_text(*text, format, out);
    }
    if (const auto* number = std::get_if<long long>(&value)) {
        return format_int(*number, format, out);
    }
    return format_float(std::get<double>(value), format, out);
}

std::optional<std::string> split_format_string(const std::string& text,
                                               std::vector<FormatPiece>& pieces) {
    pieces.clear();
    FormatPiece piece;
    for (std::size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        // Must come before the tests for a single brace: a doubled one is a literal brace and
        // opens or closes no field.
        if ((c == '{' || c == '}') && at + 1 < text.size() && text[at + 1] == c) {
            piece.literal += c;
            ++at;
            continue;
        }
        if (c == '}') {
            return "a '}' alone: write '}}' for one";
        }
        if (c != '{') {
            piece.literal += c;
            continue;
        }
        std::optional<std::size_t> end = field_end(text, at + 1);
        if (!end) {
            return at + 1 == text.size() ? "a '{' alone: write '{{' for one"
                                         : "a field without its '}'";
        }
        std::string field = text.substr(at + 1, *end - at - 1);
        // For a bare name this is npos: substr then takes the whole field, and the comparison with
        // field.size() further down fails, which leaves the format empty.
        std::size_t name_end = field.find_first_of("!:");
        piece.name = field.substr(0, name_end);
        if (piece.name.find('{') != std::string::npos) {
            return "field {" + field + "}: a '{' in a field's name";
        }
        if (name_end != std::string::npos && field[name_end] == '!') {
            if (name_end + 1 == field.size()) {
                return "'!' at the end, without a conversion";
            }
            piece.conversion = field[name_end + 1];
            if (name_end + 2 < field.size() && field[name_end + 2] != ':') {
                return "a conversion is one letter, then ':' or '}'";
            }
            // Now at the ':' that starts the format, or at the field's end.
            name_end += 2;
        }
        if (name_end < field.size()) {
            piece.format = field.substr(name_end + 1);
        }
        piece.has_field = true;
        pieces.push_back(std::move(piece));
        // A moved-from piece has unspecified contents, so the next literal starts from a new one.
        piece = FormatPiece{};
        at = *end;
    }
    // The text after the last field, added even when empty, so the pieces end with one that has no
    // field.
    pieces.push_back(std::move(piece));
    return std::nullopt;
}

// Finds the faults that do not depend on the value; a type letter that does not suit it shows up
// only in apply. When a field is refused, `reply` is left with the pieces before it.
std::optional<std::string> ReplyFormat::parse(const std::string& text, ReplyFormat& reply) {
    std::vector<FormatPiece> pieces;
    if (std::optional<std::string> problem = split_format_string(text, pieces)) {
        return problem;
    }
    reply.pieces_.clear();
    std::size_t automatic = 0;
    bool manual = false;
    for (const FormatPiece& written : pieces) {
        Piece piece{written.literal, written.has_field, written.conversion, {}};
        if (!written.has_field) {
            reply.pieces_.push_back(std::move(piece));
            continue;
        }
        // Lets through an empty name and any run of zeros, which is index 0 as well.
        if (written.name.find_first_not_of('0') != std::string::npos) {
            return "field {" + written.name + "}: the reply formats one value, as {} or {0}";
        }
        // "{0}" may be repeated, since it names the same value again. Each "{}" takes the next
        // value, and there is none after the first.
        if (written.name.empty()) {
            ++automatic;
        } else {
            manual = true;
        }
        if (automatic > 0 && manual) {
            return "fields numbered and unnumbered do not go together";
        }
        if (automatic > 1) {
            return "a second {} has no value: the reply formats one";
        }
        if (written.conversion != 0 && std::strchr("rsa", written.conversion) == nullptr) {
            return std::string("'!") + written.conversion + "' is no conversion: r, s or a";
        }
        if (written.format.find('{') != std::string::npos) {
            return "field {" + written.name + ":" + written.format +
                   "}: a field inside a field's format";
        }
        if (std::optional<std::string> problem = parse_field_format(written.format, piece.format)) {
            return problem;
        }
        reply.pieces_.push_back(std::move(piece));
    }
    return std::nullopt;
}

// After a refusal `out` holds the text up to the field that failed.
std::optional<std::string> ReplyFormat::apply(const PyValue& value, std::string& out) const {
    out.clear();
    for (const Piece& piece : pieces_) {
        out += piece.literal;
        if (!piece.has_field) {
            continue;
        }
        // A conversion turns the value into a text, so the field's format then follows the rules
        // for texts: 5 in "{!r:<3}" is padded on the right, and "{!r:d}" is refused.
        PyValue converted = piece.conversion == 'r'   ? PyValue(python_repr(value))
                            : piece.conversion == 's' ? PyValue(python_str(value))
                            : piece.conversion == 'a' ? PyValue(python_ascii(value))
                                                      : value;
        std::string formatted;
        if (std::optional<std::string> problem = format_value(converted, piece.format, formatted)) {
            return problem;
        }
        out += formatted;
    }
    return std::nullopt;
}

} // namespace sim
