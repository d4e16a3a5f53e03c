/*
 * Starts child processes with chosen standard streams, environment and user, and collects what
 * they print and how they end. run_process makes the streams, forks, lets the child set itself up
 * and exec, then feeds and drains the pipes and waits, all against one deadline. Descriptors are
 * kept as integers where -1 means closed or absent, and each is opened close-on-exec so that the
 * child keeps only its streams 0 to 2. spawn_logged is the simpler way for a process that runs on
 * beside the runner, with its messages in a file.
 */
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

// Marks the descriptor closed as well, so a second call does nothing and cannot close a number
// that was given out again since.
void close_fd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

struct Pipe {
    int read_end = -1;
    int write_end = -1;
};

Pipe make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    return {fds[0], fds[1]};
}

// A new regular file without a name, open with `access` (O_RDWR or O_WRONLY).
int unnamed_file(int access) {
    // An empty TMPDIR counts as unset. O_TMPFILE makes a file that has no name in the directory
    // and is gone once its last descriptor closes.
    const char* tmp = getenv("TMPDIR");
    std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    int fd = open(dir.c_str(), O_TMPFILE | access | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot make a file in " + dir + ": " + std::strerror(errno));
    }
    return fd;
}

// The descriptors a child starts with on 0, 1 and 2 (-1: closed), and the
// runner's ends of the pipes (-1: none).
struct Streams {
    // Index 0 is the input, 1 the output, 2 the errors. The child's ends are the runner's too
    // until it closes them after the fork.
    std::array<int, 3> child{-1, -1, -1};
    std::array<int, 3> runner{-1, -1, -1};

    void close_all() {
        for (std::size_t i = 0; i < 3; ++i) {
            close_fd(child[i]);
            close_fd(runner[i]);
        }
    }
};

// A stream that is to be closed keeps its -1, which start turns into a close in the child.
Streams make_streams(const ProcessOptions& p) {
    Streams s;
    if (p.in == Input::pipe || p.in == Input::late_pipe) {
        Pipe in = make_pipe();
        s.child[0] = in.read_end;
        s.runner[0] = in.write_end;
        if (p.in == Input::late_pipe) {
            // A child that reads before the input is given gets EAGAIN instead of blocking. The
            // flag belongs to the open pipe end, not to the descriptor's number, so it survives
            // the duplication in start.
            fcntl(in.read_end, F_SETFL, O_NONBLOCK);
        }
    } else if (p.in == Input::file || p.in == Input::directory || p.in == Input::write_only) {
        s.child[0] = input_descriptor(p.in, p.input);
    } else if (p.in == Input::given) {
        // A duplicate, so closing the child's end leaves the caller's descriptor open. Both share
        // one file offset: the next run given the same file reads on where this one stopped.
        s.child[0] = fcntl(p.input_fd, F_DUPFD_CLOEXEC, 3);
        if (s.child[0] < 0) {
            throw std::runtime_error(std::string("cannot pass on the input: ") +
                                     std::strerror(errno));
        }
    }
    // Holds only the two outputs, so stream i is found at i - 1.
    const Output outputs[] = {p.out, p.err};
    for (std::size_t i = 1; i < 3; ++i) {
        if (outputs[i - 1] != Output::closed) {
            Pipe out = make_pipe();
            s.child[i] = out.write_end;
            s.runner[i] = out.read_end;
            if (outputs[i - 1] == Output::broken_pipe) {
                // With its only read end gone, the pipe fails the child's first write with SIGPIPE
                // or EPIPE.
                close_fd(s.runner[i]);
            }
        }
    }
    return s;
}

// The runner's environment with the given entries in place of those of the same name. The "=" is
// part of the comparison: for LANG the first five characters must be "LANG=", so an entry
// LANGUAGE=en leaves LANG alone.
std::vector<std::string> environment_of(const ProcessOptions& p) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string name(*entry, std::strcspn(*entry, "="));
        bool overridden = false;
        for (const std::string& set : p.environment) {
            overridden = overridden || set.compare(0, name.size() + 1, name + "=") == 0;
        }
        if (!overridden) {
            env.emplace_back(*entry);
        }
    }
    env.insert(env.end(), p.environment.begin(), p.environment.end());
    return env;
}

// The pointers lead into the strings, which must stay alive and unchanged until the exec. The null
// at the end is what exec stops at.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// In the child, between fork and exec: system calls only.
[[noreturn]] void start(Streams& s, char** argv, char** envp, const Credentials* credentials) {
    setpgid(0, 0);
    // The groups first: once the user is given up, they cannot be.
    if (credentials != nullptr &&
        (setgroups(credentials->groups.size(), credentials->groups.data()) != 0 ||
         setgid(credentials->gid) != 0 || setuid(credentials->uid) != 0)) {
        // The same status as for a failed exec below, so 127 can mean either that the user could
        // not be changed or that the program could not be started.
        _exit(127);
    }
    // The runner ignores SIGPIPE, and an ignored signal stays ignored across exec.
    signal(SIGPIPE, SIG_DFL);
    // Above the standard numbers first, so that placing one cannot overwrite another.
    std::array<int, 3> high{-1, -1, -1};
    // If the runner itself started with a stream closed, a pipe end may have got number 0, 1 or 2.
    // Were child[1] number 0, placing the input on 0 first would destroy it. The copies close on
    // exec; dup2 clears that flag on the final numbers.
    for (std::size_t i = 0; i < 3; ++i) {
        high[i] = s.child[i] < 0 ? -1 : fcntl(s.child[i], F_DUPFD_CLOEXEC, 3);
    }
    for (int fd = 0; fd < 3; ++fd) {
        std::size_t i = static_cast<std::size_t>(fd);
        if (high[i] < 0) {
            close(fd);
        } else {
            dup2(high[i], fd);
        }
    }
    // The program is looked up in the runner's own PATH, not in one that envp sets.
    execvpe(argv[0], argv, envp);
    _exit(127);
}

// Feeds the input pipe (a late one once the child's standard output has something, or
// is gone) and drains the output pipes until all are closed or the deadline passes.
bool exchange(Streams& s, const ProcessOptions& p, pid_t child, Clock::time_point deadline,
              ProcessResult& result) {
    const std::string& input = p.input;
    std::size_t fed = 0;
    std::array<int, 3>& fds = s.runner;
    // Closed at once, an empty input reaches the child as end of file.
    if (fds[0] >= 0 && input.empty()) {
        close_fd(fds[0]);
    }
    // The end comes when the pipes close, not when the child exits: a process it left behind that
    // still holds an output keeps this going until the deadline.
    while (fds[0] >= 0 || fds[1] >= 0 || fds[2] >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // poll skips a negative descriptor and reports nothing for it, so a late input stays
        // unwritten until the first output has been stored or the output is closed.
        bool feeding = p.in != Input::late_pipe || !result.out.empty() || fds[1] < 0;
        std::array<pollfd, 3> polled = {pollfd{feeding ? fds[0] : -1, POLLOUT, 0},
                                        pollfd{fds[1], POLLIN, 0}, pollfd{fds[2], POLLIN, 0}};
        // Covers both a timeout and an interrupting signal; the loop's head then decides whether
        // time is left.
        if (poll(polled.data(), polled.size(), static_cast<int>(left.count())) <= 0) {
            continue;
        }
        // An error on the pipe, such as a child that closed its input, also shows here. The write
        // then fails and the rest of the input is dropped.
        if (polled[0].revents != 0) {
            ssize_t put = write(fds[0], input.data() + fed, input.size() - fed);
            fed += put > 0 ? static_cast<std::size_t>(put) : 0;
            if (put <= 0 || fed == input.size()) {
                close_fd(fds[0]);
            }
        }
        for (std::size_t i = 1; i < 3; ++i) {
            // A hang-up counts too: read gives what is still buffered first, and 0 only after
            // that.
            if (polled[i].revents != 0) {
                char buffer[65536];
                ssize_t got = read(fds[i], buffer, sizeof buffer);
                if (got <= 0) {
                    close_fd(fds[i]);
                    continue;
                }
                // Called before the bytes are stored, so the empty result.out makes it happen
                // once, and a late input is still held back while it runs. Its time counts against
                // the deadline.
                if (i == 1 && result.out.empty() && p.on_first_output) {
                    p.on_first_output(child);
                }
                (i == 1 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    return true;
}

// Waits for the child until the deadline; returns its wait status, or nothing.
std::optional<int> wait_until(pid_t child, Clock::time_point deadline) {
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
}

} // namespace

// The caller owns the descriptor. The bytes matter only for a plain file: reading the directory
// fails with EISDIR, and reading the write-only file with EBADF.
int input_descriptor(Input kind, const std::string& bytes) {
    if (kind == Input::directory) {
        int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            throw std::runtime_error(std::string("cannot open /: ") + std::strerror(errno));
        }
        return fd;
    }
    if (kind == Input::write_only) {
        return unnamed_file(O_WRONLY);
    }
    int fd = unnamed_file(O_RDWR);
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) {
            close(fd);
            throw std::runtime_error("cannot write the input file");
        }
        done += static_cast<std::size_t>(put);
    }
    // The child shares this offset and would otherwise start at the end of the file and read
    // nothing.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

ProcessResult run_process(const ProcessOptions& process) {
    // A child's closed input must not end the runner.
    signal(SIGPIPE, SIG_IGN);
    Streams streams = make_streams(process);
    // All that allocates memory is done before the fork, as the child may make only system calls
    // until it execs.
    std::vector<std::string> args = process.argv;
    std::vector<std::string> env = environment_of(process);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);
    Clock::time_point deadline = Clock::now() + process.timeout;
    pid_t child = fork();
    if (child < 0) {
        streams.close_all();
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        start(streams, argv.data(), envp.data(),
              process.credentials ? &*process.credentials : nullptr);
    }
    // Set here as well as in the child, so the group exists whichever of the two runs first.
    setpgid(child, child);
    // While the runner held a write end of an output pipe, reading it would never come to the end
    // of file.
    for (int& fd : streams.child) {
        close_fd(fd);
    }
    ProcessResult result;
    bool drained = exchange(streams, process, child, deadline, result);
    std::optional<int> status = drained ? wait_until(child, deadline) : std::nullopt;
    if (!status) {
        result.timed_out = true;
        // The negative number addresses the whole group, so processes the child started in it end
        // too. The wait after it collects the child, which may have exited by itself before.
        kill(-child, SIGKILL);
        int killed = 0;
        waitpid(child, &killed, 0);
        status = killed;
    }
    streams.close_all();
    // A signal is shown the way a shell does: SIGKILL, 9, becomes 137.
    result.status = WIFSIGNALED(*status) ? 128 + WTERMSIG(*status) : WEXITSTATUS(*status);
    return result;
}

// A file that cannot be opened reads as an empty string, so callers cannot tell it from an empty
// file.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Flushed by hand because the stream's destructor would swallow a failed write.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Returns -1 if the start fails; otherwise the caller has to wait for the process. No PATH search
// is made, so argv[0] must be a path.
pid_t spawn_logged(const std::vector<std::string>& argv, const std::string& log,
                   bool output_to_log) {
    std::vector<char*> words;
    for (const std::string& word : argv) {
        words.push_back(const_cast<char*>(word.c_str()));
    }
    words.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in order, so descriptor 2 is already the log when 1 is made its copy, and
    // both append to the one open file.
    if (output_to_log) {
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, words[0], &actions, nullptr, words.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// An error on the way, such as a directory that may not be searched, gives false instead of an
// exception.
bool is_there(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

} // namespace runner
