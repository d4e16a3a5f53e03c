/*
 * Matches messages against a setter's format string and extracts the value, imitating a
 * backtracking regular expression by hand. parse turns the format into tokens, each a literal and
 * perhaps a field. match then has matches_from walk tokens and message together, with field_ends
 * listing where each field could stop, in order of preference. Once the whole message fits, match
 * cuts out each field's text by the recorded ends and passes the value's text to converted. The
 * order of the candidate ends matters, since the first that lets the rest match wins.
 */
#include "setter_pattern.h"

#include "bytes.h"

#include "python_format.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

// What stringparser takes from a field's format: all that its pattern of the
// format's parts reads, greedily from the start, and only the sign, '#' and the
// type letters of it.
struct ReadFormat {
    char sign = 0;
    bool alternate = false;
    std::string type;
};

// For ">8.2f" this skips the alignment, the width and the precision and returns the type "f" with
// no sign. Whatever follows the type letters is ignored.
ReadFormat read_format(const std::string& text) {
    ReadFormat read;
    std::size_t at = 0;
    // strchr also finds the terminating zero of its list, hence the extra test for a zero
    // character.
    auto is_align = [](char c) { return std::strchr("<>=^", c) != nullptr && c != 0; };
    std::size_t fill = text.empty() ? 0 : utf8_length(text[0]);
    // A fill counts only with an alignment after it, and may be a character of several bytes, so
    // the alignment is looked for past its full length. This is tried before a bare alignment, so
    // that in "<>d" the '<' is the fill.
    if (text.size() > fill && text[0] != '{' && text[0] != '}' && is_align(text[fill])) {
        at = fill + 1;
    } else if (!text.empty() && is_align(text[0])) {
        at = 1;
    }
    if (at < text.size() && std::strchr("+- ", text[at]) != nullptr) {
        read.sign = text[at++];
    }
    if (at < text.size() && text[at] == '#') {
        read.alternate = true;
        ++at;
    }
    at += at < text.size() && text[at] == '0';
    while (at < text.size() && is_digit(text[at])) {
        ++at;
    }
    at += at < text.size() && text[at] == ',';
    // A point without a digit after it is not consumed, and as it is no type letter the type then
    // stays empty.
    if (at + 1 < text.size() && text[at] == '.' && is_digit(text[at + 1])) {
        for (++at; at < text.size() && is_digit(text[at]); ++at) {
        }
    }
    // Several letters are gathered into one type, so "dd" is refused by parse as unknown and not
    // read as "d".
    while (at < text.size() && std::strchr("bcdeEfFgGnosxX%", text[at]) != nullptr) {
        read.type += text[at++];
    }
    return read;
}

// The length of the run, 0 where there is none or `at` is the end. A zero byte has to end it
// explicitly, because strchr would find it in any list.
std::size_t digit_run(const std::string& text, std::size_t at, const char* digits) {
    std::size_t end = at;
    while (end < text.size() && text[end] != 0 && std::strchr(digits, text[end]) != nullptr) {
        ++end;
    }
    return end - at;
}

// The ends of a float's digits at `at`, in the order Python's regular expression
// engine tries them: [0-9]+\.?[0-9]+, then the exponent with one of `letters`, or
// the '%' where `percent`.
void real_ends(const std::string& text, std::size_t at, const char* letters, bool percent,
               std::vector<std::size_t>& ends) {
    const char* digits = "0123456789";
    // Longest first, giving back a digit at a time. "12.5" yields the ends 4 and 2; "123" yields
    // 3, 3 and 2, so callers must expect duplicates. A lone "5" yields none, as the pattern needs
    // a digit in both of its runs.
    for (std::size_t a = digit_run(text, at, digits); a > 0; --a) {
        std::size_t q = at + a;
        std::vector<std::size_t> after_point = {q};
        if (q < text.size() && text[q] == '.') {
            // The point is optional but greedy, so the way past it is tried before the way without
            // it.
            after_point.insert(after_point.begin(), q + 1);
        }
        for (std::size_t q2 : after_point) {
            for (std::size_t b = digit_run(text, q2, digits); b > 0; --b) {
                std::size_t r = q2 + b;
                if (percent) {
                    if (r < text.size() && text[r] == '%') {
                        ends.push_back(r + 1);
                    }
                    continue;
                }
                // The ends with an exponent go in before the bare number's: for "1.5e3" with the
                // letter 'e' they are 5, then 3.
                if (r < text.size() && text[r] != 0 && std::strchr(letters, text[r]) != nullptr) {
                    std::size_t s = r + 1;
                    std::vector<std::size_t> after_sign = {s};
                    if (s < text.size() && (text[s] == '+' || text[s] == '-')) {
                        after_sign.insert(after_sign.begin(), s + 1);
                    }
                    for (std::size_t s2 : after_sign) {
                        for (std::size_t c = digit_run(text, s2, digits); c > 0; --c) {
                            ends.push_back(s2 + c);
                        }
                    }
                }
                ends.push_back(r);
            }
        }
    }
}

// int(text, base), which takes the base's prefix ("0x") after the sign.
std::optional<long long> int_in_base(const std::string& text, int base) {
    std::string digits = text;
    std::string sign;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+' || digits[0] == ' ')) {
        // A '+' or a space is dropped and a '-' put back in front of the digits once the prefix is
        // gone: "-0x1f" is converted as "-1f", which is -31. Converting with the sign attached
        // also lets the lowest 64-bit value through.
        sign = digits[0] == '-' ? "-" : "";
        digits.erase(0, 1);
    }
    if (digits.size() > 2 && digits[0] == '0' && std::strchr("bBoOxX", digits[1]) != nullptr) {
        digits.erase(0, 2);
    }
    errno = 0;
    long long value = std::strtoll((sign + digits).c_str(), nullptr, base);
    if (errno == ERANGE) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// What stringparser converts the text a field took to: nothing for an int past 64 bits.
std::optional<PyValue> SetterPattern::converted(Kind kind, const std::string& taken) {
    std::optional<long long> number;
    switch (kind) {
    case Kind::text:
        return taken;
    case Kind::percent:
        // The last character is the '%' that real_ends insisted on, so "12%" becomes 0.12.
        return *python_float(taken.substr(0, taken.size() - 1)) / 100;
    case Kind::real:
    case Kind::real_e:
    case Kind::real_upper_e:
    case Kind::real_any_e:
        return *python_float(taken);
    case Kind::binary:
        number = int_in_base(taken, 2);
        break;
    case Kind::octal:
        number = int_in_base(taken, 8);
        break;
    case Kind::hex:
    case Kind::upper_hex:
        number = int_in_base(taken, 16);
        break;
    case Kind::decimal:
        number = int_in_base(taken, 10);
    }
    if (!number) {
        return std::nullopt;
    }
    return *number;
}

// Returns a problem, or nothing when the pattern is ready. The old tokens are dropped before the
// fields are checked, so after a problem the pattern may hold part of the new query and should not
// be used.
std::optional<std::string> SetterPattern::parse(const std::string& text, bool with_channel,
                                                SetterPattern& pattern) {
    std::vector<FormatPiece> pieces;
    if (std::optional<std::string> problem = split_format_string(text, pieces)) {
        return problem;
    }
    pattern.tokens_.clear();
    int values = 0;
    int channels = 0;
    for (const FormatPiece& piece : pieces) {
        Token token;
        token.literal = piece.literal;
        token.has_field = piece.has_field;
        if (piece.has_field) {
            const std::string& name = piece.name;
            // A "{_}" field is matched like any other but does not count as the value, so a query
            // may have several.
            if (name == "_") {
                token.role = Role::ignored;
            } else if (name == "ch_id" && with_channel) {
                token.role = Role::channel;
                ++channels;
            } else if (name.empty() || name == "0") {
                ++values;
            } else {
                return "field {" + name + "}: a setter takes one value, as {} or {0}" +
                       (with_channel ? ", and its channel as {ch_id}" : "");
            }
            ReadFormat read = read_format(piece.format);
            const std::string& type = read.type;
            static const char* const types[] = {"s", "d", "b", "o", "x", "X", "f",
                                                "F", "e", "E", "g", "G", "%"};
            // Runs parallel to `types`: the same index must hold a letter and its kind, so add to
            // both in the same place.
            static const Kind kinds[] = {
                Kind::text,       Kind::decimal,    Kind::binary, Kind::octal,  Kind::hex,
                Kind::upper_hex,  Kind::real,       Kind::real,   Kind::real_e, Kind::real_upper_e,
                Kind::real_any_e, Kind::real_any_e, Kind::percent};
            // No type letter leaves the token's default kind, text.
            bool known = type.empty();
            for (std::size_t i = 0; i < std::size(types) && !known; ++i) {
                if (type == types[i]) {
                    token.kind = kinds[i];
                    known = true;
                }
            }
            if (!known) {
                return "field {" + name + ":" + piece.format + "}: '" + type +
                       "' is no type a setter reads (s d b o x X f F e E g G %)";
            }
            if (read.alternate) {
                if (type.size() != 1 || std::strchr("boxX", type[0]) == nullptr) {
                    return "field {" + name + ":" + piece.format +
                           "}: '#' goes only with b, o, x and X";
                }
                // "{:#x}" expects "0x" and "{:#X}" expects "0X", matched exactly.
                token.prefix = "0" + type;
            }
            if (token.role == Role::channel && token.kind != Kind::text) {
                return "field {ch_id:" + piece.format + "}: a channel's id is a text";
            }
            // A field written with no format at all takes no sign.
            token.sign = piece.format.empty() ? 0 : read.sign == 0 ? '-' : read.sign;
        }
        pattern.tokens_.push_back(std::move(token));
    }
    // Exactly one value is what lets match return its Match without checking that a value was
    // found.
    if (values != 1 || channels > 1) {
        return "a setter takes one value, as {} or {0}" +
               std::string(with_channel ? ", and at most one {ch_id}" : "");
    }
    return std::nullopt;
}

// Each end is an index just past the field, its sign and prefix included. `at` must not be past
// the end of the message, or compare would throw.
std::vector<std::size_t> SetterPattern::field_ends(const Token& token, const std::string& message,
                                                   std::size_t at) const {
    std::vector<std::size_t> starts;
    bool has_minus = at < message.size() && message[at] == '-';
    switch (token.sign) {
    case 0:
        starts = {at};
        break;
    case '+':
    case ' ':
        // Here a sign is compulsory: "{:+d}" takes "+5" and "-5" but not "5".
        if (at < message.size() && (has_minus || message[at] == token.sign)) {
            starts = {at + 1};
        }
        break;
    default:
        // A '-' is optional, and is tried as the sign first. For a text both starts can succeed,
        // which gives the same ends twice.
        starts = has_minus ? std::vector<std::size_t>{at + 1, at} : std::vector<std::size_t>{at};
    }
    std::vector<std::size_t> ends;
    for (std::size_t start : starts) {
        if (message.compare(start, token.prefix.size(), token.prefix) != 0) {
            continue;
        }
        start += token.prefix.size();
        switch (token.kind) {
        case Kind::text:
            // Shortest first, beginning with the empty text, and never across a line break. For
            // "5\n" the ends are 0 and 1, which leaves the '\n' to the end of the pattern.
            for (std::size_t end = start;; ++end) {
                ends.push_back(end);
                if (end == message.size() || message[end] == '\n') {
                    break;
                }
            }
            break;
        case Kind::real:
        case Kind::real_e:
        case Kind::real_upper_e:
        case Kind::real_any_e:
        case Kind::percent: {
            const char* letters = token.kind == Kind::real_e         ? "e"
                                  : token.kind == Kind::real_upper_e ? "E"
                                  : token.kind == Kind::real_any_e   ? "eE"
                                                                     : "";
            real_ends(message, start, letters, token.kind == Kind::percent, ends);
            break;
        }
        default: {
            const char* digits = token.kind == Kind::binary      ? "01"
                                 : token.kind == Kind::octal     ? "01234567"
                                 : token.kind == Kind::hex       ? "0123456789abcdef"
                                 : token.kind == Kind::upper_hex ? "0123456789ABCDEF"
                                                                 : "0123456789";
            std::size_t run = digit_run(message, start, digits);
            // Also shortest first, but with at least one digit: "12" is tried as "1", then as "12"
            // if the rest of the pattern does not fit.
            for (std::size_t length = 1; length <= run; ++length) {
                ends.push_back(start + length);
            }
        }
        }
    }
    return ends;
}

// Tells whether the tokens from `token` on match the message from `at` to its end. `ends` is
// filled in on the way back from a success, so abandoned attempts leave nothing in it.
bool SetterPattern::matches_from(std::size_t token, std::size_t at, const std::string& message,
                                 std::vector<std::size_t>& ends, std::vector<bool>& failed) const {
    if (token == tokens_.size()) {
        return at == message.size() || (at + 1 == message.size() && message[at] == '\n');
    }
    // One slot for each pair of token and position; a position can equal the message's size, hence
    // the + 1. The outcome depends on this pair alone, so a failure noted once holds for every
    // other way of getting here and spares the search from repeating it.
    std::size_t state = token * (message.size() + 1) + at;
    if (failed[state]) {
        return false;
    }
    const Token& piece = tokens_[token];
    if (message.compare(at, piece.literal.size(), piece.literal) == 0) {
        std::size_t start = at + piece.literal.size();
        if (!piece.has_field) {
            if (matches_from(token + 1, start, message, ends, failed)) {
                return true;
            }
        } else {
            std::vector<std::size_t> tried(message.size() + 1, false);
            for (std::size_t end : field_ends(piece, message, start)) {
                // field_ends can list an end more than once, and a second try would fail the same
                // way.
                if (tried[end]) {
                    continue;
                }
                tried[end] = true;
                if (matches_from(token + 1, end, message, ends, failed)) {
                    ends[token] = end;
                    return true;
                }
            }
        }
    }
    failed[state] = true;
    return false;
}

std::optional<SetterPattern::Match> SetterPattern::match(const std::string& message) const {
    if (message.size() > longest_setter_message) {
        return std::nullopt;
    }
    std::vector<std::size_t> ends(tokens_.size(), 0);
    std::vector<bool> failed((tokens_.size() + 1) * (message.size() + 1), false);
    if (!matches_from(0, 0, message, ends, failed)) {
        return std::nullopt;
    }
    // The empty text is replaced below by the value field's.
    Match match{std::string(), std::nullopt};
    std::size_t at = 0;
    // Walks the tokens as matches_from did: each field starts after its literal and stops at its
    // recorded end, where the next token begins.
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
        const Token& token = tokens_[i];
        at += token.literal.size();
        if (!token.has_field) {
            continue;
        }
        // This still has the sign and prefix, which converted deals with.
        std::string taken = message.substr(at, ends[i] - at);
        at = ends[i];
        if (token.role == Role::channel) {
            match.channel = taken;
        }
        if (token.role != Role::value) {
            continue;
        }
        std::optional<PyValue> value = converted(token.kind, taken);
        if (!value) {
            // An integer that does not fit makes the whole message count as no match, though its
            // form was right.
            return std::nullopt;
        }
        match.value = *value;
    }
    return match;
}

} // namespace sim
