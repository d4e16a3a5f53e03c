/*
 * Kills a running CUSE bench and records what stays behind on the machine. Two processes of this
 * runner take part: kill_bench outside starts the bench, and hold_node inside it opens the node
 * and reports through the file "held" in the shared directory. Once that file is there, kill_bench
 * compares the machine's state with the one it took before the start, opens the node itself, kills
 * the bench, compares again and tries its held descriptor. The record travels as JSON between
 * killed_bench_json and parse_killed_bench, whose keys must agree.
 */
#include "killed_bench.h"

#include "bytes.h"
#include "nodes.h"
#include "process.h"
#include "records.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace runner {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Under emulation a bench takes seconds to start; the rest is quick.
constexpr std::chrono::seconds bench_start{60};
// How long the traces of a killed bench, and then its orphaned processes, get to go away.
constexpr std::chrono::seconds cleanup{10};

// A file the other side reads only whole: written aside, then renamed into place.
void say(const fs::path& file, const std::string& text) {
    // The reader polls for the final name, so it must not appear before the text is complete. Both
    // names lie in one directory, which lets the rename replace the name in one step.
    write_file(file.string() + ".part", text);
    fs::rename(file.string() + ".part", file);
}

// The machine's devices, CUSE devices and mounts, as this process sees them.
std::set<std::string> machine_state() {
    // A directory that cannot be opened adds no entries and is no error. The prefix "mount " keeps
    // the mounts' lines apart from the paths.
    std::set<std::string> state;
    std::error_code ignored;
    for (const char* dir : {"/dev", "/sys/class/cuse"}) {
        for (const auto& entry : fs::directory_iterator(dir, ignored)) {
            state.insert(entry.path().string());
        }
    }
    std::istringstream mounts(read_file("/proc/self/mountinfo"));
    for (std::string line; std::getline(mounts, line);) {
        state.insert("mount " + line);
    }
    return state;
}

// Relies on the sets' sorted order, which set_difference needs. Entries that vanished since
// `before` are not reported.
std::vector<std::string> added(const std::set<std::string>& before,
                               const std::set<std::string>& now) {
    std::vector<std::string> more;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                        std::back_inserter(more));
    return more;
}

// Also reaps the process, so it says true only once: a later call finds no such child and says
// false.
bool ended(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

// The command the bench left behind comes to this runner, its subreaper, to end.
void reap_orphans() {
    // waitpid gives 0 while children still run and a negative value once none are left, which ends
    // the wait. As -1 takes any child, the bench must have been waited for by its pid before this.
    await(cleanup, [] {
        pid_t reaped;
        while ((reaped = waitpid(-1, nullptr, WNOHANG)) > 0) {
        }
        return reaped < 0;
    });
}

// Call it with the system call itself as the argument, so that errno is still that call's.
std::string failure(ssize_t returned) {
    return returned < 0 ? sim::error_name(errno) : "";
}

// The first process of the bench's command, in its namespaces: the bench's one child.
pid_t command_init(pid_t bench) {
    // Each thread of the bench lists its own children, so all threads are searched until one has a
    // child. The result is -1 where none has, and the path built from it then fails to open.
    std::error_code ignored;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(bench) + "/task", ignored)) {
        std::ifstream children(task.path() / "children");
        pid_t child = -1;
        if (children >> child) {
            return child;
        }
    }
    return -1;
}

} // namespace

std::string killed_bench_json(const KilledBench& k) {
    Json json = {{"test_c", k.test_c},    {"node_major", k.node_major}, {"served", k.served},
                 {"left", k.left},        {"held_write", k.held_write}, {"held_read", k.held_read},
                 {"problems", k.problems}};
    return json.dump(1) + "\n";
}

KilledBench parse_killed_bench(const std::string& text) {
    // A missing key and a value of the wrong type both throw from the JSON library, and leave here
    // as the one runtime_error the callers are promised.
    try {
        Json json = Json::parse(text);
        KilledBench k;
        k.test_c = json.at("test_c").get<int>();
        k.node_major = json.at("node_major").get<unsigned>();
        k.served = json.at("served").get<std::vector<std::string>>();
        k.left = json.at("left").get<std::vector<std::string>>();
        k.held_write = json.at("held_write").get<std::string>();
        k.held_read = json.at("held_read").get<std::string>();
        k.problems = json.at("problems").get<std::vector<std::string>>();
        return k;
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(std::string("not a killed bench's record: ") + e.what());
    }
}

KilledBench kill_bench(const std::string& bench, const std::string& runner,
                       const std::string& dir) {
    KilledBench k;
    // The bench's command ends with it, and comes to this process to be waited for.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Taken before the bench starts, or the bench's own entries would count as having been there
    // already.
    std::set<std::string> before = machine_state();
    fs::path log = fs::path(dir) / "bench.log";
    pid_t pid = spawn_logged({bench, "--nodes", "cuse", "--", runner, "hold-node", "--dir", dir},
                             log, true);
    if (pid < 0) {
        k.problems.push_back("cannot start " + bench);
        return k;
    }
    fs::path held = fs::path(dir) / "held";
    // The wait also ends when the bench does, so a bench that fails at once does not cost the
    // whole minute. The second look at the file tells which of the two happened.
    if (!await(bench_start, [&] { return is_there(held) || ended(pid); }) || !is_there(held)) {
        k.problems.push_back("the bench's command held no node; the bench said " +
                             sim::quote(read_file(log.string())));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        reap_orphans();
        return k;
    }
    std::istringstream facts(read_file(held.string()));
    std::string error;
    // The error comes last because it may be empty: "1 0 ENOENT" fills all three, while a line of
    // two numbers leaves the string empty, which means the node was opened.
    facts >> k.test_c >> k.node_major >> error;
    if (!error.empty()) {
        k.problems.push_back("the command cannot open /dev/usbtmc0: " + error);
    }
    k.served = added(before, machine_state());
    // A client of the node from outside the bench, through the command's own /dev.
    std::string node = "/proc/" + std::to_string(command_init(pid)) + "/root" + sim::node_path(0);
    int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        k.problems.push_back("cannot open " + node + ": " + sim::error_name(errno));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // The outcome of the wait is not needed: whatever is still there after it, on time or not, is
    // listed in k.left by the fresh look below.
    await(cleanup, [&] { return added(before, machine_state()).empty(); });
    k.left = added(before, machine_state());
    if (fd >= 0) {
        const std::string query = "*IDN?";
        k.held_write = failure(write(fd, query.data(), query.size()));
        char reply[64];
        k.held_read = failure(read(fd, reply, sizeof reply));
        close(fd);
    }
    reap_orphans();
    return k;
}

// The alarm is set to 60 + 10 = 70 seconds, and SIGALRM's default action ends the process.
void hold_node(const std::string& dir) {
    // Nothing here may outlive the check that started it.
    alarm(static_cast<unsigned>((bench_start + cleanup).count()));
    std::string node = sim::node_path(0);
    // Opened before "held" is written, so the file's presence means that the attempt has been
    // made. A failed open is reported there too, and the process stays all the same.
    int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
    std::string error = fd < 0 ? sim::error_name(errno) : "";
    ProcessOptions test;
    test.argv = {"test", "-c", node};
    test.in = Input::closed;
    int test_c = run_process(test).status;
    struct stat st {};
    unsigned node_major = stat(node.c_str(), &st) == 0 ? major(st.st_rdev) : 0;
    say(fs::path(dir) / "held",
        std::to_string(test_c) + " " + std::to_string(node_major) + " " + error + "\n");
    // Held open until the bench's end ends this process too.
    for (;;) {
        // pause returns after a handled signal, hence the loop.
        pause();
    }
}

} // namespace runner
