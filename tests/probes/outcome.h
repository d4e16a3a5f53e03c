#pragma once

// What one system call of a probe returned, as coarsely as transports can agree on:
// what the loader reads as expected and the runner writes as it happened.
#include "names.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace probes {

struct Outcome {
    enum class Took { at_once, timeout, longer }; // against the instruments' timeout
    long long returns = 0; // open, close and fstat give 0 on success; -1 on failure
    // errno's name ("ETIMEDOUT"), empty where the call succeeded; an expected one may
    // be several ("EPROTO|ESHUTDOWN"), any of which the call may fail with
    std::string error;
    std::string bytes;                  // what a read gave
    std::string stat;                   // what fstat or stat gave: "TYPE OWNER:GROUP MODE"
    std::string events;                 // the events poll gave: in, out, err, hup and nval
    std::optional<std::uint32_t> value; // what an ioctl gave, where it gives one
    Took took = Took::at_once;
};
bool operator==(const Outcome& a, const Outcome& b);
// Whether `actual` is the outcome `expected` allows.
bool matches(const Outcome& expected, const Outcome& actual);

inline const scenario::Names<Outcome::Took> took_names = {{Outcome::Took::at_once, "at once"},
                                                          {Outcome::Took::timeout, "timeout"},
                                                          {Outcome::Took::longer, "longer"}};

// How long a call took, against the timeout: within half a timeout, half a timeout
// more or less than it, or longer.
Outcome::Took took_class(std::chrono::duration<double> took, std::chrono::milliseconds timeout);

// "-1 ETIMEDOUT, after the timeout", "4 giving \"abcd\", at once", "0 giving 5000, at once".
std::string outcome_text(const Outcome& o);

// Bytes as model/json_bytes.h writes them. outcome_of throws nlohmann::json's
// exceptions, and std::runtime_error on an unknown took class.
nlohmann::ordered_json outcome_json(const Outcome& o);
Outcome outcome_of(const nlohmann::ordered_json& json);

} // namespace probes
