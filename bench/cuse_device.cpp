/*
 * Serves one instrument's node through /dev/cuse. start() sets up a libfuse session and a thread
 * running serve(), then blocks until sysfs shows the device's number. That thread hands each
 * request to the node calls, the open finding its bench and index through the session's user data.
 * stop() has to come before end(): it wakes the loop through stop_fd_ and joins it, so that end()
 * can destroy the session and close the eventfd with no thread still polling them.
 */
#include "cuse_device.h"

#include "bench.h"
#include "node_calls.h"

#include <cuse_lowlevel.h>
#include <fuse_lowlevel.h>
#include <linux/capability.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace sim {

namespace {

// A device node made here works for the machine only if it is made in the
// machine's own user namespace.
bool in_initial_user_namespace() {
    // The initial namespace maps the whole range onto itself, "0 0 4294967295". If the file cannot
    // be read, count stays 0 and the answer is no.
    std::ifstream map("/proc/self/uid_map");
    unsigned long long inside = 1, outside = 1, count = 0;
    map >> inside >> outside >> count;
    return inside == 0 && outside == 0 && count == 4294967295ULL;
}

bool may_make_device_nodes() {
    // Version 3 spreads the capabilities over two 32-bit words, hence the array; pid 0 asks about
    // the caller. CAP_MKNOD, number 27, is bit 27 of the first word.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    return in_initial_user_namespace() &&
           (data[CAP_TO_INDEX(CAP_MKNOD)].effective & CAP_TO_MASK(CAP_MKNOD)) != 0;
}

void cuse_init(void*, fuse_conn_info* connection) {
    // As a file's: a write passes on whole, up to what the kernel's CUSE requests hold.
    connection->max_write = largest_message + 4096;
}

void cuse_open(fuse_req_t req, fuse_file_info* fi) {
    const auto& device = *static_cast<const CuseDevice*>(fuse_req_userdata(req));
    open_node(req, device.bench(), device.index(), fi);
}

cuse_lowlevel_ops make_operations() {
    cuse_lowlevel_ops ops{};
    ops.init = cuse_init;
    ops.open = cuse_open;
    ops.read = read_node;
    ops.write = write_node;
    ops.flush = flush_node;
    ops.release = release_node;
    // CUSE passes the number as an int, so one with the read direction bit (0x80000000) arrives
    // negative; the cast restores the value that ioctl_node compares.
    ops.ioctl = [](fuse_req_t req, int cmd, void* arg, fuse_file_info* fi, unsigned flags,
                   const void* in_buf, size_t in_bufsz, size_t out_bufsz) {
        ioctl_node(req, static_cast<unsigned int>(cmd), arg, fi, flags, in_buf, in_bufsz,
                   out_bufsz);
    };
    ops.poll = poll_node;
    return ops;
}

const cuse_lowlevel_ops operations = make_operations();

} // namespace

std::string cuse_unavailable() {
    int fd = ::open("/dev/cuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // Kept at once, as building the strings below may change errno.
        int error = errno;
        if (error == ENOENT) {
            return "there is no /dev/cuse: load the cuse module (modprobe cuse)";
        }
        return std::string("cannot open /dev/cuse: ") + std::strerror(error) +
               (error == EACCES || error == EPERM ? " (it takes root)" : "");
    }
    ::close(fd);
    if (!may_make_device_nodes()) {
        return "cannot make device nodes: it takes root, with CAP_MKNOD, outside any user "
               "namespace";
    }
    return "";
}

CuseDevice::CuseDevice(Bench& bench, int index)
    : bench_(bench), index_(index),
      name_("setwave-bench-" + std::to_string(getpid()) + "-" + std::to_string(index)) {}

CuseDevice::~CuseDevice() {
    stop();
    end();
}

// Can run again after an explicit call, as the destructor does: what has been given up is reset to
// null or -1.
void CuseDevice::end() {
    if (session_ != nullptr) {
        // Closes the /dev/cuse descriptor, which ends the device.
        fuse_session_destroy(session_);
        session_ = nullptr;
    }
    if (stop_fd_ >= 0) {
        ::close(stop_fd_);
        stop_fd_ = -1;
    }
}

std::string CuseDevice::start(int dev_fd) {
    std::string cuse = "/proc/self/fd/" + std::to_string(dev_fd) + "/cuse";
    int fd = ::open(cuse.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return std::string("cannot open /dev/cuse: ") + std::strerror(errno);
    }
    std::string device_name = "DEVNAME=" + name_;
    const char* device_info[] = {device_name.c_str()};
    cuse_info info{};
    info.dev_info_argc = 1;
    info.dev_info_argv = device_info;
    // Lets ioctl_node ask the kernel for arguments by retry, which control requests and raw
    // transfers depend on.
    info.flags = CUSE_UNRESTRICTED_IOCTL;
    const char* argv[] = {"setwave-bench"};
    fuse_args args = FUSE_ARGS_INIT(1, const_cast<char**>(argv));
    session_ = cuse_lowlevel_new(&args, &info, &operations, this);
    fuse_opt_free_args(&args);
    // libfuse takes a mountpoint of the form /dev/fd/N as a descriptor already open: nothing is
    // mounted, and the session then owns it.
    std::string descriptor = "/dev/fd/" + std::to_string(fd);
    if (session_ == nullptr || fuse_session_mount(session_, descriptor.c_str()) != 0) {
        ::close(fd);
        return "cannot start the CUSE device " + name_;
    }
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    if (stop_fd_ < 0) {
        return std::string("cannot start the CUSE device ") + name_ + ": " + std::strerror(errno);
    }
    // The loop has to run before the wait, since it is what answers CUSE_INIT.
    loop_ = std::thread([this] { serve(); });
    return wait_for_number();
}

// The kernel makes the device once it has the answer to its CUSE_INIT, and it
// shows its number in sysfs.
std::string CuseDevice::wait_for_number() {
    const std::string path = "/sys/class/cuse/" + name_ + "/dev";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!loop_ended_ && std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(path);
        unsigned major = 0, minor = 0;
        char colon = 0;
        // The file reads like "240:3", giving makedev(240, 3). Until it exists the extraction
        // fails and the next round tries again.
        if (file >> major >> colon >> minor && colon == ':') {
            number_ = makedev(major, minor);
            return "";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return "the kernel made no CUSE device " + name_ + " (no " + path + ")";
}

// libfuse's own loop cannot be told to end while it waits for a request, and a
// CUSE device, unlike a mount, cannot be taken away from outside the loop.
void CuseDevice::serve() {
    // Starts empty: libfuse allocates its memory at the first receive and reuses it, and it is
    // freed after the loop.
    fuse_buf buf{};
    pollfd waited[] = {{fuse_session_fd(session_), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    while (!fuse_session_exited(session_)) {
        if (poll(waited, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Looked at before the request, so that a steady stream of requests cannot put off the
        // end.
        if (waited[1].revents != 0) {
            break;
        }
        int received = fuse_session_receive_buf(session_, &buf);
        if (received == -EINTR || received == -EAGAIN) {
            continue;
        }
        if (received <= 0) {
            break;
        }
        fuse_session_process_buf(session_, &buf);
    }
    std::free(buf.mem);
    // Spares wait_for_number() the rest of its five seconds if the loop ends early.
    loop_ended_ = true;
}

void CuseDevice::stop() {
    // Nothing to wake if the thread never started or was already joined.
    if (!loop_.joinable()) {
        return;
    }
    // The eventfd's count is never near its most: the write adds 1 at once.
    std::uint64_t one = 1;
    while (write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    loop_.join();
}

} // namespace sim
