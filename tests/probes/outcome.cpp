/*
 * Compares, classifies, prints and stores the outcomes of single system calls. A measured duration
 * is reduced to a coarse class, so outcomes can be compared by equality though exact timings
 * differ. The match against an expectation builds on that equality and relaxes only the error,
 * while the JSON pair writes and reads the same seven keys.
 */
#include "outcome.h"

#include "bytes.h"
#include "json_bytes.h"

#include <stdexcept>

namespace probes {

namespace {

// A given text, cut short past `most` bytes.
std::string giving(const std::string& text) {
    const std::size_t most = 60;
    if (text.empty()) {
        return "";
    }
    return " giving " + sim::quote(text.size() > most ? text.substr(0, most) + "..." : text) +
           (text.size() > most ? " (" + std::to_string(text.size()) + " bytes)" : "");
}

} // namespace

bool operator==(const Outcome& a, const Outcome& b) {
    return a.returns == b.returns && a.error == b.error && a.bytes == b.bytes && a.stat == b.stat &&
           a.events == b.events && a.value == b.value && a.took == b.took;
}

bool matches(const Outcome& expected, const Outcome& actual) {
    // The bars keep a name from matching inside a longer one: EPROTO is found in
    // "|EPROTO|ESHUTDOWN|" but not in "|EPROTOTYPE|".
    std::string errors = "|" + expected.error + "|";
    bool error_allowed = actual.error.empty()
                             ? expected.error.empty()
                             : errors.find("|" + actual.error + "|") != std::string::npos;
    Outcome as_allowed = actual;
    // Taking over the expected list leaves the other six fields to operator==, so a permitted
    // errno does not excuse a wrong count or duration.
    as_allowed.error = error_allowed ? expected.error : actual.error;
    return as_allowed == expected;
}

Outcome::Took took_class(std::chrono::duration<double> took, std::chrono::milliseconds timeout) {
    // With a timeout of 2000 ms, 999 ms is at once, 1000 up to just under 3000 is the timeout, and
    // 3000 is longer.
    std::chrono::duration<double> half = timeout / 2;
    return took < half             ? Outcome::Took::at_once
           : took < timeout + half ? Outcome::Took::timeout
                                   : Outcome::Took::longer;
}

std::string outcome_text(const Outcome& o) {
    std::string text = std::to_string(o.returns);
    if (!o.error.empty()) {
        text += " " + o.error;
    }
    text += giving(o.bytes) + giving(o.stat) + giving(o.events);
    if (o.value) {
        text += " giving " + std::to_string(*o.value);
    }
    return text + ", " +
           (o.took == Outcome::Took::at_once   ? "at once"
            : o.took == Outcome::Took::timeout ? "after the timeout"
                                               : "longer than the timeout");
}

nlohmann::ordered_json outcome_json(const Outcome& o) {
    return {{"returns", o.returns},
            {"errno", o.error},
            {"bytes", sim::bytes_json(o.bytes)},
            {"stat", o.stat},
            {"events", o.events},
            {"value", o.value ? nlohmann::ordered_json(*o.value) : nlohmann::ordered_json()},
            {"took", scenario::name_of(took_names, o.took)}};
}

Outcome outcome_of(const nlohmann::ordered_json& json) {
    Outcome o;
    o.returns = json.at("returns").get<long long>();
    o.error = json.at("errno").get<std::string>();
    o.bytes = sim::bytes_in(json.at("bytes"));
    o.stat = json.at("stat").get<std::string>();
    o.events = json.at("events").get<std::string>();
    // Null means the call gave no value, which keeps it apart from a value of 0.
    if (!json.at("value").is_null()) {
        o.value = json.at("value").get<std::uint32_t>();
    }
    std::string took = json.at("took").get<std::string>();
    auto found = scenario::value_named(took_names, took);
    if (!found) {
        throw std::runtime_error("no took class is " + took);
    }
    o.took = *found;
    return o;
}

} // namespace probes
