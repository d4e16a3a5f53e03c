/*
 * Keeps what concurrent calls on one instrument share, the descriptions, their service request
 * flags and the partial message, behind one mutex. A notification marks every description in the
 * list and wakes both kinds of listener: blocked waits through the condition variable, polls
 * through the stored callbacks. A wait only reports a request; take_service_request() consumes it,
 * separately for each description.
 */
#include "driver_device.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace sim {

namespace {

// How often a waiting service request looks whether it must stop.
constexpr std::chrono::milliseconds stop_check{5};

} // namespace

Description& DriverDevice::open(std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A list never moves its elements, so this reference stays valid until release() erases the
    // element.
    return descriptions_.emplace_back(timeout);
}

void DriverDevice::flush(Description& description) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        description.closing = true;
        description.written = 0;
        description.write_error = 0;
    }
    changed_.notify_all();
}

void DriverDevice::release(Description& description) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Matched by address, not content. The element is destroyed here, so no wait may still be
    // using it.
    descriptions_.remove_if([&](const Description& d) { return &d == &description; });
}

void DriverDevice::watch(Description& description, std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    description.wake_poll = std::move(wake);
}

// The wakes are called under the lock, so that none outlives its description.
void DriverDevice::notify_service_request(std::uint8_t status_byte) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Description& description : descriptions_) {
            description.service_requested = true;
            description.service_request_byte = status_byte;
            // mutex_ is held and not recursive: a wake that calls a locking method of this object
            // would deadlock.
            if (description.wake_poll) {
                description.wake_poll();
            }
        }
    }
    changed_.notify_all();
}

bool DriverDevice::service_requested(const Description& description) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return description.service_requested;
}

std::optional<std::uint8_t> DriverDevice::take_service_request(Description& description) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!description.service_requested) {
        return std::nullopt;
    }
    description.service_requested = false;
    return description.service_request_byte;
}

int DriverDevice::wait_service_request(Description& description, std::chrono::milliseconds timeout,
                                       const std::function<int()>& stop) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!description.service_requested && !description.closing) {
        if (int error = stop(); error != 0) {
            return error;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return ETIMEDOUT;
        }
        // Nothing signals changed_ when stop() begins to give an error, so each sleep is capped:
        // at 5 ms with 12 ms left, at 2 ms with 2 ms left.
        changed_.wait_for(
            lock, std::min<std::chrono::steady_clock::duration>(stop_check, deadline - now));
    }
    // Closing wins over a request that came as well, and the request is left untaken.
    return description.closing ? ENODEV : 0;
}

std::optional<std::string> DriverDevice::transfer(const std::string& bytes, bool end_of_message) {
    std::lock_guard<std::mutex> lock(mutex_);
    assembling_ += bytes;
    if (!end_of_message) {
        return std::nullopt;
    }
    // Leaves the buffer empty for the next message.
    return std::exchange(assembling_, std::string());
}

std::size_t DriverDevice::assembling() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return assembling_.size();
}

void DriverDevice::discard_assembling() {
    std::lock_guard<std::mutex> lock(mutex_);
    assembling_.clear();
}

} // namespace sim
