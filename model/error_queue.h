#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace sim {

// An error as SCPI numbers and names it: negative codes are SCPI's own, grouped by
// hundreds into command, execution, device and query errors.
struct ScpiError {
    int code;
    const char* text;
};

bool operator==(const ScpiError& a, const ScpiError& b);

namespace scpi {
constexpr ScpiError no_error{0, "No error"};
constexpr ScpiError data_type_error{-104, "Data type error"};
constexpr ScpiError parameter_not_allowed{-108, "Parameter not allowed"};
constexpr ScpiError missing_parameter{-109, "Missing parameter"};
constexpr ScpiError undefined_header{-113, "Undefined header"};
constexpr ScpiError data_out_of_range{-222, "Data out of range"};
constexpr ScpiError queue_overflow{-350, "Queue overflow"};
constexpr ScpiError query_interrupted{-410, "Query INTERRUPTED"};
constexpr ScpiError query_unterminated{-420, "Query UNTERMINATED"};
} // namespace scpi

// The error as SYSTem:ERRor? answers it: -113,"Undefined header".
std::string error_response(const ScpiError& error);

// The instrument's error queue, oldest first. Full, it keeps its oldest errors and
// gives its newest place to "Queue overflow", so that a reader learns errors were lost.
class ErrorQueue {
  public:
    // As deep as the queues of common bench instruments.
    static constexpr std::size_t depth = 20;

    // What the queue took in: the error, or "Queue overflow" in its place.
    ScpiError push(const ScpiError& error);
    // The oldest error, taken off the queue; "No error" when there is none.
    ScpiError pop();
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }

  private:
    std::deque<ScpiError> entries_;
};

} // namespace sim
