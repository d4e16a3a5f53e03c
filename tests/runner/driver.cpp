#include "driver.h"

#include "instrument.h"
#include "instrument_arguments.h"
#include "nodes.h"
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace runner {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path gadgets = "/sys/kernel/config/usb_gadget";

std::string numbered(const std::string& stem, int index) {
    return stem + std::to_string(index);
}

// Plugged in alone on usbtmc1's side, an instrument would get the lowest free
// number: while it is plugged in, a stock generator holds usbtmc0.
const std::vector<std::string> placeholder = {"--model", sim::generator_model};

} // namespace

DriverTransport::DriverTransport(
    const std::array<sim::InstrumentConfig, sim::instrument_count>& instruments,
    DriverSettings settings)
    : instruments_(instruments), settings_(std::move(settings)) {
    std::vector<int> indices;
    for (int index = 0; index < sim::instrument_count; ++index) {
        if (instruments_[static_cast<std::size_t>(index)].present()) {
            indices.push_back(index);
        }
    }
    plug(indices);
}

DriverTransport::~DriverTransport() {
    unplug({0, 1});
}

void DriverTransport::act(const scenario::Action& action) {
    if (action.kind == scenario::Action::Kind::unplug) {
        unplug({action.instrument});
    } else {
        plug({action.instrument});
    }
}

// Every instrument given starts before the first is bound, so that both start
// while the kernel takes on the first; they are bound in order, for their numbers.
void DriverTransport::plug(const std::vector<int>& indices) {
    bool holds_usbtmc0 = indices.size() == 1 && indices[0] == 1 && gadgets_[0] < 0;
    if (holds_usbtmc0) {
        start(0, placeholder, "");
    }
    for (int index : indices) {
        int plug = ++plugs_[static_cast<std::size_t>(index)];
        start(index, case_options(index), transcript(index, plug));
    }
    if (holds_usbtmc0) {
        bind(0);
    }
    for (int index : indices) {
        bind(index);
    }
    if (holds_usbtmc0) {
        unplug({0});
    }
}

std::vector<std::string> DriverTransport::case_options(int index) {
    fs::path file = settings_.work / (numbered("instrument", index) + ".yaml");
    return instrument_arguments(instruments_[static_cast<std::size_t>(index)], "", file.string());
}

void DriverTransport::start(int index, const std::vector<std::string>& options,
                            const std::string& transcript) {
    std::vector<std::string> argv{settings_.gadget, "--functionfs",
                                  "/ffs/" + std::to_string(index)};
    if (!transcript.empty()) {
        argv.insert(argv.end(), {"--transcript", transcript});
    }
    argv.insert(argv.end(), options.begin(), options.end());
    pid_t pid = spawn_logged(argv, gadget_log(index), false);
    if (pid < 0) {
        problem("cannot start " + settings_.gadget);
    }
    gadgets_[static_cast<std::size_t>(index)] = pid;
}

// The kernel makes the node at once; udev takes it on meanwhile. FunctionFS makes
// the endpoint files (the interrupt endpoint's, ep3, last) a moment before it
// takes the function as ready: a bind in between fails with ENODEV, and is tried
// again.
void DriverTransport::bind(int index) {
    if (gadgets_[static_cast<std::size_t>(index)] < 0) {
        return;
    }
    fs::path endpoint = "/ffs/" + std::to_string(index) + "/ep3";
    if (!await(30s, [&] { return is_there(endpoint); })) {
        problem("instrument " + std::to_string(index) + " did not start");
        return;
    }
    if (!await(10s, [&] {
            std::ofstream udc(gadgets / numbered("g", index) / "UDC");
            udc << "dummy_udc." << index << "\n";
            return static_cast<bool>(udc.flush());
        })) {
        problem("cannot bind gadget " + std::to_string(index));
    }
    settled_ = false;
    tags_[static_cast<std::size_t>(index)].reset();
    if (!await(30s, [&] {
            std::error_code error;
            return fs::is_character_file(sim::node_path(index), error);
        })) {
        problem(sim::node_name(index) + " did not appear");
    }
}

// The instruments take the unbinding as the end of their work: all are unbound
// before any is waited for. udev's handling of the removal is waited for before
// the next node's facts.
void DriverTransport::unplug(const std::vector<int>& indices) {
    std::vector<int> unbound;
    for (int index : indices) {
        if (gadgets_[static_cast<std::size_t>(index)] < 0) {
            continue;
        }
        std::ofstream(gadgets / numbered("g", index) / "UDC") << "\n";
        unbound.push_back(index);
    }
    for (int index : unbound) {
        tags_[static_cast<std::size_t>(index)].reset();
        if (!await(10s, [&] { return !is_there(sim::node_path(index)); })) {
            problem(sim::node_name(index) + " stayed after its unplug");
        }
        end_gadget(index);
    }
}

void DriverTransport::end_gadget(int index) {
    pid_t& pid = gadgets_[static_cast<std::size_t>(index)];
    int status = 0;
    if (!await(10s, [&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        problem("instrument " + std::to_string(index) + " did not end");
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        problem("instrument " + std::to_string(index) + " ended with status " +
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
    }
    pid = -1;
}

// What udev made of the node once it is done with every event so far: its group
// and mode change under udev's hands until then. devtmpfs makes a node a moment
// before the kernel sends its event, so an empty queue alone does not say udev has
// seen it: udev is waited for until it has taken on each node there is.
NodeFacts DriverTransport::facts(int index, const std::string& when) {
    if (!settled_) {
        settled_ = true;
        std::vector<std::string> words{"wait", "--settle", "--timeout=30"};
        for (int i = 0; i < sim::instrument_count; ++i) {
            if (is_there(sim::node_path(i))) {
                words.push_back(sim::node_path(i));
            }
        }
        udevadm(words.size() > 3 ? words : std::vector<std::string>{"settle", "--timeout=30"});
    }
    NodeFacts facts = stat_facts(sim::node_path(index), when);
    if (facts.exists) {
        if (!tags_[static_cast<std::size_t>(index)]) {
            learn_tags();
        }
        facts.tags = tags_[static_cast<std::size_t>(index)].value_or("");
    }
    return facts;
}

// udev's tags of the nodes there, from one udevadm (each process costs much under
// emulation); they hold until the next plug. udevadm lists each device's properties
// in turn, its DEVNAME before its TAGS.
void DriverTransport::learn_tags() {
    std::vector<std::string> words{"info", "--query=property"};
    for (std::size_t index = 0; index < sim::instrument_count; ++index) {
        if (gadgets_[index] >= 0 && is_there(sim::node_path(static_cast<int>(index)))) {
            words.push_back(sim::node_path(static_cast<int>(index)));
            tags_[index] = "";
        }
    }
    std::istringstream lines(udevadm(words));
    std::size_t device = 0;
    for (std::string line; std::getline(lines, line);) {
        for (std::size_t index = 0; index < sim::instrument_count; ++index) {
            if (line == "DEVNAME=" + sim::node_path(static_cast<int>(index))) {
                device = index;
            }
        }
        if (line.rfind("TAGS=", 0) == 0) {
            tags_[device] = line.substr(5);
        }
    }
}

std::string DriverTransport::transcript(int index, int plug) const {
    if (!settings_.transcripts) {
        return "";
    }
    return settings_.work / (sim::node_name(index) + "." + std::to_string(plug) + ".transcript");
}

fs::path DriverTransport::gadget_log(int index) const {
    return settings_.work / (numbered("gadget", index) + ".log");
}

// What udevadm prints; anything on its standard error or a failure is a problem.
std::string DriverTransport::udevadm(const std::vector<std::string>& words) {
    ProcessOptions process;
    process.argv = {"/usr/bin/udevadm"};
    process.argv.insert(process.argv.end(), words.begin(), words.end());
    process.in = Input::closed;
    process.timeout = 60s;
    ProcessResult ended = run_process(process);
    if (ended.status != 0 || !ended.err.empty()) {
        problem("udevadm " + words[0] + " ended with status " + std::to_string(ended.status) +
                ": " + ended.err);
    }
    return ended.out;
}

void DriverTransport::problem(const std::string& what) {
    problems_.push_back(what);
}

void DriverTransport::finish(Result& result) {
    unplug({0, 1});
    for (int index = 0; index < sim::instrument_count; ++index) {
        std::string& records = result.transcripts[static_cast<std::size_t>(index)];
        for (int plug = 1; settings_.transcripts && plug <= plugs_[static_cast<std::size_t>(index)];
             ++plug) {
            records += read_file(transcript(index, plug));
        }
        // Each instrument's records end with its unplugging: its node is gone then.
        if (plugs_[static_cast<std::size_t>(index)] > 0) {
            result.nodes[static_cast<std::size_t>(index)].push_back(facts(index, "after the case"));
        }
        // The instruments have nothing to say when all went well.
        std::string log = read_file(gadget_log(index));
        if (!log.empty()) {
            problem("instrument " + std::to_string(index) + " said: " + log);
        }
    }
    result.problems.insert(result.problems.end(), problems_.begin(), problems_.end());
    problems_.clear();
    result.transport = scenario::Transport::driver;
}

const char* driver_user(scenario::User user) {
    return user == scenario::User::outsider ? "outsider" : "operator";
}

Credentials credentials_of(const std::string& name) {
    const passwd* entry = getpwnam(name.c_str());
    if (!entry) {
        throw std::runtime_error("no user " + name);
    }
    Credentials credentials{entry->pw_uid, entry->pw_gid, {}};
    int count = 0;
    getgrouplist(name.c_str(), entry->pw_gid, nullptr, &count);
    credentials.groups.resize(static_cast<std::size_t>(count));
    getgrouplist(name.c_str(), entry->pw_gid, credentials.groups.data(), &count);
    credentials.groups.resize(static_cast<std::size_t>(count));
    return credentials;
}

Result run_on_driver(const scenario::Scenario& c, const DriverSettings& settings,
                     ExecuteSettings execute_settings) {
    execute_settings.user = credentials_of(driver_user(c.user));
    DriverTransport transport(c.instruments, settings);
    Result result = execute(c, transport, execute_settings);
    transport.finish(result);
    return result;
}

} // namespace runner
