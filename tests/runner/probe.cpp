/*
 * Plays a probe's steps in order and records what each system call returned and how long it took.
 * Each process a step names is a forked child that holds its own copy of the steps, so the runner
 * sends only a step's index down one pipe and gets a line of JSON back on another. Pauses, plugs
 * and unplugs are done by the runner itself. The first problem stops the probe, and the outcomes
 * are cut off at the step that failed. The rest turns steps and outcomes into text for people and
 * outcomes to and from JSON.
 */
#include "probe.h"

#include "bytes.h"
#include "json_bytes.h"
#include "nodes.h"
#include "records.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace runner {

using scenario::Outcome;
using scenario::Step;
using Json = nlohmann::ordered_json;

namespace {

// step_text looks calls up with at(), which throws for a call that has no name here.
const std::map<Step::Call, const char*> call_names = {
    {Step::Call::open, "open"},     {Step::Call::write, "write"}, {Step::Call::read, "read"},
    {Step::Call::close, "close"},   {Step::Call::fstat, "fstat"}, {Step::Call::lseek, "lseek"},
    {Step::Call::poll, "poll"},     {Step::Call::timer, "timer"}, {Step::Call::pause, "pause"},
    {Step::Call::unplug, "unplug"}, {Step::Call::plug, "plug"},   {Step::Call::stat, "stat"}};

// Used in both directions: outcome_json writes these names and outcome_of finds the value again
// through key_of.
const std::map<Outcome::Took, const char*> took_names = {{Outcome::Took::at_once, "at once"},
                                                         {Outcome::Took::timeout, "timeout"},
                                                         {Outcome::Took::longer, "longer"}};

// Searches by value, as the map is ordered by the enumerator; a name that is not in it throws.
template <typename T> T key_of(const std::map<T, const char*>& names, const std::string& name) {
    for (const auto& [key, known] : names) {
        if (name == known) {
            return key;
        }
    }
    throw std::runtime_error("unknown name " + name);
}

const std::size_t page = 4096;

// Falls back to the number where the lookup fails or finds no such user. The name found lies in
// the local buffer, and the returned string is a copy of it.
std::string user_name(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    getpwuid_r(uid, &entry, buffer, sizeof buffer, &found);
    return found == nullptr ? std::to_string(uid) : found->pw_name;
}

// "TYPE OWNER:GROUP MODE", the type one word.
std::string stat_text(const struct stat& st) {
    NodeFacts facts = facts_of(st, "");
    std::replace(facts.type.begin(), facts.type.end(), ' ', '-');
    std::ostringstream text;
    // The ids are turned into text before std::oct is set, so only the mode is octal. The mask
    // keeps the permission bits: 020660 prints as 0660.
    text << facts.type << " " << user_name(facts.uid) << ":"
         << (facts.group.empty() ? std::to_string(facts.gid) : facts.group) << " 0" << std::oct
         << (facts.mode & 0777);
    return text.str();
}

// Names follow the table's order, so POLLERR | POLLIN gives "in err". No event gives an empty
// text, as after a poll that ran out of time.
std::string events_text(short events) {
    const std::pair<short, const char*> names[] = {
        {POLLIN, "in"}, {POLLOUT, "out"}, {POLLERR, "err"}, {POLLHUP, "hup"}, {POLLNVAL, "nval"}};
    std::string text;
    for (const auto& [bit, name] : names) {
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
        // At the end of the command pipe 0 bytes are moved instead of 4, which ends the loop.
        while (whole(read, commands, &index, sizeof index)) {
            std::string line = outcome_json(call(steps_.at(index))).dump() + "\n";
            if (!whole(write, outcomes, line.data(), line.size())) {
                _exit(1);
            }
        }
        // With _exit the forked copy skips the runner's exit handlers and does not flush output
        // the runner had buffered before the fork.
        _exit(0);
    }

  private:
    // Whether `transfer` moved all `size` bytes, a signal's breaks taken up again.
    template <typename Transfer, typename Buffer>
    static bool whole(Transfer transfer, int fd, Buffer* buffer, std::size_t size) {
        ssize_t moved;
        while ((moved = transfer(fd, buffer, size)) < 0 && errno == EINTR) {
        }
        return moved == static_cast<ssize_t>(size);
    }

    // Makes the call and measures it. A failure is recorded as -1 with the error's name, a success
    // with what the call gave.
    Outcome call(const Step& step) {
        auto started = std::chrono::steady_clock::now();
        Outcome o;
        std::string gives;
        long long returns = make(step, gives);
        // Saved at once, before a later call can overwrite it.
        int error = errno;
        o.took = took_class(std::chrono::steady_clock::now() - started, timeout_);
        o.returns = returns < 0 ? -1 : returns;
        if (returns < 0) {
            o.error = sim::error_name(error);
        } else {
            o.gives = gives;
        }
        return o;
    }

    // Returns what the system call returned, with errno set on failure. Successful opens return 0
    // instead of the descriptor's number, so outcomes do not depend on which number was free.
    long long make(const Step& step, std::string& gives) {
        bool on_a_descriptor = step.call != Step::Call::open && step.call != Step::Call::stat &&
                               step.call != Step::Call::timer;
        int fd = on_a_descriptor ? descriptors_[step.descriptor] : -1;
        switch (step.call) {
        case Step::Call::open: {
            fd = open(sim::node_path(step.instrument).c_str(), step.flags | O_CLOEXEC);
            if (fd < 0) {
                return -1;
            }
            descriptors_[step.descriptor] = fd;
            return 0;
        }
        case Step::Call::write: {
            // From a page-aligned buffer, as large buffers are: FUSE cuts a long write
            // at page boundaries, so where it is cut depends on where the buffer starts.
            std::size_t size = (step.bytes.size() / page + 1) * page;
            // The size is a multiple of the page, as aligned_alloc wants, and never zero: 0 bytes
            // take 4096 and 4096 bytes take 8192. Only the step's own bytes are written.
            std::unique_ptr<char, decltype(&std::free)> buffer(
                static_cast<char*>(std::aligned_alloc(page, size)), &std::free);
            std::memcpy(buffer.get(), step.bytes.data(), step.bytes.size());
            return write(fd, buffer.get(), step.bytes.size());
        }
        case Step::Call::read: {
            std::string buffer(static_cast<std::size_t>(step.number), '\0');
            ssize_t got = read(fd, buffer.data(), buffer.size());
            // A failed read returns -1, which must not become a huge length, so it gives nothing.
            gives = buffer.substr(0, got < 0 ? 0 : static_cast<std::size_t>(got));
            return got;
        }
        case Step::Call::close:
            // Linux releases the descriptor even where close reports an error, so the name is
            // dropped whatever close returns.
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
            gives = stat_text(st);
            return 0;
        }
        case Step::Call::lseek:
            return lseek(fd, static_cast<off_t>(step.number), SEEK_SET);
        case Step::Call::poll: {
            // Returns 1 when something is ready and 0 when the time runs out; the events
            // themselves go into gives.
            pollfd p{fd, step.events, 0};
            int ready = poll(&p, 1, static_cast<int>(step.number));
            gives = events_text(p.revents);
            return ready;
        }
        case Step::Call::timer:
            return arm_timer(step);
        default:
            // Pauses, plugs and unplugs end here, but Probe::take handles those without sending
            // them.
            errno = EINVAL;
            return -1;
        }
    }

    // It has to exist: by default SIGALRM ends the process, and an ignored signal would not
    // interrupt a blocked call.
    static void caught(int) {}

    // SIGALRM every `step.number` milliseconds, caught by a handler that does nothing.
    static int arm_timer(const Step& step) {
        // With SA_RESTART the kernel takes up an interrupted call again where that call allows it;
        // without it the call fails with EINTR.
        struct sigaction action {};
        action.sa_handler = caught;
        action.sa_flags = step.restart ? SA_RESTART : 0;
        sigemptyset(&action.sa_mask);
        // Split into seconds and microseconds: 1500 ms gives 1 s and 500000 us, both for the first
        // signal and for the interval. A number of 0 disarms the timer.
        long long us = step.number * 1000;
        itimerval every{{us / 1000000, us % 1000000}, {us / 1000000, us % 1000000}};
        // The handler comes first, or an early signal would end the process.
        return sigaction(SIGALRM, &action, nullptr) == 0 ? setitimer(ITIMER_REAL, &every, nullptr)
                                                         : -1;
    }

    const std::vector<Step>& steps_;
    std::chrono::milliseconds timeout_;
    // Open descriptors by the steps' names for them. Each process has its own map, so one name can
    // stand for different opens in two processes.
    std::map<std::string, int> descriptors_;
};

// The runner's side of one process. It has at most one step outstanding, since take collects the
// last outcome before sending the next index.
struct Child {
    pid_t pid = -1;
    int commands = -1; // the runner's end of each pipe
    int outcomes = -1;
    std::string pending;                // outcome bytes read so far
    std::optional<std::size_t> waiting; // the step it has not answered yet
};

// Called only in the forked child. The user comes last: once setuid has given up root, the groups
// could no longer be changed.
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
        close(commands[1]);
        close(outcomes[0]);
        // Never returns, so the child does not run on into the runner's code below.
        Worker(steps, settings.timeout).serve(commands[0], outcomes[1]);
    }
    close(commands[0]);
    // While the runner held this end too, a child's death would not bring end of file, and collect
    // would wait out its whole deadline.
    close(outcomes[1]);
    child.commands = commands[1];
    child.outcomes = outcomes[0];
    return child;
}

class Probe {
  public:
    Probe(const std::vector<Step>& steps, const ExecuteSettings& settings,
          const std::function<void(const scenario::Action&)>& act)
        : steps_(steps), settings_(settings), act_(act) {
        // One slot for each step, so that an outcome's place is its step's index; pauses, plugs
        // and unplugs keep an empty one.
        result_.outcomes.resize(steps.size());
    }

    ~Probe() {
        for (auto& [name, child] : children_) {
            close(child.commands);
            close(child.outcomes);
            // Closing the pipes may not be enough: the child can be blocked in a call, and
            // children forked later hold copies of its command pipe. The waitpid then reaps it.
            kill(child.pid, SIGKILL);
            waitpid(child.pid, nullptr, 0);
        }
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    ProbeResult run() {
        for (std::size_t i = 0; i < steps_.size() && result_.problems.empty(); ++i) {
            take(i);
        }
        // Background steps that no later step of their process waited for are collected here.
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
        case Step::Call::pause:
            std::this_thread::sleep_for(std::chrono::milliseconds(step.number));
            return;
        case Step::Call::unplug:
        case Step::Call::plug:
            // Done in the runner, so a background call of another process can still be in progress
            // when its instrument goes.
            act_({step.call == Step::Call::unplug ? scenario::Action::Kind::unplug
                                                  : scenario::Action::Kind::plug,
                  step.instrument});
            return;
        default:
            break;
        }
        Child& child = process(step.process);
        // A process makes one call at a time, so the outcome of its earlier background step is
        // awaited first.
        collect(child);
        std::uint32_t index = static_cast<std::uint32_t>(i);
        if (write(child.commands, &index, sizeof index) != static_cast<ssize_t>(sizeof index)) {
            problem(i, "process " + step.process + " is gone before step " + std::to_string(i + 1));
            return;
        }
        child.waiting = i;
        // A background step is left waiting until its process gets another step or the probe ends.
        if (!step.background) {
            collect(child);
        }
    }

    // Starts the process at the first step that names it; later steps find the same one, with its
    // descriptors still open.
    Child& process(const std::string& name) {
        auto found = children_.find(name);
        if (found == children_.end()) {
            found = children_.emplace(name, start(steps_, settings_)).first;
        }
        return found->second;
    }

    // Waits for the child's outcome of its step, if it has one to give.
    void collect(Child& child) {
        if (!child.waiting) {
            return;
        }
        std::size_t i = *child.waiting;
        // Counted from when the runner starts to wait, not from when the step was sent, so a
        // background step may have had longer.
        auto deadline = std::chrono::steady_clock::now() + run_watchdog(settings_);
        std::size_t end;
        // An outcome can arrive in several reads, so bytes gather in pending until a whole line is
        // there.
        while ((end = child.pending.find('\n')) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{child.outcomes, POLLIN, 0};
            char buffer[65536];
            ssize_t got = 0;
            // Running out of time, a failed poll and a child that has ended all count as a step
            // that did not return.
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
                (got = read(child.outcomes, buffer, sizeof buffer)) <= 0) {
                problem(i, "step " + std::to_string(i + 1) + " (" + step_text(steps_[i]) +
                               ") did not return");
                return;
            }
            child.pending.append(buffer, static_cast<std::size_t>(got));
        }
        // The first newline does end the outcome, as dump() writes one line and escapes newlines
        // inside strings.
        result_.outcomes[i] = outcome_of(Json::parse(child.pending.substr(0, end)));
        child.pending.erase(0, end + 1);
        child.waiting.reset();
    }

    // What went wrong at step i, whose outcome and every later one are left out.
    void problem(std::size_t i, const std::string& what) {
        // One take can report two problems: an unanswered background step at index 1, then the
        // step at index 4 for the same process. The smaller index stays, and run keeps only the
        // outcome before it.
        first_unanswered_ = std::min(first_unanswered_, i);
        result_.problems.push_back(what);
    }

    // These refer to run_probe's arguments, which outlive the Probe it makes.
    const std::vector<Step>& steps_;
    const ExecuteSettings& settings_;
    const std::function<void(const scenario::Action&)>& act_;
    std::map<std::string, Child> children_;
    ProbeResult result_;
    std::size_t first_unanswered_ = SIZE_MAX;
};

} // namespace

ProbeResult run_probe(const std::vector<Step>& steps, const ExecuteSettings& settings,
                      const std::function<void(const scenario::Action&)>& act) {
    // The temporary Probe is destroyed at the end of this statement, so all its processes have
    // ended before the caller gets the result.
    return Probe(steps, settings, act).run();
}

// The bounds lie at half and at one and a half timeouts: with 1000 ms, 499 ms is at once, 500 to
// just under 1500 ms is the timeout, and 1500 ms is longer.
Outcome::Took took_class(std::chrono::duration<double> took, std::chrono::milliseconds timeout) {
    std::chrono::duration<double> half = timeout / 2;
    return took < half             ? Outcome::Took::at_once
           : took < timeout + half ? Outcome::Took::timeout
                                   : Outcome::Took::longer;
}

std::string step_text(const Step& step) {
    std::string text = call_names.at(step.call);
    switch (step.call) {
    case Step::Call::open:
    case Step::Call::stat:
    case Step::Call::unplug:
    case Step::Call::plug:
        text += " " + sim::node_path(step.instrument);
        break;
    case Step::Call::write:
        // A write of 100 bytes shows its first 40, quoted, then "... (100 bytes)"; one of 40 is
        // shown whole.
        text +=
            " " + sim::quote(step.bytes.size() > 40 ? step.bytes.substr(0, 40) : step.bytes) +
            (step.bytes.size() > 40 ? "... (" + std::to_string(step.bytes.size()) + " bytes)" : "");
        break;
    case Step::Call::read:
    case Step::Call::lseek:
    case Step::Call::poll:
    case Step::Call::pause:
        text += " " + std::to_string(step.number);
        break;
    case Step::Call::timer:
        text += " " + std::to_string(step.number) + (step.restart ? " with" : " without") +
                " SA_RESTART";
        break;
    default:
        break;
    }
    if (!step.descriptor.empty()) {
        text += " on " + step.descriptor;
    }
    if (step.is_call()) {
        text += " by " + step.process;
    }
    return text;
}

// A failure reads like "-1 EIO, at once". Data over 60 bytes is cut there, with its full size
// after it.
std::string outcome_text(const Outcome& o) {
    std::string text = std::to_string(o.returns);
    if (!o.error.empty()) {
        text += " " + o.error;
    }
    if (!o.gives.empty()) {
        text += " giving " +
                sim::quote(o.gives.size() > 60 ? o.gives.substr(0, 60) + "..." : o.gives) +
                (o.gives.size() > 60 ? " (" + std::to_string(o.gives.size()) + " bytes)" : "");
    }
    return text + ", " +
           (o.took == Outcome::Took::at_once   ? "at once"
            : o.took == Outcome::Took::timeout ? "after the timeout"
                                               : "longer than the timeout");
}

// A read can give any bytes, while JSON text has to be UTF-8, so gives goes through bytes_json
// here and bytes_in on the way back.
Json outcome_json(const Outcome& o) {
    return {{"returns", o.returns},
            {"errno", o.error},
            {"gives", sim::bytes_json(o.gives)},
            {"took", took_names.at(o.took)}};
}

// The reverse of outcome_json. A missing key or an unknown "took" throws.
Outcome outcome_of(const Json& json) {
    Outcome o;
    o.returns = json.at("returns").get<long long>();
    o.error = json.at("errno").get<std::string>();
    o.gives = sim::bytes_in(json.at("gives"));
    o.took = key_of(took_names, json.at("took").get<std::string>());
    return o;
}

} // namespace runner
