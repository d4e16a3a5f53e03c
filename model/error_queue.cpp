/*
 * Holds errors in arrival order up to a fixed depth, compares them by code and text, and formats
 * them for a reply.
 */
#include "error_queue.h"

#include <cstring>

namespace sim {

bool operator==(const ScpiError& a, const ScpiError& b) {
    return a.code == b.code && std::strcmp(a.text, b.text) == 0;
}

std::string error_response(const ScpiError& error) {
    return std::to_string(error.code) + ",\"" + error.text + "\"";
}

ScpiError ErrorQueue::push(const ScpiError& error) {
    if (entries_.size() < depth) {
        entries_.push_back(error);
    } else {
        // With 20 entries held, a 21st error replaces the 20th, so both are lost.
        entries_.back() = scpi::queue_overflow;
    }
    return entries_.back();
}

ScpiError ErrorQueue::pop() {
    if (entries_.empty()) {
        return scpi::no_error;
    }
    ScpiError oldest = entries_.front();
    entries_.pop_front();
    return oldest;
}

} // namespace sim
