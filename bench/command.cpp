#include "command.h"

#include "bench_exit.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

const int passed_signals[] = {SIGTERM, SIGHUP};

// Where a passed signal goes: the command's first process, from the bench; the
// command, from that first process.
volatile sig_atomic_t pass_to = 0;

void pass_on(int signal) {
    if (pass_to > 0) {
        kill(pass_to, signal);
    }
}

sigset_t passed_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : passed_signals) {
        sigaddset(&set, signal);
    }
    return set;
}

// Passes the held signals on to `pid` from now on, and those that came meanwhile.
void pass_signals_to(pid_t pid) {
    pass_to = pid;
    struct sigaction action {};
    action.sa_handler = pass_on;
    sigemptyset(&action.sa_mask);
    for (int signal : passed_signals) {
        sigaction(signal, &action, nullptr);
    }
    sigset_t set = passed_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

struct Launch {
    std::vector<char*> argv;
    std::array<bool, 3> closed;
};

// In the first process, which has no threads: what went wrong, then its end.
[[noreturn]] void init_failed(const std::string& what) {
    write_all(STDERR_FILENO, "setwave-bench: " + what + ": " + std::strerror(errno) + "\n");
    _exit(bench_failed);
}

[[noreturn]] void exec_command(const Launch& launch) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Whatever the bench ignores, the command starts with each signal's default
    // action, as from a shell: a broken pipe ends it.
    for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) {
        ::signal(signal, SIG_DFL);
    }
    sigset_t set = passed_set();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    for (int fd = 0; fd < 3; ++fd) {
        if (launch.closed[static_cast<std::size_t>(fd)]) {
            close(fd);
        }
    }
    execvp(launch.argv[0], launch.argv.data());
    const char* parts[] = {"setwave-bench: cannot run ", launch.argv[0], ": ", std::strerror(errno),
                           "\n"};
    for (const char* part : parts) {
        [[maybe_unused]] ssize_t written = write(STDERR_FILENO, part, std::strlen(part));
    }
    _exit(command_not_run);
}

// What the first process tells the bench through from_init, a byte each: that
// its /dev may be served, then that it is whole; or, at any point, what went
// wrong, after its own byte.
constexpr char dev_servable = 's';
constexpr char dev_whole = 'w';
constexpr char dev_failed = 'e';
// What the bench tells it through to_init, after the numbers: to run the command.
constexpr char run_now = 'g';

// In the first process: what went wrong in making its /dev, told the bench, which
// reports it; then its end.
[[noreturn]] void dev_failed_with(int from_init, const std::string& what) {
    write_all(from_init, dev_failed + what);
    _exit(bench_failed);
}

// Reads exactly `size` bytes, or ends the first process: the bench has closed the
// pipe unwritten, and said why.
void read_from_bench(int to_init, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        ssize_t got = read(to_init, bytes, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            _exit(bench_failed);
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
}

// The command's own mount namespace, private, with the /dev the bench serves and
// a /proc of its process namespace, which hides the machine's processes from the
// command alone.
void make_namespace(const DevPlan& plan, int to_init, int from_init) {
    if (std::string error = make_mount_namespace_private(); !error.empty()) {
        dev_failed_with(from_init, error);
    }
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        dev_failed_with(from_init, with_errno("cannot mount a /proc for the command"));
    }
    PrivateDev dev = make_private_dev(plan, [&](NodeNumbers& numbers) {
        if (std::string error = write_all(from_init, std::string(1, dev_servable));
            !error.empty()) {
            return "cannot tell the bench its nodes may be served: " + error;
        }
        read_from_bench(to_init, numbers.data(), sizeof numbers);
        return std::string();
    });
    if (!dev.error.empty()) {
        dev_failed_with(from_init, dev.error);
    }
    // The mount holds the connection; the bench serves it through its own descriptor.
    if (plan.fuse_fd >= 0) {
        close(plan.fuse_fd);
    }
    write_all(from_init, std::string(1, dev_whole));
    close(from_init);
}

// The first process of a namespace ignores the signals it has no handler for, so
// a broken pipe would not end the command: the command runs beneath it. When it
// ends, whatever the command left running ends with it.
[[noreturn]] void run_init(const Launch& launch, const DevPlan& plan, int to_init, int from_init) {
    // Neither may outlive the bench that serves their instruments.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    make_namespace(plan, to_init, from_init);
    char word = 0;
    read_from_bench(to_init, &word, 1);
    close(to_init);
    // This process has no threads and waits while the child only sets up its
    // signals and streams and execs: no copy of its memory is needed.
    pid_t command = vfork();
    if (command == 0) {
        exec_command(launch);
    }
    if (command < 0) {
        init_failed("cannot start the command");
    }
    pass_signals_to(command);
    int status = 0;
    while (waitpid(command, &status, 0) < 0) {
        if (errno != EINTR) {
            init_failed("cannot wait for the command");
        }
    }
    _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
}

// Reads what the first process says next: an empty string if it is `expected`.
std::string await_init(const Command& command, char expected) {
    char said = 0;
    ssize_t got = 0;
    while ((got = read(command.from_init, &said, 1)) < 0 && errno == EINTR) {
    }
    if (got == 1 && said == expected) {
        return "";
    }
    if (got == 1 && said == dev_failed) {
        std::string what;
        char buffer[512];
        while ((got = read(command.from_init, buffer, sizeof buffer)) != 0) {
            if (got > 0) {
                what.append(buffer, static_cast<std::size_t>(got));
            } else if (errno != EINTR) {
                break;
            }
        }
        return what;
    }
    return "the command's first process ended before its /dev was made";
}

} // namespace

void hold_passed_signals() {
    sigset_t set = passed_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Command start_command(const std::vector<std::string>& argv, const std::array<bool, 3>& closed,
                      const DevPlan& plan) {
    Launch launch{{}, closed};
    for (const std::string& arg : argv) {
        launch.argv.push_back(const_cast<char*>(arg.c_str()));
    }
    launch.argv.push_back(nullptr);
    int to_init[2];
    int from_init[2];
    if (pipe2(to_init, O_CLOEXEC) != 0 || pipe2(from_init, O_CLOEXEC) != 0) {
        fail(with_errno("cannot start the command"));
    }
    // Like fork, with the child first in new process and mount namespaces.
    long pid = syscall(SYS_clone, CLONE_NEWPID | CLONE_NEWNS | SIGCHLD, nullptr, nullptr, nullptr,
                       nullptr);
    if (pid < 0 && errno == EPERM) {
        fail(with_errno("cannot make a mount namespace of its own") +
             "\nRun it as root, or as an ordinary user in a user namespace: unshare -r "
             "setwave-bench ...");
    }
    if (pid < 0) {
        fail(with_errno("cannot start the command"));
    }
    if (pid == 0) {
        close(to_init[1]);
        close(from_init[0]);
        run_init(launch, plan, to_init[0], from_init[1]);
    }
    close(to_init[0]);
    close(from_init[1]);
    return {static_cast<pid_t>(pid), to_init[1], from_init[0]};
}

std::string await_serving(const Command& command) {
    return await_init(command, dev_servable);
}

std::string await_dev(const Command& command) {
    return await_init(command, dev_whole);
}

std::string send_served(const Command& command, const NodeNumbers& numbers) {
    std::string error =
        write_all(command.to_init,
                  std::string(reinterpret_cast<const char*>(numbers.data()), sizeof numbers));
    return error.empty() ? ""
                         : "cannot tell the command's first process its nodes are served: " + error;
}

void abandon_command(Command& command) {
    close(command.to_init);
    command.to_init = -1;
    int status = 0;
    while (waitpid(command.init, &status, 0) < 0 && errno == EINTR) {
    }
}

int run_command(const Command& command) {
    // As with system(3), a terminal's interrupt is the command's to handle.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    pass_signals_to(command.init);
    if (std::string error = write_all(command.to_init, std::string(1, run_now)); !error.empty()) {
        fail("cannot start the command: " + error);
    }
    close(command.to_init);
    close(command.from_init);
    int status = 0;
    while (waitpid(command.init, &status, 0) < 0) {
        if (errno != EINTR) {
            fail(std::string("cannot wait for the command: ") + std::strerror(errno));
        }
    }
    // Its number may soon be another process's.
    pass_to = 0;
    if (WIFSIGNALED(status)) {
        write_all(STDERR_FILENO, "setwave-bench: the command's first process was ended by signal " +
                                     std::to_string(WTERMSIG(status)) + " (" +
                                     strsignal(WTERMSIG(status)) + ")\n");
        return bench_failed;
    }
    return WEXITSTATUS(status);
}

} // namespace sim
