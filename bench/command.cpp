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

// The bench's mounts in /dev reach this namespace, and none made here goes back:
// the /proc of the command's process namespace hides the machine's processes
// from the command alone.
void mount_own_proc() {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) {
        init_failed("cannot give the command a mount namespace of its own");
    }
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        init_failed("cannot mount a /proc for the command");
    }
}

// The first process of a namespace ignores the signals it has no handler for, so
// a broken pipe would not end the command: the command runs beneath it. When it
// ends, whatever the command left running ends with it.
[[noreturn]] void run_init(const Launch& launch, int go) {
    // Neither may outlive the bench that serves their instruments.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    mount_own_proc();
    char ready = 0;
    if (read(go, &ready, 1) != 1) {
        _exit(bench_failed); // the bench has said why
    }
    close(go);
    pid_t command = fork();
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

} // namespace

void hold_passed_signals() {
    sigset_t set = passed_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Command start_command(const std::vector<std::string>& argv, const std::array<bool, 3>& closed) {
    Launch launch{{}, closed};
    for (const std::string& arg : argv) {
        launch.argv.push_back(const_cast<char*>(arg.c_str()));
    }
    launch.argv.push_back(nullptr);
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) {
        fail(std::string("cannot start the command: ") + std::strerror(errno));
    }
    // Like fork, with the child first in new process and mount namespaces.
    long pid = syscall(SYS_clone, CLONE_NEWPID | CLONE_NEWNS | SIGCHLD, nullptr, nullptr, nullptr,
                       nullptr);
    if (pid < 0) {
        fail(std::string("cannot start the command: ") + std::strerror(errno));
    }
    if (pid == 0) {
        close(go[1]);
        run_init(launch, go[0]);
    }
    close(go[0]);
    return {static_cast<pid_t>(pid), go[1]};
}

int run_command(const Command& command) {
    // As with system(3), a terminal's interrupt is the command's to handle.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    pass_signals_to(command.init);
    if (write(command.go, "g", 1) != 1) {
        fail(std::string("cannot start the command: ") + std::strerror(errno));
    }
    close(command.go);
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
