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

} // namespace sim
