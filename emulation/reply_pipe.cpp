/*
 * Works out the outcome and time of a read without sleeping, by numbering requests and comparing
 * the first queued reply with the current number.
 */
#include "reply_pipe.h"

#include <algorithm>

namespace sim {

ReplyPipe::Received ReplyPipe::read(const std::optional<Answer>& answer, Clock::time_point now,
                                    Clock::time_point deadline) {
    std::size_t request = ++requests_;
    if (answer) {
        // Requests count from 1, so a wrong tag's 0 matches none.
        sent_.push_back({now + answer->late, answer->bytes, answer->wrong_tag ? 0 : request});
    }
    if (sent_.empty() || sent_.front().due > deadline) {
        return {Received::What::timed_out, deadline, ""};
    }
    Sent first = std::move(sent_.front());
    sent_.pop_front();
    Clock::time_point at = std::max(now, first.due);
    if (first.answers != request) {
        return {Received::What::rejected, at, ""};
    }
    return {Received::What::reply, at, std::move(first.bytes)};
}

} // namespace sim
