#include "runner.h"

#include "files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Lists /dev before and after setwave, from inside the bench, whose /dev is gone
// once it ends.
const char* const listing_script = "d=$1; shift; ls -A /dev >\"$d/dev-before\"; \"$@\"; s=$?; "
                                   "ls -A /dev >\"$d/dev-after\"; exit $s";

std::string identity_path(const RunSettings& s, int device) {
    return s.dir + "/identity" + std::to_string(device);
}

std::vector<std::string> tool_prefix(const RunSettings& s) {
    if (s.mode == Mode::valgrind) {
        // Every run's valgrind is process 4 of its own namespace: its temporary
        // files, named by process id, must not meet in a shared /tmp.
        return {"env",
                "TMPDIR=" + s.dir,
                "valgrind",
                "--error-exitcode=99",
                "--leak-check=full",
                "--log-file=" + s.dir + "/valgrind.log"};
    }
    if (s.mode == Mode::sanitized) {
        return {"env", "ASAN_OPTIONS=log_path=" + s.dir + "/asan:detect_leaks=1",
                "UBSAN_OPTIONS=log_path=" + s.dir + "/ubsan:print_stacktrace=1:halt_on_error=1"};
    }
    return {};
}

std::vector<std::string> command_line(const Case& c, const RunSettings& s) {
    std::vector<std::string> args = {s.bench,         "--timeout",   std::to_string(s.timeout_ms),
                                     "--transcript0", s.dir + "/t0", "--transcript1",
                                     s.dir + "/t1"};
    if (c.swap) {
        args.emplace_back("--swap");
    }
    for (int device = 0; device < 2; ++device) {
        for (std::string& option : bench_options(c.faults[device], device)) {
            args.push_back(std::move(option));
        }
        if (c.identities[device]) {
            args.push_back("--identity-file" + std::to_string(device));
            args.push_back(identity_path(s, device));
        }
    }
    for (const char* part : {"--", "sh", "-c", listing_script, "sh"}) {
        args.emplace_back(part);
    }
    args.push_back(s.dir);
    for (std::string& part : tool_prefix(s)) {
        args.push_back(std::move(part));
    }
    args.push_back(s.setwave);
    return args;
}

// The bench's own leaks are not setwave's: a sanitized bench is told to keep
// quiet about them, and setwave gets its own settings from the command line.
std::vector<std::string> bench_environment() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "ASAN_OPTIONS=", 13) != 0) {
            env.emplace_back(*entry);
        }
    }
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// Everything the child needs, ready before the fork: the parent has threads, so
// the child may only make system calls.
struct Launch {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string in_path;
    std::string out_path;
    std::string err_path;
    bool in_closed;
    Output out;
    bool err_closed;
};

void place(int fd, int target) {
    if (fd < 0) {
        _exit(126);
    }
    if (fd != target) {
        dup2(fd, target);
        close(fd);
    }
}

void open_onto(const std::string& path, int flags, int target) {
    place(open(path.c_str(), flags, 0644), target);
}

void broken_pipe_onto(int target) {
    int ends[2];
    if (pipe(ends) != 0) {
        _exit(126);
    }
    close(ends[0]);
    place(ends[1], target);
}

[[noreturn]] void exec_bench(Launch& launch, char** argv, char** envp) {
    setpgid(0, 0);
    signal(SIGPIPE, SIG_DFL);
    const int output = O_WRONLY | O_CREAT | O_TRUNC;
    if (launch.in_closed) {
        close(STDIN_FILENO);
    } else {
        open_onto(launch.in_path, O_RDONLY, STDIN_FILENO);
    }
    if (launch.out == Output::closed) {
        close(STDOUT_FILENO);
    } else if (launch.out == Output::broken_pipe) {
        broken_pipe_onto(STDOUT_FILENO);
    } else {
        open_onto(launch.out_path, output, STDOUT_FILENO);
    }
    if (launch.err_closed) {
        close(STDERR_FILENO);
    } else {
        open_onto(launch.err_path, output, STDERR_FILENO);
    }
    execve(argv[0], argv, envp);
    _exit(127);
}

// The longest proper run waits out about nine timeouts; the rest is room for
// start-up on a loaded machine.
std::chrono::milliseconds watchdog(const RunSettings& s) {
    std::chrono::seconds start_up(s.mode == Mode::valgrind ? 60 : 20);
    return std::chrono::milliseconds(10 * s.timeout_ms) + start_up;
}

// Waits for the bench, or kills its whole process group when the watchdog fires.
void wait_bounded(pid_t pid, const RunSettings& s, Outcome& outcome) {
    auto started = std::chrono::steady_clock::now();
    auto deadline = started + watchdog(s);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            outcome.hung = true;
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<int> valgrind_errors(const std::string& dir) {
    std::optional<std::string> log = read_file(dir + "/valgrind.log");
    const std::string marker = "ERROR SUMMARY: ";
    std::size_t at = log ? log->rfind(marker) : std::string::npos;
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::atoi(log->c_str() + at + marker.size());
}

int sanitizer_reports(const std::string& dir) {
    int reports = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("asan.", 0) == 0 || name.rfind("ubsan.", 0) == 0) {
            ++reports;
        }
    }
    return reports;
}

void collect(const RunSettings& s, Outcome& outcome) {
    outcome.out = read_file(s.dir + "/stdout").value_or("");
    outcome.err = read_file(s.dir + "/stderr").value_or("");
    outcome.transcripts[0] = read_file(s.dir + "/t0").value_or("");
    outcome.transcripts[1] = read_file(s.dir + "/t1").value_or("");
    outcome.dev_before = read_file(s.dir + "/dev-before");
    outcome.dev_after = read_file(s.dir + "/dev-after");
    if (s.mode == Mode::valgrind) {
        outcome.findings = valgrind_errors(s.dir);
    } else if (s.mode == Mode::sanitized) {
        outcome.findings = sanitizer_reports(s.dir);
    } else {
        outcome.findings = 0;
    }
}

} // namespace

Outcome run_case(const Case& c, const RunSettings& s) {
    Outcome outcome;
    for (int device = 0; device < 2; ++device) {
        if (c.identities[device] && !write_file(identity_path(s, device), *c.identities[device])) {
            return outcome;
        }
    }
    if (c.input && !write_file(s.dir + "/stdin", *c.input)) {
        return outcome;
    }
    Launch launch{command_line(c, s),
                  bench_environment(),
                  s.dir + "/stdin",
                  s.dir + "/stdout",
                  s.dir + "/stderr",
                  !c.input,
                  c.out,
                  c.err_closed};
    std::vector<char*> argv = pointers(launch.args);
    std::vector<char*> envp = pointers(launch.env);
    pid_t pid = fork();
    if (pid == 0) {
        exec_bench(launch, argv.data(), envp.data());
    }
    if (pid < 0) {
        return outcome;
    }
    wait_bounded(pid, s, outcome);
    collect(s, outcome);
    return outcome;
}
