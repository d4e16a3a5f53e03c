#include "bench.h"
#include "fuse_files.h"
#include "node_calls.h"

#include <fuse_lowlevel.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace sim {

namespace {

const char* const dev = "/dev";
const char* const staging_mount = "/dev/.bench";
const char* const passed_nodes[] = {"null", "zero", "full", "random", "urandom", "tty", "fuse"};
const char* const passed_trees[] = {"shm"};
const char* const pts = "/dev/pts";
const std::pair<const char*, const char*> links[] = {{"fd", "/proc/self/fd"},
                                                     {"stdin", "/proc/self/fd/0"},
                                                     {"stdout", "/proc/self/fd/1"},
                                                     {"stderr", "/proc/self/fd/2"},
                                                     {"ptmx", "pts/ptmx"}};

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

std::string failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string make_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return failure("cannot create " + path);
    }
    ::close(fd);
    return "";
}

std::string bind_onto(const std::string& from, const std::string& to, bool tree) {
    unsigned long flags = MS_BIND | (tree ? MS_REC : 0);
    if (mount(from.c_str(), to.c_str(), nullptr, flags, nullptr) != 0) {
        return failure("cannot bind " + from + " onto " + to);
    }
    return "";
}

// The numbers of the terminals in /dev/pts that the standard streams are open on.
std::vector<unsigned> caller_terminals() {
    const std::string prefix = std::string(pts) + "/";
    std::vector<unsigned> numbers;
    char name[64];
    for (int fd = 0; fd < 3; ++fd) {
        if (ttyname_r(fd, name, sizeof name) == 0 &&
            std::strncmp(name, prefix.c_str(), prefix.size()) == 0) {
            numbers.push_back(
                static_cast<unsigned>(std::strtoul(name + prefix.size(), nullptr, 10)));
        }
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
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

std::string Bench::start() {
    // The nodes to pass through are reached through this descriptor once the new
    // /dev hides them.
    int dev_fd = ::open(dev, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dev_fd < 0) {
        return failure("cannot open /dev");
    }
    caller_terminals_ = caller_terminals();
    std::string error;
    if (mount("setwave-bench", dev, "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=64k") != 0) {
        error = failure("cannot mount a private /dev");
    } else {
        dev_replaced_ = true;
        error = nodes_ == Nodes::cuse ? start_cuse_devices(dev_fd) : mount_filesystem(dev_fd);
        if (error.empty()) {
            error = populate_dev(dev_fd);
        }
    }
    ::close(dev_fd);
    if (!error.empty()) {
        stop();
    }
    return error;
}

std::string Bench::mount_filesystem(int dev_fd) {
    std::string fuse_device = "/proc/self/fd/" + std::to_string(dev_fd) + "/fuse";
    int fuse_fd = ::open(fuse_device.c_str(), O_RDWR | O_CLOEXEC);
    if (fuse_fd < 0) {
        return failure("cannot open /dev/fuse");
    }
    if (mkdir(staging_mount, 0755) != 0) {
        ::close(fuse_fd);
        return failure("cannot make the mount point");
    }
    // Other users reach the nodes, and the kernel alone decides who may open them.
    std::string options =
        "fd=" + std::to_string(fuse_fd) +
        ",rootmode=40000,default_permissions,allow_other,user_id=" + std::to_string(getuid()) +
        ",group_id=" + std::to_string(getgid());
    if (mount("setwave-bench", staging_mount, "fuse.setwave-bench", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
        ::close(fuse_fd);
        return failure("cannot mount the instruments' file system");
    }
    const fuse_lowlevel_ops& ops = fuse_file_operations();
    const char* argv[] = {"setwave-bench"};
    fuse_args args = FUSE_ARGS_INIT(1, const_cast<char**>(argv));
    session_ = fuse_session_new(&args, &ops, sizeof ops, this);
    fuse_opt_free_args(&args);
    std::string mounted_fd = "/dev/fd/" + std::to_string(fuse_fd);
    if (session_ == nullptr || fuse_session_mount(session_, mounted_fd.c_str()) != 0) {
        ::close(fuse_fd);
        return "cannot start the instruments' file system";
    }
    // One thread takes every request, and answers at once those that need not
    // wait, which is what a plain query is: a spare thread would cost a switch
    // for each request. The calls that wait go to the workers.
    loop_ = std::thread([this] { fuse_session_loop(session_); });
    return "";
}

std::string Bench::start_cuse_devices(int dev_fd) {
    for (int i = 0; i < instrument_count; ++i) {
        if (instruments_[i]->present()) {
            cuse_devices_[i] = std::make_unique<CuseDevice>(*this, i);
            if (std::string error = cuse_devices_[i]->start(dev_fd); !error.empty()) {
                return error;
            }
        }
    }
    return "";
}

std::string Bench::populate_dev(int dev_fd) {
    std::string old_dev = "/proc/self/fd/" + std::to_string(dev_fd) + "/";
    std::string error;
    for (const char* name : passed_nodes) {
        std::string target = std::string(dev) + "/" + name;
        if (error.empty() && faccessat(dev_fd, name, F_OK, 0) == 0) {
            error = make_file(target);
            if (error.empty()) {
                error = bind_onto(old_dev + name, target, false);
            }
        }
    }
    for (const char* name : passed_trees) {
        std::string target = std::string(dev) + "/" + name;
        if (error.empty() && faccessat(dev_fd, name, F_OK, 0) == 0) {
            error = mkdir(target.c_str(), 0755) == 0 ? bind_onto(old_dev + name, target, true)
                                                     : failure("cannot make " + target);
        }
    }
    if (error.empty()) {
        error = mount_pts(old_dev);
    }
    for (const auto& [name, to] : links) {
        std::string target = std::string(dev) + "/" + name;
        if (error.empty() && symlink(to, target.c_str()) != 0) {
            error = failure("cannot link " + target);
        }
    }
    return error.empty() ? make_nodes() : error;
}

std::string Bench::make_nodes() {
    std::string error;
    for (int i = 0; i < instrument_count && error.empty(); ++i) {
        if (!instruments_[i]->present()) {
            continue;
        }
        std::string target = node_path(i);
        if (nodes_ == Nodes::cuse) {
            // Owner, group and mode as the package's udev rule gives the driver's nodes.
            if (mknod(target.c_str(), S_IFCHR | node_mode, cuse_devices_[i]->number()) != 0 ||
                chown(target.c_str(), 0, node_group_) != 0 ||
                chmod(target.c_str(), node_mode) != 0) {
                error = failure("cannot make the character device " + target);
            }
            continue;
        }
        error = make_file(target);
        if (error.empty()) {
            error = bind_onto(std::string(staging_mount) + "/" + node_name(i), target, false);
        }
    }
    // The instruments stay reachable through their nodes alone.
    if (nodes_ == Nodes::files &&
        (umount2(staging_mount, MNT_DETACH) != 0 || rmdir(staging_mount) != 0)) {
        return error.empty() ? failure("cannot tidy the private /dev") : error;
    }
    return error;
}

// A devpts of its own, whose ptmx anyone may open, where the machine's may take
// only root's; the caller's terminals keep their names in it.
std::string Bench::mount_pts(const std::string& old_dev) {
    if (mkdir(pts, 0755) != 0) {
        return failure(std::string("cannot make ") + pts);
    }
    if (mount("devpts", pts, "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666") != 0) {
        return failure("cannot mount a private /dev/pts");
    }
    std::string error = hold_caller_numbers();
    for (unsigned number : caller_terminals_) {
        std::string name = "pts/" + std::to_string(number);
        if (error.empty()) {
            error = bind_onto(old_dev + name, std::string(dev) + "/" + name, false);
        }
    }
    return error;
}

// The new instance numbers its terminals from 0, the lowest free first: as many
// are made as reach the highest of the caller's numbers, and those with the
// caller's numbers kept, so that their nodes exist to take the caller's terminals
// and no terminal made inside is given one of their names.
std::string Bench::hold_caller_numbers() {
    const std::string ptmx = std::string(pts) + "/ptmx";
    std::vector<int> spare;
    std::string error;
    for (std::size_t made = 0; !caller_terminals_.empty() && made <= caller_terminals_.back();
         ++made) {
        int fd = ::open(ptmx.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        unsigned number = 0;
        if (fd < 0 || ioctl(fd, TIOCGPTN, &number) != 0) {
            error = failure("cannot keep the caller's terminal's number in the private /dev/pts");
            if (fd >= 0) {
                ::close(fd);
            }
            break;
        }
        bool callers =
            std::binary_search(caller_terminals_.begin(), caller_terminals_.end(), number);
        (callers ? held_terminals_ : spare).push_back(fd);
    }
    for (int fd : spare) {
        ::close(fd);
    }
    return error;
}

void Bench::disconnect(int index) {
    std::string node = node_path(index);
    umount2(node.c_str(), MNT_DETACH);
    unlink(node.c_str());
    poll_waiters_[index].wake_all();
}

void Bench::stop() {
    ending_ = true;
    if (session_ != nullptr) {
        fuse_session_exit(session_);
    }
    if (dev_replaced_) {
        // Dropping the last mount of the instruments' file system ends the
        // connection, and with it the loop.
        umount2(dev, MNT_DETACH);
        dev_replaced_ = false;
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
}

} // namespace sim
