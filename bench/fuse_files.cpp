#include "fuse_files.h"

#include "bench.h"
#include "ioctls.h"

#include <fuse.h>
#include <linux/usb/tmc.h>
#include <sys/ioctl.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

namespace sim {

namespace {

Bench& bench() {
    return *static_cast<Bench*>(fuse_get_context()->private_data);
}

// What fuse_file_info::fh points at: one open file description of a node.
struct OpenFile {
    OpenFile(Bench& bench, int index, Description& description)
        : bench(bench), index(index), description(description) {}
    Bench& bench;
    int index;
    Description& description;
};

// The files open on every bench: the kernel may unmount a bench before the
// release of a file closed just before.
std::mutex open_files_mutex;
std::set<OpenFile*> open_files;

OpenFile& open_file(const fuse_file_info* fi) {
    return *reinterpret_cast<OpenFile*>(fi->fh);
}

// The instrument's SRQ notification, if its status byte has just asked for
// service, reaches the descriptions open now.
void deliver_service_request(int index) {
    if (std::optional<std::uint8_t> status = bench().instrument(index).take_service_request()) {
        bench().device(index).notify_service_request(*status);
    }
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

// Waits out the description's timeout. Returns the error the system call then fails with.
int wait_timeout(const Description& description) {
    wait_until(ReplyPipe::Clock::now() + description.timeout);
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
    if (result != 0) {
        return result;
    }
    DriverDevice& device = bench().device(index);
    auto* file = new OpenFile(bench(), index, device.open(bench().timeout()));
    {
        std::lock_guard<std::mutex> lock(open_files_mutex);
        open_files.insert(file);
    }
    Bench* on = &bench();
    device.watch(file->description, [on, index] { on->poll_waiters(index).notify_all(); });
    fi->direct_io = 1;
    fi->fh = reinterpret_cast<uint64_t>(file);
    return 0;
}

int fs_release(const char*, fuse_file_info* fi) {
    OpenFile* file = &open_file(fi);
    bench().device(file->index).release(file->description);
    std::lock_guard<std::mutex> lock(open_files_mutex);
    open_files.erase(file);
    delete file;
    return 0;
}

// The bench stops: the files it never saw released go with it.
void fs_destroy(void* private_data) {
    std::lock_guard<std::mutex> lock(open_files_mutex);
    for (auto it = open_files.begin(); it != open_files.end();) {
        if (&(*it)->bench == private_data) {
            delete *it;
            it = open_files.erase(it);
        } else {
            ++it;
        }
    }
}

// What the driver's read(2) returns, request and reply as the bulk pipe carries
// them.
int driver_read(int index, Description& description, char* buf, size_t size) {
    Instrument& instrument = bench().instrument(index);
    ReplyPipe::Clock::time_point now = ReplyPipe::Clock::now();
    std::optional<char> term_char;
    if (description.term_char_enabled) {
        term_char = static_cast<char>(description.term_char);
    }
    Instrument::ReadOutcome outcome = instrument.read(size, term_char);
    deliver_service_request(index);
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
    ReplyPipe::Received received = bench().pipe(index).read(answer, now, now + description.timeout);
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
    description.transfer_attributes = transfer_attributes(outcome, term_char);
    std::memcpy(buf, received.bytes.data(), received.bytes.size());
    return static_cast<int>(received.bytes.size());
}

int fs_read(const char*, char* buf, size_t size, off_t, fuse_file_info* fi) {
    OpenFile& file = open_file(fi);
    int index = file.index;
    std::lock_guard<std::mutex> turn(bench().calls(index));
    int result = driver_read(index, file.description, buf, size);
    bench().instrument(index).read_returned(result);
    return result;
}

// The bytes a write's transfer takes on the bus: its header, and padding to
// whole 32-bit words.
std::uint32_t transferred(std::size_t taken) {
    constexpr std::size_t header = 12;
    return static_cast<std::uint32_t>(header + (taken + 3) / 4 * 4);
}

// What the instrument makes of a write's transfer: a message once the transfer
// carries the end-of-message bit, with the transfers before it that did not.
WriteOutcome send(int index, const std::string& bytes, bool end_of_message) {
    DriverDevice& device = bench().device(index);
    if (bench().instrument(index).unplugged()) {
        return {0, ENODEV};
    }
    std::size_t held = device.assembling();
    std::optional<std::string> message = device.transfer(bytes, end_of_message);
    if (!message) {
        return {bytes.size(), 0};
    }
    WriteOutcome outcome = bench().instrument(index).write(*message);
    outcome.taken = outcome.taken > held ? outcome.taken - held : 0;
    return outcome;
}

int fs_write(const char*, const char* buf, size_t size, off_t, fuse_file_info* fi) {
    OpenFile& file = open_file(fi);
    Description& description = file.description;
    std::lock_guard<std::mutex> turn(bench().calls(file.index));
    WriteOutcome outcome = send(file.index, std::string(buf, size), description.end_of_message);
    deliver_service_request(file.index);
    if (outcome.error == ENODEV) {
        return -ENODEV;
    }
    // A timed-out transfer is killed, which ends it with ENOENT.
    description.write_error = outcome.error == ETIMEDOUT ? ENOENT : outcome.error;
    description.written = outcome.error == 0 ? transferred(outcome.taken) : 0;
    if (outcome.error == ETIMEDOUT) {
        return wait_timeout(description);
    }
    if (outcome.error != 0) {
        return -outcome.error;
    }
    return static_cast<int>(outcome.taken);
}

// close(2) arrives here, before the system call returns; release comes later.
int fs_flush(const char*, fuse_file_info* fi) {
    OpenFile& file = open_file(fi);
    bench().instrument(file.index).close();
    bench().device(file.index).flush(file.description);
    return 0;
}

// The calls WAIT_SRQ waiting now, on either instrument.
std::atomic<unsigned> service_request_waiters{0};

// A restricted ioctl: FUSE has copied its argument into `data`, and copies back
// what the number says comes out.
int fs_ioctl(const char*, unsigned int cmd, void*, fuse_file_info* fi, unsigned int, void* data) {
    OpenFile& file = open_file(fi);
    bool waits = cmd == USBTMC488_IOCTL_WAIT_SRQ;
    if (waits && ++service_request_waiters > most_service_request_waiters) {
        --service_request_waiters;
        return -EBUSY;
    }
    Instrument& instrument = bench().instrument(file.index);
    std::unique_lock<std::mutex> turn(bench().calls(file.index));
    IoctlCall call{instrument,
                   bench().device(file.index),
                   bench().pipe(file.index),
                   file.description,
                   turn,
                   [&instrument] {
                       return fuse_interrupted() ? EINTR : instrument.unplugged() ? ENODEV : 0;
                   }};
    int error = serve_ioctl(call, cmd, data);
    deliver_service_request(file.index);
    if (waits) {
        --service_request_waiters;
    }
    return -error;
}

// The driver's poll tells of replies its own asynchronous reads fetched, which
// read(2) never makes: a reply is never readable, and a write always possible.
// A service request shows as POLLPRI until the status byte is taken, a failed
// write as POLLERR until the next, and an unplugged instrument's descriptor is
// hung up. A service request or a failed write wakes the polls waiting, and an
// unplug wakes them for good. As the driver's, it waits its turn behind a read or
// write.
int fs_poll(const char*, fuse_file_info* fi, fuse_pollhandle* waiter, unsigned* events) {
    OpenFile& file = open_file(fi);
    DriverDevice& device = bench().device(file.index);
    if (waiter != nullptr) {
        // Kept before the instrument is looked at: an unplug in between wakes it.
        bench().poll_waiters(file.index).add(fuse_get_context()->pid, waiter);
    }
    std::lock_guard<std::mutex> turn(bench().calls(file.index));
    if (bench().instrument(file.index).unplugged()) {
        *events = POLLHUP | POLLERR;
        return 0;
    }
    *events = POLLOUT | POLLWRNORM;
    if (device.service_requested(file.description)) {
        *events |= POLLPRI;
    }
    if (file.description.write_error != 0) {
        *events |= POLLERR;
    }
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
    ops.release = fs_release;
    ops.destroy = fs_destroy;
    ops.ioctl = fs_ioctl;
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
