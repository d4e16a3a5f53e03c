/*
 * Runs a program with its standard streams on pipes and returns its output and how it ended.
 * run_process forks and sets up both sides, then collect feeds the input and gathers output until
 * the streams are closed or time is up. A descriptor of -1 means closed throughout, and the loop
 * ends when all three are.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

namespace {

struct Pipe {
    int read_end = -1;
    int write_end = -1;
};

Pipe make_pipe() {
    int fds[2];
    // O_CLOEXEC keeps stray pipe ends out of the program; the copies dup2 makes do not carry the
    // flag.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    return {fds[0], fds[1]};
}

void close_fd(int& fd) {
    if (fd >= 0) {
        close(fd);
        // Marks it closed for the caller too, so closing it again does nothing.
        fd = -1;
    }
}

// In the child: puts the pipe's end on the stream's number, or leaves it closed.
void attach(Stream mode, int fd, int child_end) {
    if (mode == Stream::closed) {
        close(fd);
    } else {
        dup2(child_end, fd);
    }
}

void collect(ProcessResult& result, std::array<int, 3>& fds, const std::string& input,
             int timeout_seconds, pid_t child) {
    std::size_t fed = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (fds[0] >= 0 || fds[1] >= 0 || fds[2] >= 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            result.timed_out = true;
            break;
        }
        // poll skips negative descriptors and leaves their revents 0, so closed streams can keep
        // their places.
        std::array<pollfd, 3> polled{};
        polled[0] = {fds[0], POLLOUT, 0};
        polled[1] = {fds[1], POLLIN, 0};
        polled[2] = {fds[2], POLLIN, 0};
        // Waiting at most 100 ms brings the loop back to the deadline even when nothing happens.
        if (poll(polled.data(), polled.size(), 100) <= 0) {
            continue;
        }
        if (polled[0].revents != 0) {
            ssize_t n =
                fed < input.size() ? write(fds[0], input.data() + fed, input.size() - fed) : 0;
            fed += n > 0 ? static_cast<std::size_t>(n) : 0;
            // Closing gives the program its end of input. Empty input comes here with n at 0, and
            // a reader that has gone with n at -1.
            if (n <= 0 || fed == input.size()) {
                close_fd(fds[0]);
            }
        }
        for (int i = 1; i < 3; ++i) {
            // Any event counts, as a closed pipe may report POLLHUP without POLLIN; the read then
            // returns 0.
            if (polled[static_cast<std::size_t>(i)].revents != 0) {
                char buf[65536];
                ssize_t n = read(fds[static_cast<std::size_t>(i)], buf, sizeof buf);
                if (n <= 0) {
                    close_fd(fds[static_cast<std::size_t>(i)]);
                } else {
                    (i == 1 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
                }
            }
        }
    }
    for (int& fd : fds) {
        close_fd(fd);
    }
}

} // namespace

ProcessResult run_process(const ProcessOptions& process) {
    // A test's own broken pipes must not end the test.
    signal(SIGPIPE, SIG_IGN);
    Pipe in = make_pipe(), out = make_pipe(), err = make_pipe();
    pid_t child = fork();
    if (child == 0) {
        // An ignored signal stays ignored across execv, so the default is put back for the
        // program.
        signal(SIGPIPE, SIG_DFL);
        attach(process.in, 0, in.read_end);
        attach(process.out, 1, out.write_end);
        attach(process.err, 2, err.write_end);
        std::vector<char*> argv;
        for (const std::string& arg : process.argv) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        // No search of PATH: argv[0] must be a path. If execv fails, the status is 127, as in a
        // shell.
        execv(argv[0], argv.data());
        _exit(127);
    }
    close_fd(in.read_end);
    // Were this write end left open here, reading the output would never reach end of file.
    close_fd(out.write_end);
    close_fd(err.write_end);
    std::array<int, 3> fds = {in.write_end, out.read_end, err.read_end};
    // A broken pipe is one whose reader has gone before anything is written.
    for (std::size_t i = 0; i < 3; ++i) {
        Stream mode = i == 0 ? process.in : i == 1 ? process.out : process.err;
        if (mode != Stream::piped) {
            // For stdin this gives the program an immediate end of input.
            close_fd(fds[i]);
        }
    }
    ProcessResult result;
    collect(result, fds, process.input, process.timeout_seconds, child);
    int status = 0;
    waitpid(child, &status, 0);
    // A run killed at the deadline by SIGKILL, signal 9, gives 137.
    result.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return result;
}

// A file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

} // namespace testing_support
