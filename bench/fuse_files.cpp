#include "fuse_files.h"

#include "bench.h"

#include <fuse.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace sim {

namespace {

Bench& bench() {
    return *static_cast<Bench*>(fuse_get_context()->private_data);
}

// The index of an instrument's file, or -1 for any other path.
int index_of(const char* path) {
    for (int i = 0; i < instrument_count; ++i) {
        if (path[0] == '/' && path + 1 == node_name(i) && bench().instrument(i).present()) {
            return i;
        }
    }
    return -1;
}

// Waits until `until` in small steps, so that a reader whose instrument is
// unplugged meanwhile is released at once (the driver's transfer then breaks
// off). A signal breaks off no wait: the driver's transfers wait for the
// instrument or the timeout whatever the caller is sent, and the interrupt that
// FUSE passes on for a signal is left unanswered. Returns 0, or the error the
// system call then fails with.
int wait_until(ReplyPipe::Clock::time_point until, const Instrument* reading = nullptr) {
    while (ReplyPipe::Clock::now() < until) {
        if (reading != nullptr && reading->unplugged()) {
            return -EPROTO;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

// Waits out the driver's timeout. Returns the error the system call then fails with.
int wait_timeout(const Bench& b) {
    wait_until(ReplyPipe::Clock::now() + b.timeout());
    return -ETIMEDOUT;
}

void* fs_init(fuse_conn_info* connection, fuse_config* config) {
    // The kernel passes on a write in whole pages of the writer's buffer, and the
    // buffer may start anywhere in its first page.
    connection->max_write = largest_message + 4096;
    config->direct_io = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return fuse_get_context()->private_data;
}

int fs_getattr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    st->st_atim = st->st_mtim = st->st_ctim = bench().started();
    st->st_uid = getuid();
    if (std::strcmp(path, "/") == 0) {
        st->st_gid = getgid();
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (index_of(path) < 0) {
        return -ENOENT;
    }
    // What the driver's node has under the package's udev rule; the kernel checks
    // opens against it (default_permissions). A FUSE file cannot be a character
    // device.
    st->st_gid = bench().node_group();
    st->st_mode = S_IFREG | node_mode;
    st->st_nlink = 1;
    return 0;
}

int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) {
        return -ENOTDIR;
    }
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
    for (int i = 0; i < instrument_count; ++i) {
        if (bench().instrument(i).present()) {
            fill(buf, node_name(i).c_str(), nullptr, 0, fuse_fill_dir_flags{});
        }
    }
    return 0;
}

Access access_of(int flags) {
    switch (flags & O_ACCMODE) {
    case O_WRONLY:
        return Access::write_only;
    case O_RDWR:
        return Access::read_write;
    default:
        return Access::read_only;
    }
}

int fs_open(const char* path, fuse_file_info* fi) {
    int index = index_of(path);
    if (index < 0) {
        return -ENOENT;
    }
    Instrument& instrument = bench().instrument(index);
    int result = instrument.open(access_of(fi->flags), (fi->flags & O_TRUNC) != 0);
    if (result == -ENOENT) {
        bench().disconnect(index);
    }
    fi->direct_io = 1;
    fi->fh = static_cast<uint64_t>(index);
    return result;
}

// What the driver's read(2) returns, request and reply as the bulk pipe carries
// them.
int driver_read(int index, char* buf, size_t size) {
    Instrument& instrument = bench().instrument(index);
    ReplyPipe::Clock::time_point now = ReplyPipe::Clock::now();
    Instrument::ReadOutcome outcome = instrument.read(size);
    if (outcome.error != 0) {
        return -outcome.error;
    }
    if (outcome.halts) {
        return -EPIPE;
    }
    if (outcome.unplugs) {
        // The transfer breaks off, and the instrument is gone.
        bench().disconnect(index);
        return -EPROTO;
    }
    std::optional<ReplyPipe::Answer> answer;
    if (outcome.bytes) {
        answer = ReplyPipe::Answer{*outcome.bytes, outcome.late, outcome.wrong_tag};
    }
    ReplyPipe::Received received = bench().pipe(index).read(answer, now, now + bench().timeout());
    if (int error = wait_until(received.at, &instrument); error != 0) {
        return error;
    }
    switch (received.what) {
    case ReplyPipe::Received::What::timed_out:
        return -ETIMEDOUT;
    case ReplyPipe::Received::What::rejected:
        return 0;
    case ReplyPipe::Received::What::reply:
        break;
    }
    std::memcpy(buf, received.bytes.data(), received.bytes.size());
    return static_cast<int>(received.bytes.size());
}

int fs_read(const char*, char* buf, size_t size, off_t, fuse_file_info* fi) {
    int index = static_cast<int>(fi->fh);
    std::lock_guard<std::mutex> turn(bench().calls(index));
    int result = driver_read(index, buf, size);
    bench().instrument(index).read_returned(result);
    return result;
}

int fs_write(const char*, const char* buf, size_t size, off_t, fuse_file_info* fi) {
    int index = static_cast<int>(fi->fh);
    std::lock_guard<std::mutex> turn(bench().calls(index));
    Instrument& instrument = bench().instrument(index);
    WriteOutcome outcome = instrument.write(std::string(buf, size));
    if (outcome.error == ETIMEDOUT) {
        return wait_timeout(bench());
    }
    if (outcome.error != 0) {
        return -outcome.error;
    }
    return static_cast<int>(outcome.taken);
}

// close(2) arrives here, before the system call returns; release comes later.
int fs_flush(const char*, fuse_file_info* fi) {
    bench().instrument(static_cast<int>(fi->fh)).close();
    return 0;
}

// The driver's poll tells of replies its own asynchronous reads fetched, which
// read(2) never makes: a reply is never readable, a write always possible, and an
// unplugged instrument's descriptor hung up. Only the unplug changes that, and it
// wakes the polls waiting.
int fs_poll(const char*, fuse_file_info* fi, fuse_pollhandle* waiter, unsigned* events) {
    int index = static_cast<int>(fi->fh);
    if (waiter != nullptr) {
        // Kept before the instrument is looked at: an unplug in between wakes it.
        bench().poll_waiters(index).add(fuse_get_context()->pid, waiter);
    }
    bool gone = bench().instrument(index).unplugged();
    *events = gone ? POLLHUP | POLLERR : POLLOUT | POLLWRNORM;
    return 0;
}

// Opening with O_TRUNC is accepted, as on the driver; there is nothing to cut.
int fs_truncate(const char* path, off_t, fuse_file_info*) {
    return index_of(path) < 0 ? -ENOENT : 0;
}

fuse_operations make_operations() {
    fuse_operations ops{};
    ops.init = fs_init;
    ops.getattr = fs_getattr;
    ops.readdir = fs_readdir;
    ops.open = fs_open;
    ops.read = fs_read;
    ops.write = fs_write;
    ops.flush = fs_flush;
    ops.truncate = fs_truncate;
    ops.poll = fs_poll;
    return ops;
}

} // namespace

const fuse_operations& fuse_file_operations() {
    static const fuse_operations ops = make_operations();
    return ops;
}

} // namespace sim
