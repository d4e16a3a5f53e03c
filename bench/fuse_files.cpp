#include "fuse_files.h"

#include "bench.h"
#include "node_calls.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace sim {

namespace {

// The file system's inodes: its root, then one for each instrument's file.
constexpr fuse_ino_t root_inode = FUSE_ROOT_ID;

fuse_ino_t inode_of(int index) {
    return root_inode + 1 + static_cast<fuse_ino_t>(index);
}

Bench& bench_of(fuse_req_t req) {
    return *static_cast<Bench*>(fuse_req_userdata(req));
}

// The index of a present instrument's file, or -1.
int index_of(const Bench& bench, fuse_ino_t inode) {
    for (int i = 0; i < instrument_count; ++i) {
        if (inode == inode_of(i) && bench.instrument(i).present()) {
            return i;
        }
    }
    return -1;
}

int index_named(const Bench& bench, const char* name) {
    for (int i = 0; i < instrument_count; ++i) {
        if (name == node_name(i) && bench.instrument(i).present()) {
            return i;
        }
    }
    return -1;
}

// Attributes are never cached: an unplug takes a file away at once.
struct stat attributes(const Bench& bench, fuse_ino_t inode) {
    struct stat st {};
    st.st_ino = inode;
    st.st_atim = st.st_mtim = st.st_ctim = bench.started();
    st.st_uid = getuid();
    if (inode == root_inode) {
        st.st_gid = getgid();
        st.st_mode = S_IFDIR | 0755;
        st.st_nlink = 2;
        return st;
    }
    // What the driver's node has under the package's udev rule; the kernel checks
    // opens against it (default_permissions). A FUSE file cannot be a character
    // device.
    st.st_gid = bench.node_group();
    st.st_mode = S_IFREG | node_mode;
    st.st_nlink = 1;
    return st;
}

bool exists(const Bench& bench, fuse_ino_t inode) {
    return inode == root_inode || index_of(bench, inode) >= 0;
}

void fs_init(void*, fuse_conn_info* connection) {
    // The kernel passes on a write in whole pages of the writer's buffer, and the
    // buffer may start anywhere in its first page.
    connection->max_write = largest_message + 4096;
}

void fs_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    const Bench& bench = bench_of(req);
    int index = parent == root_inode ? index_named(bench, name) : -1;
    if (index < 0) {
        fuse_reply_err(req, parent == root_inode ? ENOENT : ENOTDIR);
        return;
    }
    fuse_entry_param entry{};
    entry.ino = inode_of(index);
    entry.attr = attributes(bench, entry.ino);
    fuse_reply_entry(req, &entry);
}

void fs_getattr(fuse_req_t req, fuse_ino_t inode, fuse_file_info*) {
    const Bench& bench = bench_of(req);
    if (!exists(bench, inode)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    struct stat st = attributes(bench, inode);
    fuse_reply_attr(req, &st, 0);
}

// Opening with O_TRUNC is accepted, as on the driver; there is nothing to cut.
void fs_setattr(fuse_req_t req, fuse_ino_t inode, struct stat*, int, fuse_file_info* fi) {
    fs_getattr(req, inode, fi);
}

void fs_readdir(fuse_req_t req, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
    const Bench& bench = bench_of(req);
    if (inode != root_inode) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    std::string listing;
    auto add = [&](const char* name, fuse_ino_t entry) {
        struct stat st = attributes(bench, entry);
        std::size_t length = fuse_add_direntry(req, nullptr, 0, name, nullptr, 0);
        std::size_t at = listing.size();
        listing.resize(at + length);
        fuse_add_direntry(req, listing.data() + at, length, name, &st,
                          static_cast<off_t>(at + length));
    };
    add(".", root_inode);
    add("..", root_inode);
    for (int i = 0; i < instrument_count; ++i) {
        if (bench.instrument(i).present()) {
            add(node_name(i).c_str(), inode_of(i));
        }
    }
    std::size_t from = std::min(listing.size(), static_cast<std::size_t>(offset));
    fuse_reply_buf(req, listing.data() + from, std::min(size, listing.size() - from));
}

void fs_open(fuse_req_t req, fuse_ino_t inode, fuse_file_info* fi) {
    Bench& bench = bench_of(req);
    int index = index_of(bench, inode);
    if (index < 0) {
        fuse_reply_err(req, inode == root_inode ? EISDIR : ENOENT);
        return;
    }
    open_node(req, bench, index, fi);
}

// A node's call, which a CUSE device gets without an inode, as a file's.
template <auto call> struct OnInode;
template <typename... Args, void (*call)(fuse_req_t, Args...)> struct OnInode<call> {
    static void serve(fuse_req_t req, fuse_ino_t, Args... args) { call(req, args...); }
};

fuse_lowlevel_ops make_operations() {
    fuse_lowlevel_ops ops{};
    ops.init = fs_init;
    ops.lookup = fs_lookup;
    ops.getattr = fs_getattr;
    ops.setattr = fs_setattr;
    ops.readdir = fs_readdir;
    ops.open = fs_open;
    ops.read = OnInode<read_node>::serve;
    ops.write = OnInode<write_node>::serve;
    ops.flush = OnInode<flush_node>::serve;
    ops.release = OnInode<release_node>::serve;
    ops.ioctl = OnInode<ioctl_node>::serve;
    ops.poll = OnInode<poll_node>::serve;
    return ops;
}

} // namespace

const fuse_lowlevel_ops& fuse_file_operations() {
    static const fuse_lowlevel_ops ops = make_operations();
    return ops;
}

} // namespace sim
