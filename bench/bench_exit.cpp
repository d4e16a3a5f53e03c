/*
 * Carries failures out of the bench as messages and exit statuses. Its output goes through
 * write_all, which calls write(2) directly, so no stream buffer is left to flush at exit.
 */
#include "bench_exit.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

void report(const std::string& message) {
    write_all(STDERR_FILENO, "setwave-bench: " + message + "\n");
}

void fail(const std::string& message) {
    report(message);
    std::exit(bench_failed);
}

void fail_usage(const std::string& message) {
    std::string problem = message.empty() ? "" : "setwave-bench: " + message + "\n";
    write_all(STDERR_FILENO, problem + "Try 'setwave-bench --help'.\n");
    std::exit(bench_failed);
}

std::string with_errno(const std::string& what) {
    // Call it straight after the failing call: another library call may change errno.
    return what + ": " + std::strerror(errno);
}

std::string write_all(int fd, const std::string& text, std::size_t* written) {
    std::size_t done = 0;
    std::string error;
    // One write may take only part: if 4 of 10 bytes go, done is 4 and the next starts there.
    while (done < text.size() && error.empty()) {
        ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote >= 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (errno != EINTR) {
            error = std::strerror(errno);
        }
    }
    if (written != nullptr) {
        *written = done;
    }
    return error;
}

} // namespace sim
