#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace sim {

// The whole numbers an option may take, both ends included.
struct Range {
    unsigned long long least;
    unsigned long long most;
};

// Reads `text` as a whole number in decimal digits within `range`. On failure
// returns "WHAT must be a whole number from LEAST to MOST, not 'TEXT'" and leaves
// `value` alone.
std::optional<std::string> parse_count(const std::string& what, const std::string& text,
                                       Range range, unsigned long long& value);

// The same for a duration in milliseconds; the message says the unit.
std::optional<std::string> parse_milliseconds(const std::string& what, const std::string& text,
                                              Range range, std::chrono::milliseconds& value);

// The most a reply may be delayed.
constexpr std::chrono::milliseconds longest_delay{3600 * 1000};

// Reads `text` as a duration in seconds, decimal digits with an optional fraction
// ("2", "0.25"), as pyvisa gives its query_delay, rounded to the millisecond and at
// most longest_delay. On failure returns "WHAT must be ..." and leaves `value` alone.
std::optional<std::string> parse_seconds(const std::string& what, const std::string& text,
                                         std::chrono::milliseconds& value);

} // namespace sim
