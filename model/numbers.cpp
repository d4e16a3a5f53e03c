/*
 * Turns decimal text into bounded whole numbers and durations, and hands back a worded error where
 * the text does not fit. whole_number reads the digits, parse_in_range adds the bounds and the
 * message, and the functions for counts and milliseconds wrap it; parse_seconds splits the text at
 * the point and does its own arithmetic. The output value is written only on success, so a
 * caller's default survives a refusal.
 */
#include "numbers.h"

#include <algorithm>
#include <limits>

namespace sim {

namespace {

// Digits only: no sign, no white space, no base prefix.
std::optional<unsigned long long> whole_number(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const unsigned long long limit = std::numeric_limits<unsigned long long>::max();
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        unsigned digit = static_cast<unsigned>(c - '0');
        // Tested before multiplying, so that value * 10 + digit cannot wrap. With a 64-bit limit
        // of 18446744073709551615, 1844674407370955161 may take a further 5 but not a 6.
        if (value > (limit - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::string> parse_in_range(const std::string& what, const std::string& kind,
                                          const std::string& text, Range range,
                                          unsigned long long& value) {
    std::optional<unsigned long long> number = whole_number(text);
    // Empty text, a stray character and an overflow arrive here alike as no number, and get the
    // same message as a number out of range.
    if (!number || *number < range.least || *number > range.most) {
        return what + " must be a whole number" + kind + " from " + std::to_string(range.least) +
               " to " + std::to_string(range.most) + ", not '" + text + "'";
    }
    value = *number;
    return std::nullopt;
}

} // namespace

std::optional<std::string> parse_count(const std::string& what, const std::string& text,
                                       Range range, unsigned long long& value) {
    return parse_in_range(what, "", text, range, value);
}

std::optional<std::string> parse_milliseconds(const std::string& what, const std::string& text,
                                              Range range, std::chrono::milliseconds& value) {
    unsigned long long count = 0;
    std::optional<std::string> error = parse_in_range(what, " of milliseconds", text, range, count);
    if (!error) {
        value = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(count));
    }
    return error;
}

std::optional<std::string> parse_seconds(const std::string& what, const std::string& text,
                                         std::chrono::milliseconds& value) {
    std::size_t point = text.find('.');
    std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    std::optional<unsigned long long> seconds = whole_number(whole);
    bool digits =
        std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; });
    const unsigned long long most = static_cast<unsigned long long>(longest_delay.count());
    // A point needs digits on both sides: "2." and ".5" are refused. Bounding the seconds first
    // keeps the multiplication by 1000 from overflowing.
    if (seconds && digits && (point == std::string::npos || !fraction.empty()) &&
        *seconds <= most / 1000) {
        // Only the first four digits of the fraction can round the milliseconds.
        unsigned long long tenths_of_ms = 0;
        // Missing digits count as zeros: "0.25" gives 2500 tenths, and (2500 + 5) / 10 is 250 ms;
        // "0.0005" gives 5, which rounds up to 1 ms.
        for (std::size_t i = 0; i < 4; ++i) {
            tenths_of_ms = tenths_of_ms * 10 +
                           (i < fraction.size() ? static_cast<unsigned>(fraction[i] - '0') : 0);
        }
        unsigned long long ms = *seconds * 1000 + (tenths_of_ms + 5) / 10;
        // Rounding can still pass the limit: 3600.0004 becomes 3600000 ms and is taken, 3600.0005
        // becomes 3600001 and is refused.
        if (ms <= most) {
            value = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
            return std::nullopt;
        }
    }
    return what + " must be a number of seconds from 0 to " + std::to_string(most / 1000) +
           ", as 0.25, not '" + text + "'";
}

} // namespace sim
