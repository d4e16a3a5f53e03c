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

std::string write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote < 0) {
            return std::strerror(errno);
        }
        done += static_cast<std::size_t>(wrote);
    }
    return "";
}

} // namespace sim
