#include "private_dev.h"

#include "bench_exit.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

const char* const dev = "/dev";
const char* const passed_nodes[] = {"null", "zero", "full", "random", "urandom", "tty", "fuse"};
const char* const passed_trees[] = {"shm"};
const char* const pts = "/dev/pts";
const std::pair<const char*, const char*> links[] = {{"fd", "/proc/self/fd"},
                                                     {"stdin", "/proc/self/fd/0"},
                                                     {"stdout", "/proc/self/fd/1"},
                                                     {"stderr", "/proc/self/fd/2"},
                                                     {"ptmx", "pts/ptmx"}};

bool root_is_a_mount() {
    struct statx root {};
    return statx(AT_FDCWD, "/", 0, 0, &root) == 0 &&
           (root.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

std::string mount_failed(const std::string& what) {
    return with_errno("the root is not a mount point, and the bench cannot " + what);
}

// The root of a chroot is often a directory of a larger mount, which only the
// namespace's own root reaches: there the whole namespace is made private before
// a copy of the chroot's tree is mounted on its directory, so that no mount made
// here appears in the machine's namespace. The process then goes on in that copy,
// in the directory it started in.
std::string make_root_a_mount() {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        return mount_failed("find its working directory");
    }
    int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    int own = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    // Entering a mount namespace moves the root and the working directory to its
    // root.
    if (root < 0 || own < 0 || setns(own, CLONE_NEWNS) != 0) {
        return mount_failed("reach its namespace's root");
    }
    close(own);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return mount_failed("make its namespace private");
    }
    int tree =
        open_tree(root, "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE | AT_EMPTY_PATH);
    if (tree < 0 ||
        move_mount(tree, "", root, "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0) {
        return mount_failed("mount the root's tree on itself");
    }
    if (fchdir(tree) != 0 || chroot(".") != 0 || chdir(cwd) != 0) {
        return mount_failed("enter that mount");
    }
    close(tree);
    close(root);
    return "";
}

std::string make_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return with_errno("cannot create " + path);
    }
    ::close(fd);
    return "";
}

std::string bind_onto(const std::string& from, const std::string& to, bool tree) {
    unsigned long flags = MS_BIND | (tree ? MS_REC : 0);
    if (mount(from.c_str(), to.c_str(), nullptr, flags, nullptr) != 0) {
        return with_errno("cannot bind " + from + " onto " + to);
    }
    return "";
}

// A device node of the machine's node's number, owner and mode serves as that node
// does, and is no mount to make and take down; false where the bench may make no
// device nodes, as in a user namespace.
bool copy_device_node(const struct stat& node, const std::string& target) {
    if (!S_ISCHR(node.st_mode) || mknod(target.c_str(), S_IFCHR, node.st_rdev) != 0) {
        return false;
    }
    if (chown(target.c_str(), node.st_uid, node.st_gid) != 0 ||
        chmod(target.c_str(), node.st_mode & 07777) != 0) {
        unlink(target.c_str());
        return false;
    }
    return true;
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

// The steps of make_private_dev, in order, each of which leaves its error in
// `made` and does nothing once there is one.
class DevMaker {
  public:
    DevMaker(const DevPlan& plan, PrivateDev& made) : plan_(plan), made_(made) {}

    void open_old_dev();
    void mount_dev();
    void mount_filesystem();
    void open_filesystem();
    void serve(const ServeNodes& serve);
    void pass_nodes();
    void mount_pts();
    void make_links();
    void make_nodes();
    void tidy();

  private:
    void hold_caller_numbers();
    bool failed() const { return !made_.error.empty(); }
    void mounted_on_dev() { ++made_.mounts_on_dev; }
    void fail(const std::string& what) { made_.error = with_errno(what); }

    const DevPlan& plan_;
    PrivateDev& made_;
    // The earlier /dev, whose nodes are passed through once the new /dev hides it.
    int old_dev_fd_ = -1;
    std::string old_dev_;
    std::vector<unsigned> caller_terminals_;
    NodeNumbers numbers_{};
    // The instruments' file system's root, which the private /dev covers.
    int files_fd_ = -1;
};

void DevMaker::open_old_dev() {
    old_dev_fd_ = ::open(dev, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (old_dev_fd_ < 0) {
        return fail("cannot open /dev");
    }
    old_dev_ = "/proc/self/fd/" + std::to_string(old_dev_fd_) + "/";
    caller_terminals_ = caller_terminals();
}

void DevMaker::mount_dev() {
    if (failed()) {
        return;
    }
    if (mount("setwave-bench", dev, "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=64k") != 0) {
        return fail("cannot mount a private /dev");
    }
    mounted_on_dev();
}

// Each node is bound from the instruments' file system, so that one node can go
// while the other stays. It is mounted on /dev and covered by the private /dev,
// out of the command's way: taking it down at once would cost as much as the rest
// of the namespace does when it ends.
void DevMaker::mount_filesystem() {
    if (failed() || plan_.nodes != Nodes::files) {
        return;
    }
    // Other users reach the nodes, and the kernel alone decides who may open them.
    std::string options =
        "fd=" + std::to_string(plan_.fuse_fd) +
        ",rootmode=40000,default_permissions,allow_other,user_id=" + std::to_string(getuid()) +
        ",group_id=" + std::to_string(getgid());
    if (mount("setwave-bench", dev, "fuse.setwave-bench", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
        return fail("cannot mount the instruments' file system");
    }
    mounted_on_dev();
}

// Its root is opened once the bench serves it: no request waits for an answer.
void DevMaker::open_filesystem() {
    if (failed() || plan_.nodes != Nodes::files) {
        return;
    }
    files_fd_ = ::open(dev, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (files_fd_ < 0) {
        fail("cannot open the instruments' file system");
    }
}

void DevMaker::serve(const ServeNodes& serve) {
    if (!failed()) {
        made_.error = serve(numbers_);
    }
}

void DevMaker::pass_nodes() {
    for (const char* name : passed_nodes) {
        std::string target = std::string(dev) + "/" + name;
        struct stat node {};
        if (!failed() && fstatat(old_dev_fd_, name, &node, 0) == 0 &&
            !copy_device_node(node, target)) {
            made_.error = make_file(target);
            if (!failed()) {
                made_.error = bind_onto(old_dev_ + name, target, false);
            }
        }
    }
    for (const char* name : passed_trees) {
        std::string target = std::string(dev) + "/" + name;
        if (!failed() && faccessat(old_dev_fd_, name, F_OK, 0) == 0) {
            made_.error = mkdir(target.c_str(), 0755) == 0
                              ? bind_onto(old_dev_ + name, target, true)
                              : with_errno("cannot make " + target);
        }
    }
}

// A devpts of its own, whose ptmx anyone may open, where the machine's may take
// only root's; the caller's terminals keep their names in it.
void DevMaker::mount_pts() {
    if (failed()) {
        return;
    }
    if (mkdir(pts, 0755) != 0) {
        return fail(std::string("cannot make ") + pts);
    }
    if (mount("devpts", pts, "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666") != 0) {
        return fail("cannot mount a private /dev/pts");
    }
    hold_caller_numbers();
    for (unsigned number : caller_terminals_) {
        std::string name = "pts/" + std::to_string(number);
        if (!failed()) {
            made_.error = bind_onto(old_dev_ + name, std::string(dev) + "/" + name, false);
        }
    }
}

// The new instance numbers its terminals from 0, the lowest free first: as many
// are made as reach the highest of the caller's numbers, and those with the
// caller's numbers kept, so that their nodes exist to take the caller's terminals
// and no terminal made inside is given one of their names.
void DevMaker::hold_caller_numbers() {
    const std::string ptmx = std::string(pts) + "/ptmx";
    std::vector<int> spare;
    for (std::size_t made = 0; !caller_terminals_.empty() && made <= caller_terminals_.back();
         ++made) {
        int fd = ::open(ptmx.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        unsigned number = 0;
        if (fd < 0 || ioctl(fd, TIOCGPTN, &number) != 0) {
            fail("cannot keep the caller's terminal's number in the private /dev/pts");
            if (fd >= 0) {
                ::close(fd);
            }
            break;
        }
        bool callers =
            std::binary_search(caller_terminals_.begin(), caller_terminals_.end(), number);
        (callers ? made_.held_terminals : spare).push_back(fd);
    }
    for (int fd : spare) {
        ::close(fd);
    }
}

void DevMaker::make_links() {
    for (const auto& [name, to] : links) {
        std::string target = std::string(dev) + "/" + name;
        if (!failed() && symlink(to, target.c_str()) != 0) {
            fail("cannot link " + target);
        }
    }
}

void DevMaker::make_nodes() {
    for (int i = 0; i < instrument_count && !failed(); ++i) {
        if (!plan_.present[i]) {
            continue;
        }
        std::string target = node_path(i);
        if (plan_.nodes == Nodes::cuse) {
            // Owner, group and mode as the package's udev rule gives the driver's nodes.
            if (mknod(target.c_str(), S_IFCHR | node_mode, numbers_[i]) != 0 ||
                chown(target.c_str(), 0, plan_.group) != 0 ||
                chmod(target.c_str(), node_mode) != 0) {
                fail("cannot make the character device " + target);
            }
            continue;
        }
        made_.error = make_file(target);
        if (!failed()) {
            made_.error = bind_onto(
                "/proc/self/fd/" + std::to_string(files_fd_) + "/" + node_name(i), target, false);
        }
    }
}

void DevMaker::tidy() {
    for (int fd : {files_fd_, old_dev_fd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

} // namespace

std::string make_mount_namespace_private() {
    if (!root_is_a_mount()) {
        if (std::string error = make_root_a_mount(); !error.empty()) {
            return error;
        }
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return with_errno("cannot make the mount namespace private");
    }
    return "";
}

PrivateDev make_private_dev(const DevPlan& plan, const ServeNodes& serve) {
    PrivateDev made;
    DevMaker maker(plan, made);
    maker.open_old_dev();
    maker.mount_filesystem();
    maker.serve(serve);
    maker.open_filesystem();
    maker.mount_dev();
    maker.pass_nodes();
    maker.mount_pts();
    maker.make_links();
    maker.make_nodes();
    maker.tidy();
    return made;
}

} // namespace sim
