// setwave-bench: runs a command with simulated instruments at /dev/usbtmc0 and
// /dev/usbtmc1, in mount and process namespaces of the command's own, and returns
// its exit status.
#include "bench.h"
#include "bench_exit.h"
#include "bench_options.h"
#include "command.h"
#include "cuse_device.h"
#include "results.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A standard stream the bench was started without stays closed for the command;
// meanwhile /dev/null holds its number, so that no file the bench opens takes it.
std::array<bool, 3> hold_closed_streams() {
    std::array<bool, 3> closed{};
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) {
            closed[static_cast<std::size_t>(fd)] = true;
            if (open("/dev/null", O_RDWR) != fd) {
                sim::fail("cannot hold standard stream " + std::to_string(fd));
            }
        }
    }
    return closed;
}

// Whether FUSE is built in or its module loaded, whatever this /dev holds.
bool kernel_has_fuse() {
    std::ifstream filesystems("/proc/filesystems");
    std::stringstream listed;
    listed << filesystems.rdbuf();
    return listed.str().find("\tfuse\n") != std::string::npos;
}

// The connection the instruments' file system is served through.
int open_fuse_device() {
    int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        return fd;
    }
    int error = errno;
    if (error == ENOENT) {
        sim::fail(kernel_has_fuse()
                      ? "there is no /dev/fuse, though the kernel has FUSE: this "
                        "/dev lacks the node (mknod /dev/fuse c 10 229 makes it)"
                      : "there is no /dev/fuse: load the fuse module (modprobe fuse)");
    }
    sim::fail(std::string("cannot open /dev/fuse: ") + std::strerror(error) +
              "\nThe bench serves its instruments through FUSE: run it as root, or as a user "
              "who may read and write /dev/fuse (most desktops make it 0666) inside a user "
              "namespace: unshare -r setwave-bench ...");
}

// The bench finds its descriptors, its user namespace's groups and the kernel's
// file systems there, and the command gets a /proc of its own on it.
void check_proc() {
    struct statfs proc {};
    if (statfs("/proc", &proc) != 0 || proc.f_type != PROC_SUPER_MAGIC) {
        sim::fail("/proc is missing: the bench needs the proc file system mounted there "
                  "(mount -t proc proc /proc)");
    }
}

// What the nodes are to be: files, or cuse where it was asked for and the machine
// allows it.
sim::Nodes choose_nodes(sim::Nodes asked) {
    if (asked == sim::Nodes::files) {
        return asked;
    }
    std::string unavailable = sim::cuse_unavailable();
    if (unavailable.empty()) {
        return sim::Nodes::cuse;
    }
    if (asked == sim::Nodes::cuse) {
        sim::fail("cannot make the nodes character devices: " + unavailable);
    }
    return sim::Nodes::files;
}

// One failure stops none of the others: what went wrong, one each.
std::vector<std::string> write_results(sim::Bench& bench, const sim::TranscriptFiles& transcripts,
                                       bool with_summary) {
    std::vector<std::string> problems = transcripts.write(bench);
    if (with_summary) {
        if (std::string error = sim::write_all(STDERR_FILENO, sim::summary(bench));
            !error.empty()) {
            problems.push_back("cannot write the summary: " + error);
        }
    }
    return problems;
}

} // namespace

int main(int argc, char** argv) {
    // What a pipe's gone reader cannot take fails as what a full disk cannot:
    // reported, and the rest still written.
    signal(SIGPIPE, SIG_IGN);
    sim::BenchOptions options = sim::parse_bench_options(argc, argv);
    std::array<bool, 3> closed = hold_closed_streams();
    sim::TranscriptFiles transcripts(options.transcripts);
    check_proc();
    options.bench.nodes = choose_nodes(options.bench.nodes);
    int fuse_fd = options.bench.nodes == sim::Nodes::files ? open_fuse_device() : -1;
    sim::hold_passed_signals();
    sim::Bench bench(options.bench);
    if (std::string error = bench.prepare(fuse_fd); !error.empty()) {
        sim::fail(error);
    }
    // The command's process starts before the bench's threads do.
    sim::Command command = sim::start_command(options.command, closed, bench.plan());
    if (std::string error = bench.start(command); !error.empty()) {
        sim::fail(error);
    }
    int status = sim::run_command(command);
    bench.stop();
    std::vector<std::string> problems = write_results(bench, transcripts, options.summary);
    for (const std::string& problem : problems) {
        sim::report(problem);
    }
    return problems.empty() ? status : sim::bench_failed;
}
