#include "execute.h"

#include "nodes.h"
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace runner {

namespace {

using scenario::Scenario;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void close_fd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// A pseudo-terminal whose far side echoes nothing back: the runs read its near side.
struct Terminal {
    int near_side = -1; // what the runs read
    int far_side = -1;  // what the runner types into
};

Terminal open_terminal() {
    Terminal t;
    t.far_side = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t.far_side < 0 || grantpt(t.far_side) != 0 || unlockpt(t.far_side) != 0) {
        fail("cannot make a pseudo-terminal");
    }
    const char* name = ptsname(t.far_side);
    t.near_side = name == nullptr ? -1 : open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios modes{};
    if (t.near_side < 0 || tcgetattr(t.near_side, &modes) != 0) {
        fail("cannot open the pseudo-terminal");
    }
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (tcsetattr(t.near_side, TCSANOW, &modes) != 0) {
        fail("cannot set up the pseudo-terminal");
    }
    return t;
}

bool acts_at_prompt(const Scenario& c) {
    return std::any_of(c.runs.begin(), c.runs.end(),
                       [](const scenario::Run& run) { return run.at_prompt.has_value(); });
}

// The runs' standard input: one descriptor they all read, as the commands of a
// script share theirs, so that what one run leaves is there for the next. A pipe or
// a terminal gets the input when told to, once a prompt asks for it.
class SharedInput {
  public:
    explicit SharedInput(const Scenario& c) {
        switch (c.stdin_kind) {
        case scenario::Stdin::closed:
            break;
        case scenario::Stdin::directory:
            runs_fd_ = input_descriptor(Input::directory, "");
            break;
        case scenario::Stdin::write_only:
            runs_fd_ = input_descriptor(Input::write_only, "");
            break;
        case scenario::Stdin::file:
            // An action at a prompt must come before the input: a file's is there at once.
            if (!acts_at_prompt(c)) {
                runs_fd_ = input_descriptor(Input::file, c.input);
                break;
            }
            [[fallthrough]];
        case scenario::Stdin::pipe:
            open_pipe(c.input);
            break;
        case scenario::Stdin::terminal:
            open_typed(c.input);
            break;
        }
    }
    ~SharedInput() {
        // With the runs' side closed a feeder that nobody read to the end stops.
        close_fd(runs_fd_);
        if (feeder_.joinable()) {
            feeder_.join();
        }
        close_fd(feed_fd_);
        close_fd(terminal_);
    }
    SharedInput(const SharedInput&) = delete;
    SharedInput& operator=(const SharedInput&) = delete;

    int fd() const { return runs_fd_; }
    bool pending() const { return feed_fd_ >= 0 && !feeder_.joinable(); }

    void give() {
        if (!pending()) {
            return;
        }
        feeder_ = std::thread([this] {
            for (std::size_t fed = 0; fed < bytes_.size();) {
                ssize_t put = write(feed_fd_, bytes_.data() + fed, bytes_.size() - fed);
                if (put <= 0) {
                    break;
                }
                fed += static_cast<std::size_t>(put);
            }
            // A pipe's readers then see its end; a terminal's come from its end-of-file.
            close(feed_fd_);
        });
    }

  private:
    void open_pipe(const std::string& input) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            fail("cannot make the input pipe");
        }
        runs_fd_ = fds[0];
        feed_fd_ = fds[1];
        bytes_ = input;
    }

    void open_typed(const std::string& input) {
        Terminal t = open_terminal();
        runs_fd_ = t.near_side;
        terminal_ = t.far_side;
        feed_fd_ = fcntl(terminal_, F_DUPFD_CLOEXEC, 3);
        termios modes{};
        tcgetattr(runs_fd_, &modes);
        // Typed at the start of a line, the end-of-file character ends the input.
        bytes_ = input + static_cast<char>(modes.c_cc[VEOF]);
    }

    int runs_fd_ = -1;
    int feed_fd_ = -1;  // the pipe's writing end or a terminal's far side, until fed
    int terminal_ = -1; // the terminal's far side, held until the runs are done
    std::string bytes_;
    std::thread feeder_;
};

// How long a run that showed its prompt may take to start reading its input: room for
// valgrind and an emulated guest.
constexpr std::chrono::seconds reader_wait{5};

// The process and those it started, and theirs: a tool's wrapper may run setwave as
// its child.
std::vector<int> process_tree(int pid) {
    std::vector<int> tree{pid};
    std::error_code ignored;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        std::string tasks = "/proc/" + std::to_string(tree[i]) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
            std::ifstream children(task.path() / "children");
            for (int child = 0; children >> child;) {
                tree.push_back(child);
            }
        }
    }
    return tree;
}

// Whether the child has ended; it is left to be waited for.
bool ended(int pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid == pid;
}

// The process of the run that is blocked reading its standard input: only then has
// it done all it does before its input comes. The run's own process where none is,
// once the run has ended or the wait is over.
int input_reader(int pid) {
    auto until = std::chrono::steady_clock::now() + reader_wait;
    for (;;) {
        for (int process : process_tree(pid)) {
            if (blocked_reading("/proc/" + std::to_string(process), STDIN_FILENO)) {
                return process;
            }
        }
        if (ended(pid) || std::chrono::steady_clock::now() > until) {
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The instruments whose nodes the process holds open, by what its descriptors name.
std::vector<int> open_nodes(int pid) {
    std::vector<int> open;
    std::error_code ignored;
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, ignored)) {
        std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        for (int n = 0; n < sim::instrument_count; ++n) {
            std::string node = sim::node_path(n);
            // An unlinked node reads "/dev/usbtmc0 (deleted)".
            bool names_node = target.compare(0, node.size(), node) == 0 &&
                              (target.size() == node.size() || target[node.size()] == ' ');
            if (names_node && std::find(open.begin(), open.end(), n) == open.end()) {
                open.push_back(n);
            }
        }
    }
    std::sort(open.begin(), open.end());
    return open;
}

std::vector<std::string> argv_of(const scenario::Run& run, const ExecuteSettings& s) {
    std::vector<std::string> argv;
    for (std::size_t i = 0; i < run.argv.size(); ++i) {
        if (i == 0 && run.argv[0] == scenario::setwave_word) {
            argv.insert(argv.end(), s.setwave.begin(), s.setwave.end());
        } else {
            argv.push_back(run.argv[i]);
        }
    }
    return argv;
}

std::string action_text(const scenario::Action& action) {
    return std::string(action.kind == scenario::Action::Kind::unplug ? "unplug" : "plug") + " " +
           sim::node_name(action.instrument);
}

class Runs {
  public:
    Runs(const Scenario& c, Transport& transport, const ExecuteSettings& settings, Result& result)
        : c_(c), transport_(transport), settings_(settings), result_(result), input_(c) {}

    // Whether the run ended by itself.
    bool run(const scenario::Run& run, std::size_t index) {
        ProcessOptions p = options(run);
        RunResult done;
        bool watched = false;
        if (watches_prompt(run)) {
            p.on_first_output = [&](int pid) {
                watched = true;
                done.open_at_prompt = open_nodes(input_reader(pid));
                if (run.at_prompt) {
                    act(result_, transport_, *run.at_prompt);
                }
                input_.give();
            };
        } else {
            input_.give();
        }
        auto started = std::chrono::steady_clock::now();
        ProcessResult ended = run_process(p);
        done.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        done.status = ended.status;
        done.out = ended.out;
        done.err = ended.err;
        done.timed_out = ended.timed_out;
        done.dev_after = dev_names();
        result_.runs.push_back(done);
        if (run.at_prompt && !watched) {
            result_.problems.push_back("run " + std::to_string(index + 1) +
                                       " showed no prompt to act at");
        }
        note_facts(result_, transport_, "after run " + std::to_string(index + 1));
        return !ended.timed_out;
    }

  private:
    // Setwave's prompt is watched where its input or an action waits for it; any other
    // command reads what is there at once.
    bool watches_prompt(const scenario::Run& run) const {
        return run.argv[0] == scenario::setwave_word && !c_.stdout_closed && !c_.stdout_broken &&
               (input_.pending() || run.at_prompt);
    }

    ProcessOptions options(const scenario::Run& run) const {
        ProcessOptions p;
        p.argv = argv_of(run, settings_);
        p.in = input_.fd() >= 0 ? Input::given : Input::closed;
        p.input_fd = input_.fd();
        p.out = c_.stdout_closed   ? Output::closed
                : c_.stdout_broken ? Output::broken_pipe
                                   : Output::captured;
        p.err = c_.stderr_closed ? Output::closed : Output::captured;
        p.timeout = run_watchdog(settings_);
        p.credentials = settings_.user;
        return p;
    }

    const Scenario& c_;
    Transport& transport_;
    const ExecuteSettings& settings_;
    Result& result_;
    SharedInput input_;
};

const char* type_name(mode_t mode) {
    return S_ISCHR(mode)    ? "character device"
           : S_ISREG(mode)  ? "regular file"
           : S_ISDIR(mode)  ? "directory"
           : S_ISBLK(mode)  ? "block device"
           : S_ISFIFO(mode) ? "fifo"
           : S_ISSOCK(mode) ? "socket"
                            : "other";
}

std::string group_name(gid_t gid) {
    group entry{};
    group* found = nullptr;
    char buffer[4096];
    getgrgid_r(gid, &entry, buffer, sizeof buffer, &found);
    return found == nullptr ? "" : found->gr_name;
}

} // namespace

std::chrono::milliseconds run_watchdog(const ExecuteSettings& settings) {
    return 10 * settings.timeout + settings.start_up;
}

std::vector<std::string> dev_names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void note_facts(Result& result, Transport& transport, const std::string& when) {
    for (int n = 0; n < sim::instrument_count; ++n) {
        result.nodes[static_cast<std::size_t>(n)].push_back(transport.facts(n, when));
    }
}

void act(Result& result, Transport& transport, const scenario::Action& action) {
    transport.act(action);
    note_facts(result, transport, "after " + action_text(action));
}

Result execute(const Scenario& c, Transport& transport, const ExecuteSettings& settings) {
    // A run that closed its input must not end the runner while it types or feeds it.
    signal(SIGPIPE, SIG_IGN);
    Result result;
    result.case_name = c.name;
    result.dev_before = dev_names();
    note_facts(result, transport, "before runs");
    try {
        Runs runs(c, transport, settings, result);
        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            if (!runs.run(c.runs[i], i)) {
                break;
            }
            for (const scenario::Action& action : c.runs[i].then) {
                act(result, transport, action);
            }
        }
    } catch (const std::exception& e) {
        result.problems.emplace_back(e.what());
    }
    return result;
}

bool blocked_reading(const std::string& task, int fd) {
    // The call's number and then its arguments; a running task shows "running".
    std::ifstream syscall(task + "/syscall");
    std::string number;
    std::string first;
    if (!(syscall >> number >> first)) {
        return false;
    }
    return number == std::to_string(SYS_read) && std::strtol(first.c_str(), nullptr, 0) == fd;
}

NodeFacts stat_facts(const std::string& path, const std::string& when) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        NodeFacts facts;
        facts.when = when;
        return facts;
    }
    return facts_of(st, when);
}

NodeFacts facts_of(const struct stat& st, const std::string& when) {
    NodeFacts facts;
    facts.when = when;
    facts.exists = true;
    facts.type = type_name(st.st_mode);
    facts.uid = st.st_uid;
    facts.gid = st.st_gid;
    facts.group = group_name(st.st_gid);
    facts.mode = st.st_mode & 07777;
    return facts;
}

} // namespace runner
