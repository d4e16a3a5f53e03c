// setwave-bench: runs a command with simulated instruments at /dev/usbtmc0 and
// /dev/usbtmc1, in mount and process namespaces of its own, and returns its exit
// status.
#include "bench.h"
#include "instrument_options.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Exit statuses of the bench itself, apart from the command's own.
constexpr int bench_failed = 125;
// Shells report a command they cannot find with 127 too, so scripts can treat this status the way
// they already do.
constexpr int command_not_run = 127;

// What parse makes of the command line. The bench part goes to sim::Bench; the rest is used in
// this file.
struct Options {
    sim::BenchConfig bench;
    // Indexed by instrument number; an empty path means that no transcript is written for that
    // instrument.
    std::array<std::string, sim::instrument_count> transcripts;
    bool summary = false;
    // The command and its arguments. It has at least one element once parse has returned, so
    // exec_command can rely on argv[0].
    std::vector<std::string> command;
};

// Stems of the options that exist once per instrument: the digit of the instrument follows, as in
// reply0 and reply1. Both takes_value and apply_instrument_option walk this list, so a stem added
// here is accepted and passed on.
const char* const instrument_option_names[] = {"identity", "identity-file", "reply", "fault"};

std::string usage() {
    return "Usage: setwave-bench [OPTION]... [--] [COMMAND [ARGUMENT]...]\n"
           "Runs COMMAND (by default $SHELL, or /bin/sh) where /dev/usbtmc0 and /dev/usbtmc1\n"
           "are simulated instruments that behave like the usbtmc driver with an instrument\n"
           "behind it, and exits with its status. Nothing outside the command changes: it\n"
           "runs in mount and process namespaces of its own, its /dev holds only the usual\n"
           "nodes and the instruments, and whatever it left running ends with it.\n"
           "\n"
           "By default usbtmc0 is a waveform generator (model AKIP-3409-4) and usbtmc1 an\n"
           "oscilloscope (model AKIP-4131/1). Each write(2) is one message; a query queues\n"
           "its reply; a read with no reply pending fails with ETIMEDOUT after the timeout.\n"
           "A write(2) of up to " +
           std::to_string(sim::largest_message) +
           " bytes always arrives as one message; a larger\n"
           "one may arrive in pieces, each a message of its own.\n"
           "\n"
           "Options:\n"
           "  --swap                the oscilloscope on usbtmc0 and the generator on usbtmc1\n"
           "  --timeout MS          read and write timeout in milliseconds (default 5000)\n"
           "  --transcriptN FILE    write the transcript of usbtmcN (N is 0 or 1) to FILE\n"
           "                        when the command has ended: every open, close(2),\n"
           "                        message and failed write, one a line, messages quoted\n"
           "                        with C escapes\n"
           "  --summary             when the command has ended, show on standard error the\n"
           "                        waveform each instrument was set to\n"
           "  -h, --help            show this help and exit\n"
           "\n"
           "Options for the instrument on usbtmcN (N is 0 or 1):\n" +
           sim::instrument_options_help("--", "N", sim::fuse_transport) +
           "\n"
           "Exit status: the command's; 128+N if signal N ended it; 125 if the bench\n"
           "could not start; 127 if the command could not be run.\n"
           "\n"
           "It mounts file systems: run it as root, or as an ordinary user inside a user\n"
           "namespace (unshare -r setwave-bench ...) where /dev/fuse is usable.\n";
}

// Ends the bench itself with 125. Only the bench process calls this; the processes started for the
// command leave through _exit instead.
[[noreturn]] void fail(const std::string& message) {
    std::cerr << "setwave-bench: " << message << "\n";
    std::exit(bench_failed);
}

[[noreturn]] void fail_usage(const std::string& message) {
    std::cerr << "setwave-bench: " << message << "\nTry 'setwave-bench --help'.\n";
    std::exit(bench_failed);
}

// The instrument index that an option name ends in, or -1.
int option_index(const std::string& name, const std::string& stem) {
    // The length test demands exactly one character after the stem, which keeps stems that begin
    // alike apart: "identity-file0" does not match the stem "identity". For example, "reply1" with
    // the stem "reply" gives 1, while "reply2" and "reply" give -1.
    if (name.size() != stem.size() + 1 || name.compare(0, stem.size(), stem) != 0) {
        return -1;
    }
    char last = name.back();
    return last == '0' || last == '1' ? last - '0' : -1;
}

// Takes the name without its leading dashes. parse uses it both to recognise an option and to know
// that the next argument belongs to it.
bool takes_value(const std::string& name) {
    if (name == "timeout" || option_index(name, "transcript") >= 0) {
        return true;
    }
    for (const char* stem : instrument_option_names) {
        if (option_index(name, stem) >= 0) {
            return true;
        }
    }
    return false;
}

// A name matches at most one stem, so the loop applies the value once. An empty string from
// sim::apply_instrument_option means success; other text is the message for the user.
void apply_instrument_option(Options& options, const std::string& name, const std::string& value) {
    for (const char* stem : instrument_option_names) {
        if (int index = option_index(name, stem); index >= 0) {
            std::string error = sim::apply_instrument_option(
                options.bench.instruments[static_cast<std::size_t>(index)], stem, value);
            if (!error.empty()) {
                fail_usage(error);
            }
        }
    }
}

std::chrono::milliseconds parse_timeout(const std::string& text) {
    // Nine digits at most keep the value within 999999999, which fits even a 32-bit long, so
    // std::stol cannot throw. A sign, a space or a unit is refused as a non-digit, and 0 is
    // accepted.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        fail_usage("--timeout takes a whole number of milliseconds: " + text);
    }
    return std::chrono::milliseconds(std::stol(text));
}

// The stock identities, before any option changes them.
void set_identities(Options& options, bool swap) {
    std::string first = swap ? "AKIP-4131/1" : "AKIP-3409-4";
    std::string second = swap ? "AKIP-3409-4" : "AKIP-4131/1";
    options.bench.instruments[0].identity = sim::default_identity(first);
    options.bench.instruments[1].identity = sim::default_identity(second);
}

// Expects a name that takes_value has accepted: the last branch would pass over an unknown name in
// silence.
void apply_option(Options& options, const std::string& name, const std::string& value) {
    if (name == "timeout") {
        options.bench.timeout = parse_timeout(value);
    } else if (int index = option_index(name, "transcript"); index >= 0) {
        options.transcripts[static_cast<std::size_t>(index)] = value;
    } else {
        apply_instrument_option(options, name, value);
    }
}

// Works in two passes. The first reads the options and only collects those with values; the second
// applies them in the order given, after the identities are set. So --swap works wherever it
// stands among the options, and of two --timeout options the later one wins.
Options parse(int argc, char** argv) {
    Options options;
    std::vector<std::pair<std::string, std::string>> settings;
    bool swap = false;
    int i = 1;
    // The first argument without a dash ends the options, so in "--swap ls -l" the -l stays with
    // ls.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "-h" || arg == "--help") {
            std::cout << usage();
            std::exit(0);
        }
        if (arg == "--swap" || arg == "--summary") {
            (arg == "--swap" ? swap : options.summary) = true;
            continue;
        }
        std::size_t equals = arg.find('=');
        // Without an equals sign the position is npos, and substr returns the whole argument.
        std::string name = arg.substr(0, equals);
        // The test for the two dashes has to come first: for a lone "-" it ends the condition
        // before substr(2), which would throw on so short a string. "--swap=1" is refused here
        // too, since swap takes no value.
        if (name.compare(0, 2, "--") != 0 || !takes_value(name.substr(2))) {
            fail_usage("unknown option: " + name);
        }
        if (equals != std::string::npos) {
            settings.emplace_back(name.substr(2), arg.substr(equals + 1));
        } else if (i + 1 < argc) {
            // The next argument is taken as the value even if it starts with a dash, and the
            // increment keeps the loop from reading it as an option.
            settings.emplace_back(name.substr(2), argv[++i]);
        } else {
            fail_usage("option " + name + " needs a value");
        }
    }
    set_identities(options, swap);
    for (const auto& [name, value] : settings) {
        apply_option(options, name, value);
    }
    for (; i < argc; ++i) {
        options.command.emplace_back(argv[i]);
    }
    if (options.command.empty()) {
        // An empty SHELL counts as unset.
        const char* shell = std::getenv("SHELL");
        options.command.emplace_back(shell && *shell ? shell : "/bin/sh");
    }
    return options;
}

// A standard stream the bench was started without stays closed for the command;
// meanwhile /dev/null holds its number, so that no file the bench opens takes it.
std::array<bool, 3> hold_closed_streams() {
    std::array<bool, 3> closed{};
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) {
            closed[static_cast<std::size_t>(fd)] = true;
            // open returns the lowest free number. Going upwards from 0, every lower number is
            // already taken, so the result must be fd itself. O_CLOEXEC is left out, and
            // exec_command closes these placeholders by hand.
            if (open("/dev/null", O_RDWR) != fd) {
                fail("cannot hold standard stream " + std::to_string(fd));
            }
        }
    }
    return closed;
}

// Only a probe, to give a helpful message before any namespace or process exists; the descriptor
// is closed again at once.
void check_fuse_device() {
    int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return;
    }
    if (errno == ENOENT) {
        fail("there is no /dev/fuse: load the fuse module (modprobe fuse)");
    }
    fail(std::string("cannot open /dev/fuse: ") + std::strerror(errno) +
         "\nThe bench serves its instruments through FUSE: run it as root, or as a user "
         "who may read and write /dev/fuse (most desktops make it 0666) inside a user "
         "namespace: unshare -r setwave-bench ...");
}

// Must come before start_init: the clone there asks for no mount namespace, so the command shares
// this one and sees what is mounted in it later.
void enter_mount_namespace() {
    if (unshare(CLONE_NEWNS) != 0) {
        fail(std::string("cannot make a mount namespace of its own: ") + std::strerror(errno) +
             "\nRun it as root, or as an ordinary user in a user namespace: unshare -r "
             "setwave-bench ...");
    }
    // Nothing mounted from here on may reach the machine's own mount table.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fail(std::string("cannot make the mount namespace private: ") + std::strerror(errno));
    }
}

// What the child needs to run the command. The pointers in argv refer to the strings in
// Options::command, which must stay unchanged while this is in use.
struct Launch {
    std::vector<char*> argv;
    std::array<bool, 3> closed;
};

[[noreturn]] void exec_command(const Launch& launch) {
    // An ignored signal stays ignored across exec, so without these two calls a bench started with
    // them ignored would pass that on to the command.
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    for (int fd = 0; fd < 3; ++fd) {
        // Gives up the /dev/null placeholder, so that the command finds the stream closed, as the
        // bench did.
        if (launch.closed[static_cast<std::size_t>(fd)]) {
            close(fd);
        }
    }
    // Returns only on failure. The lines after it report the error with plain write calls; if
    // standard error is closed they fail, and the status alone tells.
    execvp(launch.argv[0], launch.argv.data());
    const char* parts[] = {"setwave-bench: cannot run ", launch.argv[0], ": ", std::strerror(errno),
                           "\n"};
    for (const char* part : parts) {
        [[maybe_unused]] ssize_t written = write(STDERR_FILENO, part, std::strlen(part));
    }
    _exit(command_not_run);
}

// The first process of the command's own process namespace. It waits until the
// bench is serving, then runs the command beneath it rather than as it: the first
// process of a namespace ignores the signals it has no handler for, so a broken
// pipe would not end the command. When it ends, whatever the command left
// running ends with it.
[[noreturn]] void run_init(const Launch& launch, int go) {
    // Neither may outlive the bench that serves their instruments.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    char ready = 0;
    // One byte means that the instruments are served. If the bench exits or closes the pipe
    // without writing, read returns 0 and the command is never started.
    if (read(go, &ready, 1) != 1) {
        // _exit, not exit: this process is a copy of the bench and must not run its exit handlers
        // or flush its copied buffers.
        _exit(bench_failed);
    }
    close(go);
    pid_t command = fork();
    if (command == 0) {
        // The setting is not inherited through fork, so the command needs its own; here the parent
        // is the init process, not the bench.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        exec_command(launch);
    }
    int status = 0;
    if (command < 0 || waitpid(command, &status, 0) < 0) {
        _exit(bench_failed);
    }
    // Folds both kinds of ending into one exit status: exit 3 stays 3, and death by SIGKILL (9)
    // becomes 128 + 9 = 137.
    _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
}

// The command's process starts before the bench's threads do: a process with
// threads cannot move itself into a new process namespace, and the child of a
// threaded process may find a lock held that no thread of its own will release.
struct Init {
    pid_t pid;
    int go; // written once the bench serves; closed unwritten if it cannot
};

// Returns in the bench only; the child goes into run_init and never comes back. The caller owns
// the returned descriptor and must write to it or close it, or the child waits on.
Init start_init(const Options& options, const std::array<bool, 3>& closed) {
    Launch launch{{}, closed};
    for (const std::string& arg : options.command) {
        launch.argv.push_back(const_cast<char*>(arg.c_str()));
    }
    // execvp finds the end of the arguments by this null pointer.
    launch.argv.push_back(nullptr);
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) {
        fail(std::string("cannot start the command: ") + std::strerror(errno));
    }
    // Like fork, with the child first in a new process namespace.
    long pid = syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (pid < 0) {
        fail(std::string("cannot start the command: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // While the child held a write end of its own, its read could never see the end of the
        // pipe, and it would wait forever for a bench that had failed.
        close(go[1]);
        run_init(launch, go[0]);
    }
    close(go[0]);
    return {static_cast<pid_t>(pid), go[1]};
}

int wait_for(const Init& init) {
    // As with system(3), a terminal's interrupt is the command's to handle.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    int status = 0;
    // A signal handled meanwhile can interrupt the wait without the child having ended, so it is
    // taken up again.
    while (waitpid(init.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A command killed by a signal arrives here as a normal exit of 128+N, from run_init. Only the
    // death of the init process itself gives 125.
    return WIFEXITED(status) ? WEXITSTATUS(status) : bench_failed;
}

// Called after the command has ended and the bench has stopped. A transcript that cannot be
// written ends the bench with 125 in place of the command's status.
void write_results(sim::Bench& bench, const Options& options) {
    for (int i = 0; i < sim::instrument_count; ++i) {
        const std::string& path = options.transcripts[static_cast<std::size_t>(i)];
        if (!path.empty()) {
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file << bench.instrument(i).transcript();
            // A file that could not be opened is caught here as well: the stream is already in a
            // failed state, and flush leaves it so.
            if (!file.flush()) {
                fail("cannot write the transcript to " + path);
            }
        }
        if (options.summary && bench.instrument(i).present()) {
            std::string waveform = bench.instrument(i).waveform();
            std::cerr << "setwave-bench: usbtmc" << i << " "
                      << (waveform.empty() ? "has no waveform set" : "waveform: " + waveform)
                      << "\n";
        }
    }
}

} // namespace

// The order matters. Options come first, so --help needs no privileges; the closed streams are
// held before anything else is opened; the mount namespace precedes the child that shares it; and
// the child is started before the bench.
int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    std::array<bool, 3> closed = hold_closed_streams();
    check_fuse_device();
    enter_mount_namespace();
    Init init = start_init(options, closed);
    sim::Bench bench(options.bench);
    if (std::string error = bench.start(); !error.empty()) {
        // Exiting closes the pipe unwritten, which makes the waiting child leave without running
        // the command.
        fail(error);
    }
    // Releases the child from its read in run_init; the value of the byte does not matter, only
    // that one arrives.
    if (write(init.go, "g", 1) != 1) {
        fail(std::string("cannot start the command: ") + std::strerror(errno));
    }
    close(init.go);
    int status = wait_for(init);
    bench.stop();
    write_results(bench, options);
    return status;
}
