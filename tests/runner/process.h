#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace runner {

// Where a child's standard input comes from.
enum class Input {
    pipe,       // a pipe that the runner feeds `input` into, then closes
    late_pipe,  // the same, non-blocking on the child's side and fed only once the child
                // has written to its standard output
    file,       // a regular file holding `input`, read from its start
    closed,     // no descriptor 0 at all
    directory,  // a directory open for reading, which read(2) refuses
    write_only, // a regular file open for writing only, which read(2) refuses
    given,      // `input_fd`, which the caller keeps: several runs may share one input
};

// Where a child's standard output or error goes.
enum class Output {
    captured,    // a pipe the runner reads into the result
    closed,      // no descriptor at all
    broken_pipe, // a pipe whose reader is gone before the child starts
};

// Who a child runs as, where not as the runner: its user, group and
// supplementary groups.
struct Credentials {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

struct ProcessOptions {
    std::vector<std::string> argv;        // argv[0] is looked up in PATH unless it holds a '/'
    std::vector<std::string> environment; // NAME=VALUE entries set on top of the runner's own
    std::string input;
    Input in = Input::pipe;
    Output out = Output::captured;
    Output err = Output::captured;
    int input_fd = -1; // with Input::given
    std::chrono::milliseconds timeout{30000};
    // Called once with the child's process id when its first standard output arrives,
    // while the child goes on: a prompt is out, and the child waits for its input.
    std::function<void(int pid)> on_first_output;
    std::optional<Credentials> credentials;
};

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1;        // the exit status, or 128 + the signal that ended it
    bool timed_out = false; // the watchdog killed the child's whole process group
};

// Runs a program in a process group of its own to its end, or until the timeout,
// when the whole group is killed.
ProcessResult run_process(const ProcessOptions& process);

// A new close-on-exec descriptor for an input of kind file, directory or write_only
// (`bytes` being a file's). Throws std::runtime_error when it cannot be made.
int input_descriptor(Input kind, const std::string& bytes);

// The whole file, or an empty string when it cannot be read.
std::string read_file(const std::string& path);
// The file made anew with the bytes; throws std::runtime_error where it cannot be.
void write_file(const std::string& path, const std::string& bytes);

// Starts a program in the background: its standard input /dev/null, its standard
// error appended to `log`, and its standard output there too where
// `output_to_log`, otherwise /dev/null. -1 when it cannot start.
pid_t spawn_logged(const std::vector<std::string>& argv, const std::string& log,
                   bool output_to_log);

// Waits until `holds` says so, looking every fiftieth of a second (what is awaited
// is mostly there within a tenth, and every wait adds up over the cases), at most
// `bound`: whether it came to hold.
template <typename Condition> bool await(std::chrono::milliseconds bound, Condition holds) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Whether something is at the path; a path that cannot be looked at is not.
bool is_there(const std::string& path);

} // namespace runner
