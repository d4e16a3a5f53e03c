/*
 * Carries out a probe's steps in child processes and gathers what the system calls gave. Steps, on
 * the runner's side, forks a child when a step first names its process, then sends it step indexes
 * through a pipe. Worker, in the child, finds the step in the list it got with the fork, makes the
 * call and writes the outcome back as a line of JSON. A process's earlier outcome is awaited
 * before the next index goes to it. run_probe sets this between two looks at /dev and the nodes'
 * facts.
 */
#include "run.h"

#include "nodes.h"
#include "records.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace probes {

namespace {

using runner::Credentials;
using runner::ExecuteSettings;
using Json = nlohmann::ordered_json;

// What the runner knows of the probe's steps once they are done.
struct StepsDone {
    std::vector<Outcome> outcomes;     // one per step; a default one for a pause or an
                                       // action, none past a step that hung
    std::vector<std::string> problems; // what the runner itself hit
};

const std::size_t page = 4096;

// Falls back to the number when the user has no entry or the lookup fails.
std::string user_name(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    getpwuid_r(uid, &entry, buffer, sizeof buffer, &found);
    return found == nullptr ? std::to_string(uid) : found->pw_name;
}

// "TYPE OWNER:GROUP MODE", the type one word.
std::string stat_text(const struct stat& st) {
    runner::NodeFacts facts = runner::facts_of(st, "");
    // A space inside the type would split it into two words of the text.
    std::replace(facts.type.begin(), facts.type.end(), ' ', '-');
    std::ostringstream text;
    // std::oct comes after the ids are written, so they stay decimal and only the mode is octal:
    // 0660 gives "0660".
    text << facts.type << " " << user_name(facts.uid) << ":"
         << (facts.group.empty() ? std::to_string(facts.gid) : facts.group) << " 0" << std::oct
         << (facts.mode & 0777);
    return text.str();
}

// The names come in the order of the table, parted by spaces; no known bit set gives an empty
// string.
std::string events_text(short events) {
    std::string text;
    for (const auto& [bit, name] : poll_event_names) {
        if ((events & bit) != 0) {
            text += (text.empty() ? "" : " ") + std::string(name);
        }
    }
    return text;
}

// One process of the probe: makes each call the runner sends it the index of, and
// answers with its outcome, until its command pipe closes.
class Worker {
  public:
    Worker(const std::vector<Step>& steps, std::chrono::milliseconds timeout)
        : steps_(steps), timeout_(timeout) {}

    // A timer step's signal breaks off its own reads and writes of the pipes too.
    [[noreturn]] void serve(int commands, int outcomes) {
        std::uint32_t index = 0;
        // A closed pipe reads as 0 bytes, which is not a whole index, and so ends the loop.
        while (whole(read, commands, &index, sizeof index)) {
            std::string line = outcome_json(call(steps_.at(index))).dump() + "\n";
            if (!whole(write, outcomes, line.data(), line.size())) {
                // _exit, because exit would run the handlers and flush the stdio buffers the child
                // copied from the runner.
                _exit(1);
            }
        }
        _exit(0);
    }

  private:
    // Whether `transfer` moved all `size` bytes, a signal's breaks taken up again.
    template <typename Transfer, typename Buffer>
    static bool whole(Transfer transfer, int fd, Buffer* buffer, std::size_t size) {
        ssize_t moved;
        while ((moved = transfer(fd, buffer, size)) < 0 && errno == EINTR) {
        }
        // A short count is a failure: the rest is not asked for again.
        return moved == static_cast<ssize_t>(size);
    }

    Outcome call(const Step& step) {
        auto started = std::chrono::steady_clock::now();
        Outcome o;
        // Kept apart from `o` so that whatever a failed call left here is dropped and the outcome
        // holds only its error.
        Outcome given;
        long long returns = make(step, given);
        // Taken at once, before the clock or took_class can change errno.
        int error = errno;
        o.took = took_class(std::chrono::steady_clock::now() - started, timeout_);
        o.returns = returns < 0 ? -1 : returns;
        if (returns < 0) {
            o.error = sim::error_name(error);
        } else {
            o.bytes = given.bytes;
            o.stat = given.stat;
            o.events = given.events;
            o.value = given.value;
        }
        return o;
    }

    // Returns what the system call returned, or -1 with errno set, and puts any data it delivered
    // in `given`. call() turns both into the outcome.
    long long make(const Step& step, Outcome& given) {
        Argument argument = kind_of(step.call).argument;
        bool on_a_descriptor = argument != Argument::node_opened && argument != Argument::node &&
                               argument != Argument::interval;
        int fd = on_a_descriptor ? descriptors_[step.descriptor] : -1;
        switch (step.call) {
        case Step::Call::open: {
            fd = open(sim::node_path(step.instrument).c_str(), step.flags | O_CLOEXEC);
            if (fd < 0) {
                return -1;
            }
            descriptors_[step.descriptor] = fd;
            // 0 instead of the descriptor's number, which depends on what else the process has
            // open.
            return 0;
        }
        case Step::Call::write: {
            // From a page-aligned buffer, as large buffers are: FUSE cuts a long write
            // at page boundaries, so where it is cut depends on where the buffer starts.
            std::size_t size = (step.bytes.size() / page + 1) * page;
            // aligned_alloc wants a size that is a multiple of the alignment: 5000 bytes get 8192,
            // and an empty write still gets 4096.
            std::unique_ptr<char, decltype(&std::free)> buffer(
                static_cast<char*>(std::aligned_alloc(page, size)), &std::free);
            std::memcpy(buffer.get(), step.bytes.data(), step.bytes.size());
            return write(fd, buffer.get(), step.bytes.size());
        }
        case Step::Call::read: {
            std::string buffer(step.count, '\0');
            ssize_t got = read(fd, buffer.data(), buffer.size());
            // Cut to what was read, so a short read leaves no zero padding; a failed one gives no
            // bytes.
            given.bytes = buffer.substr(0, got < 0 ? 0 : static_cast<std::size_t>(got));
            return got;
        }
        case Step::Call::close:
            // The name goes whatever close returns, as Linux frees the descriptor even when close
            // reports an error.
            descriptors_.erase(step.descriptor);
            return close(fd);
        case Step::Call::fstat:
        case Step::Call::stat: {
            struct stat st {};
            int failed = step.call == Step::Call::fstat
                             ? fstat(fd, &st)
                             : stat(sim::node_path(step.instrument).c_str(), &st);
            if (failed != 0) {
                return -1;
            }
            given.stat = stat_text(st);
            return 0;
        }
        case Step::Call::lseek:
            return lseek(fd, static_cast<off_t>(step.offset), SEEK_SET);
        case Step::Call::poll: {
            pollfd p{fd, step.events, 0};
            int ready = poll(&p, 1, static_cast<int>(step.poll_timeout.count()));
            // revents can also hold POLLERR, POLLHUP or POLLNVAL, which poll reports unasked. A
            // timeout returns 0 and leaves the text empty.
            given.events = events_text(p.revents);
            return ready;
        }
        case Step::Call::timer:
            return arm_timer(step);
        case Step::Call::ioctl:
            return make_ioctl(fd, step, given);
        case Step::Call::dup: {
            // The copy shares its open file description with the original, so the file offset and
            // status flags set through one hold for the other.
            int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (copy < 0) {
                return -1;
            }
            descriptors_[step.duplicate] = copy;
            return 0;
        }
        case Step::Call::fcntl:
            return fcntl(fd, F_SETFL, step.flags);
        // Pauses, plugs and unplugs do not get here, since Steps::take deals with them in the
        // runner.
        default:
            errno = EINVAL;
            return -1;
        }
    }

    // An empty handler, not SIG_IGN: an ignored signal would not break off a blocked call.
    static void caught(int) {}

    // SIGALRM every `step.interval`, caught by a handler that does nothing.
    static int arm_timer(const Step& step) {
        struct sigaction action {};
        action.sa_handler = caught;
        // Without SA_RESTART a blocked read or write that has moved nothing fails with EINTR; with
        // it the kernel may take the call up again. poll is broken off either way.
        action.sa_flags = step.restart ? SA_RESTART : 0;
        sigemptyset(&action.sa_mask);
        long long us = std::chrono::microseconds(step.interval).count();
        // The first pair is the repeat, the second the first expiry. 1500 ms is 1500000 us, so
        // both are 1 s and 500000 us. An interval of 0 disarms the timer.
        itimerval every{{us / 1000000, us % 1000000}, {us / 1000000, us % 1000000}};
        // The handler goes in first, because an uncaught SIGALRM ends the process.
        return sigaction(SIGALRM, &action, nullptr) == 0 ? setitimer(ITIMER_REAL, &every, nullptr)
                                                         : -1;
    }

    // Passes the argument in the form the request takes; `step.ioctl` must be set. Values read
    // back are stored even on failure, as call() then ignores them.
    static long long make_ioctl(int fd, const Step& step, Outcome& given) {
        unsigned long number = step.ioctl->number;
        switch (step.ioctl->argument) {
        case IoctlArgument::none:
            return ioctl(fd, number);
        case IoctlArgument::byte_in: {
            // Only the low 8 bits are passed on: 300 becomes 44.
            auto byte = static_cast<std::uint8_t>(step.value);
            return ioctl(fd, number, &byte);
        }
        case IoctlArgument::word_in: {
            std::uint32_t word = step.value;
            return ioctl(fd, number, &word);
        }
        case IoctlArgument::byte_out: {
            std::uint8_t byte = 0;
            int done = ioctl(fd, number, &byte);
            given.value = byte;
            return done;
        }
        case IoctlArgument::word_out: {
            std::uint32_t word = 0;
            int done = ioctl(fd, number, &word);
            given.value = word;
            return done;
        }
        case IoctlArgument::bytes_in: {
            // A copy, because ioctl gets a writable pointer and the step must stay as it is.
            std::string bytes = step.bytes;
            return ioctl(fd, number, bytes.data());
        }
        case IoctlArgument::control_request: {
            usbtmc_ctrlrequest request{};
            // The step's bytes begin with the request's setup fields and must be at least that
            // long.
            std::memcpy(&request.req, step.bytes.data(), sizeof request.req);
            // The request's own wLength sizes the buffer, which starts as zeros. The ioctl's
            // return value then says how much of it to keep.
            std::string buffer(request.req.wLength, '\0');
            request.data = buffer.data();
            int done = ioctl(fd, number, &request);
            given.bytes = buffer.substr(0, done < 0 ? 0 : static_cast<std::size_t>(done));
            return done;
        }
        }
        errno = EINVAL;
        return -1;
    }

    const std::vector<Step>& steps_;
    std::chrono::milliseconds timeout_;
    // By the names the steps use. Each process has its own map, so the same name in two processes
    // means two descriptors.
    std::map<std::string, int> descriptors_;
};

// The runner's hold on one Worker. It frees nothing itself: ~Steps closes the pipes and reaps the
// process.
struct Child {
    pid_t pid = -1;
    int commands = -1; // the runner's end of each pipe
    int outcomes = -1;
    std::string pending;                // outcome bytes read so far
    std::optional<std::size_t> waiting; // the step it has not answered yet
};

// Does nothing without a user. The uid changes last, since giving up root also gives up the right
// to set groups and gid. On failure the child ends, and the runner finds its pipe closed.
void become(const std::optional<Credentials>& user) {
    if (user && (setgroups(user->groups.size(), user->groups.data()) != 0 ||
                 setgid(user->gid) != 0 || setuid(user->uid) != 0)) {
        _exit(126);
    }
}

Child start(const std::vector<Step>& steps, const ExecuteSettings& settings) {
    int commands[2];
    int outcomes[2];
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(outcomes, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    Child child;
    child.pid = fork();
    if (child.pid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (child.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        become(settings.user);
        // While the child held this write end itself, its reads of commands could never reach end
        // of file.
        close(commands[1]);
        close(outcomes[0]);
        // serve does not return, so the child never goes on into the runner's code.
        Worker(steps, settings.timeout).serve(commands[0], outcomes[1]);
    }
    close(commands[0]);
    // With this copy closed, the child's death shows at once as end of file on the outcomes, not
    // only when the watchdog runs out.
    close(outcomes[1]);
    child.commands = commands[1];
    child.outcomes = outcomes[0];
    return child;
}

class Steps {
  public:
    // All three arguments are kept by reference and must outlive the object. run_probe makes and
    // runs it in one expression, which keeps its temporary std::function alive long enough.
    Steps(const std::vector<Step>& steps, const ExecuteSettings& settings,
          const std::function<void(const scenario::Action&)>& act)
        : steps_(steps), settings_(settings), act_(act) {
        // Full size from the start, so that a background step's outcome can be stored by index
        // after those of later steps.
        result_.outcomes.resize(steps.size());
    }

    ~Steps() {
        for (auto& [name, child] : children_) {
            close(child.commands);
            close(child.outcomes);
            // Closing the pipes is not enough: a child stuck in a call does not look at them.
            // waitpid then leaves no zombie behind.
            kill(child.pid, SIGKILL);
            waitpid(child.pid, nullptr, 0);
        }
    }
    Steps(const Steps&) = delete;
    Steps& operator=(const Steps&) = delete;

    StepsDone run() {
        for (std::size_t i = 0; i < steps_.size() && result_.problems.empty(); ++i) {
            take(i);
        }
        // Background steps may still be unanswered here, at most one for each process.
        for (auto& [name, child] : children_) {
            if (result_.problems.empty()) {
                collect(child);
            }
        }
        if (!result_.problems.empty()) {
            // The step that went wrong leaves its outcome and every later one out.
            result_.outcomes.resize(first_unanswered_);
        }
        return result_;
    }

  private:
    void take(std::size_t i) {
        const Step& step = steps_[i];
        switch (step.call) {
        // Pauses and actions do not wait for background steps, so an instrument can be unplugged
        // while a call on it is blocked.
        case Step::Call::pause:
            std::this_thread::sleep_for(step.pause);
            return;
        case Step::Call::unplug:
        case Step::Call::plug:
            act_({step.call == Step::Call::unplug ? scenario::Action::Kind::unplug
                                                  : scenario::Action::Kind::plug,
                  step.instrument});
            return;
        default:
            break;
        }
        Child& child = process(step.process);
        // Awaits the process's earlier background step, since `waiting` has room for one index
        // only.
        collect(child);
        std::uint32_t index = static_cast<std::uint32_t>(i);
        // Four bytes are fewer than PIPE_BUF, so they are never written in part.
        if (write(child.commands, &index, sizeof index) != static_cast<ssize_t>(sizeof index)) {
            problem(i, "process " + step.process + " is gone before step " + std::to_string(i + 1));
            return;
        }
        child.waiting = i;
        if (!step.background) {
            collect(child);
        }
    }

    Child& process(const std::string& name) {
        auto found = children_.find(name);
        if (found == children_.end()) {
            found = children_.emplace(name, start(steps_, settings_)).first;
        }
        // Later insertions into a std::map do not move its elements, so the reference stays good.
        return found->second;
    }

    // Waits for the child's outcome of its step, if it has one to give.
    void collect(Child& child) {
        if (!child.waiting) {
            return;
        }
        std::size_t i = *child.waiting;
        // Counted from the start of this wait, not from when the step was sent.
        auto deadline = std::chrono::steady_clock::now() + runner::run_watchdog(settings_);
        std::size_t end;
        while ((end = child.pending.find('\n')) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{child.outcomes, POLLIN, 0};
            char buffer[65536];
            ssize_t got = 0;
            // The time left is checked first because poll takes a negative timeout as no limit. A
            // read of 0 means the child has ended, which is reported like a hang.
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
                (got = read(child.outcomes, buffer, sizeof buffer)) <= 0) {
                problem(i, "step " + std::to_string(i + 1) + " (" + step_text(steps_[i]) +
                               ") did not return");
                return;
            }
            child.pending.append(buffer, static_cast<std::size_t>(got));
        }
        // A line that is not JSON makes parse throw, which run_probe records as a problem.
        result_.outcomes[i] = outcome_of(Json::parse(child.pending.substr(0, end)));
        child.pending.erase(0, end + 1);
        child.waiting.reset();
    }

    // What went wrong at step i, whose outcome and every later one are left out.
    void problem(std::size_t i, const std::string& what) {
        // One take() can report twice, first for a background step and then for its own. With
        // indexes 2 and 5 the 2 stands, and run() keeps outcomes 0 and 1.
        first_unanswered_ = std::min(first_unanswered_, i);
        result_.problems.push_back(what);
    }

    const std::vector<Step>& steps_;
    const ExecuteSettings& settings_;
    const std::function<void(const scenario::Action&)>& act_;
    std::map<std::string, Child> children_;
    StepsDone result_;
    std::size_t first_unanswered_ = SIZE_MAX;
};

} // namespace

runner::Result run_probe(const Probe& p, runner::Transport& transport,
                         const ExecuteSettings& settings) {
    runner::Result result;
    result.case_name = p.name;
    result.dev_before = runner::dev_names();
    runner::note_facts(result, transport, "before runs");
    runner::RunResult done;
    auto started = std::chrono::steady_clock::now();
    try {
        // The temporary Steps is destroyed at the end of this statement, so the children are gone
        // and their descriptors closed before /dev and the facts are taken again.
        StepsDone steps = Steps(p.steps, settings, [&](const scenario::Action& action) {
                              runner::act(result, transport, action);
                          }).run();
        result.outcomes = steps.outcomes;
        result.problems = steps.problems;
    } catch (const std::exception& e) {
        // Reached when a pipe, a fork or an action throws, for example; the outcomes then stay
        // empty, but the run is still recorded.
        result.problems.emplace_back(e.what());
    }
    done.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A probe has no exit status of its own, so 1 stands for any problem.
    done.status = result.problems.empty() ? 0 : 1;
    done.dev_after = runner::dev_names();
    result.runs.push_back(done);
    runner::note_facts(result, transport, "after run 1");
    return result;
}

runner::Result run_on_fuse(const Probe& p, const std::string& file,
                           const runner::FuseSettings& settings) {
    // Only the probe's name and `file` are passed as arguments, not its steps, so `file` must hold
    // a case of that name.
    runner::FuseCase on_bench{p.name,
                              p.instruments,
                              p.rootless,
                              {"--probes", file, "--case", p.name},
                              runner::run_watchdog(settings.execute) + settings.execute.start_up};
    return runner::run_on_fuse(on_bench, settings);
}

runner::Result run_on_driver(const Probe& p, const runner::DriverSettings& settings,
                             runner::ExecuteSettings execute_settings) {
    // The settings came by value, so the caller's copy keeps its own user.
    execute_settings.user = runner::credentials_of("operator");
    runner::DriverTransport transport(p.instruments, settings);
    runner::Result result = run_probe(p, transport, execute_settings);
    transport.finish(result);
    return result;
}

} // namespace probes
