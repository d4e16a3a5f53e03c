#include "bench.h"
#include "bench_exit.h"
#include "fuse_files.h"
#include "node_calls.h"

#include <fuse_lowlevel.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace sim {

namespace {

// Whether the group number stands for a group in this process's user namespace.
bool group_maps(gid_t group) {
    std::ifstream map("/proc/self/gid_map");
    for (unsigned long long inside, outside, count; map >> inside >> outside >> count;) {
        if (group >= inside && group - inside < count) {
            return true;
        }
    }
    return false;
}

// The udev rule's group where the machine has it and it maps here; otherwise the
// bench's own, as udev leaves a node whose rule names an unknown group.
gid_t group_of_nodes() {
    const group* plugdev = getgrnam(node_group_name);
    return plugdev != nullptr && group_maps(plugdev->gr_gid) ? plugdev->gr_gid : getgid();
}

} // namespace

Bench::Bench(BenchConfig config)
    : timeout_(config.timeout), node_group_(group_of_nodes()), nodes_(config.nodes) {
    clock_gettime(CLOCK_REALTIME, &started_);
    for (int i = 0; i < instrument_count; ++i) {
        instruments_[i] =
            std::make_unique<Instrument>(std::move(config.instruments[i]), config.transcribed[i]);
        pipes_[i] = std::make_unique<ReplyPipe>();
        devices_[i] = std::make_unique<DriverDevice>(Capabilities{});
    }
}

Bench::~Bench() {
    stop();
}

std::string Bench::prepare(int fuse_fd) {
    machine_dev_fd_ = ::open("/dev", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (machine_dev_fd_ < 0) {
        return with_errno("cannot open /dev");
    }
    if (fuse_fd < 0) {
        return "";
    }
    // Made before the nodes are mounted: it opens /dev/null, which would wait for
    // the session's own answer there.
    fuse_fd_ = fuse_fd;
    const fuse_lowlevel_ops& ops = fuse_file_operations();
    const char* argv[] = {"setwave-bench"};
    fuse_args args = FUSE_ARGS_INIT(1, const_cast<char**>(argv));
    session_ = fuse_session_new(&args, &ops, sizeof ops, this);
    fuse_opt_free_args(&args);
    std::string mounted_fd = "/dev/fd/" + std::to_string(fuse_fd);
    if (session_ == nullptr || fuse_session_mount(session_, mounted_fd.c_str()) != 0) {
        ::close(fuse_fd);
        fuse_fd_ = -1;
        return "cannot start the instruments' file system";
    }
    return "";
}

DevPlan Bench::plan() const {
    DevPlan plan{nodes_, fuse_fd_, node_group_, {}};
    for (int i = 0; i < instrument_count; ++i) {
        plan.present[i] = instruments_[i]->present();
    }
    return plan;
}

std::string Bench::start() {
    int fuse_fd = -1;
    if (nodes_ == Nodes::files && (fuse_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC)) < 0) {
        return with_errno("cannot open /dev/fuse");
    }
    PrivateDev dev{prepare(fuse_fd), 0, {}};
    if (dev.error.empty()) {
        dev = make_private_dev(plan(), [this](NodeNumbers& numbers) { return serve(numbers); });
    }
    mounts_on_dev_ = dev.mounts_on_dev;
    held_terminals_ = std::move(dev.held_terminals);
    private_dev_fd_ = ::open("/dev", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dev.error.empty() && private_dev_fd_ < 0) {
        dev.error = with_errno("cannot open the private /dev");
    }
    if (!dev.error.empty()) {
        stop();
    }
    return dev.error;
}

std::string Bench::start(Command& command) {
    std::string error = await_serving(command);
    NodeNumbers numbers{};
    if (error.empty()) {
        error = serve(numbers);
    }
    if (error.empty()) {
        error = send_served(command, numbers);
    }
    if (error.empty()) {
        error = await_dev(command);
    }
    // The nodes are unplugged there, from outside the command's mount namespace.
    std::string dev = "/proc/" + std::to_string(command.init) + "/root/dev";
    if (error.empty() &&
        (private_dev_fd_ = ::open(dev.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0) {
        error = with_errno("cannot open the command's /dev");
    }
    if (!error.empty()) {
        abandon_command(command);
        stop();
    }
    return error;
}

std::string Bench::serve(NodeNumbers& numbers) {
    return nodes_ == Nodes::cuse ? start_cuse_devices(numbers) : start_loop();
}

std::string Bench::start_loop() {
    // One thread takes every request, and answers at once those that need not
    // wait, which is what a plain query is: a spare thread would cost a switch
    // for each request. The calls that wait go to the workers.
    loop_ = std::thread([this] { fuse_session_loop(session_); });
    return "";
}

std::string Bench::start_cuse_devices(NodeNumbers& numbers) {
    for (int i = 0; i < instrument_count; ++i) {
        if (instruments_[i]->present()) {
            cuse_devices_[i] = std::make_unique<CuseDevice>(*this, i);
            if (std::string error = cuse_devices_[i]->start(machine_dev_fd_); !error.empty()) {
                return error;
            }
            numbers[i] = cuse_devices_[i]->number();
        }
    }
    return "";
}

// Where the node is mounted in this namespace the mount goes first; in the
// command's, taking its file away takes its mount with it.
void Bench::disconnect(int index) {
    std::string node = "/proc/self/fd/" + std::to_string(private_dev_fd_) + "/" + node_name(index);
    umount2(node.c_str(), MNT_DETACH);
    unlinkat(private_dev_fd_, node_name(index).c_str(), 0);
    poll_waiters_[index].wake_all();
}

void Bench::stop() {
    ending_ = true;
    if (session_ != nullptr) {
        fuse_session_exit(session_);
    }
    // Dropping the last mount of the instruments' file system ends the connection,
    // and with it the loop; the command's namespace drops it when its first
    // process ends.
    for (; mounts_on_dev_ > 0; --mounts_on_dev_) {
        umount2("/dev", MNT_DETACH);
    }
    if (loop_.joinable()) {
        loop_.join();
    }
    for (std::unique_ptr<CuseDevice>& device : cuse_devices_) {
        if (device) {
            device->stop();
        }
    }
    // The calls still being served answer through their session: it ends after them.
    workers_.join();
    if (session_ != nullptr) {
        fuse_session_destroy(session_);
        session_ = nullptr;
    }
    for (std::unique_ptr<CuseDevice>& device : cuse_devices_) {
        if (device) {
            device->end();
        }
    }
    forget_open_nodes(*this);
    for (int fd : held_terminals_) {
        ::close(fd);
    }
    held_terminals_.clear();
    for (int* fd : {&machine_dev_fd_, &private_dev_fd_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

} // namespace sim
