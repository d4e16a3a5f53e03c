#include "node_calls.h"

#include "bench.h"
#include "control_request.h"
#include "ioctls.h"
#include "raw_transfers.h"

#include <linux/usb/ch9.h>
#include <linux/usb/tmc.h>
#include <sys/ioctl.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace sim {

namespace {

using Clock = ReplyPipe::Clock;

// What fuse_file_info::fh points at: one open file description of a node.
struct OpenFile {
    OpenFile(Bench& bench, int index, Description& description)
        : bench(bench), index(index), description(description) {}
    Bench& bench;
    int index;
    Description& description;
};

// The files open on every bench: the kernel may end a bench's connection before
// the release of a file closed just before.
std::mutex open_files_mutex;
std::set<OpenFile*> open_files;

OpenFile& open_file(const fuse_file_info* fi) {
    return *reinterpret_cast<OpenFile*>(fi->fh);
}

// The instrument's SRQ notification, if its status byte has just asked for
// service, reaches the descriptions open now.
void deliver_service_request(Bench& bench, int index) {
    if (std::optional<std::uint8_t> status = bench.instrument(index).take_service_request()) {
        bench.device(index).notify_service_request(*status);
    }
}

// What a call taken in its instrument's turn has left to do once its wait is
// over: the wait's error (0 if it was not broken off) is the call's outcome when
// it is not 0.
struct Begun {
    Clock::time_point until;
    const Instrument* reading = nullptr; // whose unplug breaks the wait off
    std::function<void(int wait_error)> finish;
};

// Waits until `until` in small steps, so that a reader whose instrument is
// unplugged meanwhile is released at once (the driver's transfer then breaks
// off), as is every wait once the bench ends. A signal breaks off no wait: the
// driver's transfers wait for the instrument or the timeout whatever the caller
// is sent, and the interrupt that FUSE passes on for a signal is left
// unanswered. Returns 0, or the error the system call then fails with.
int wait_until(const Bench& bench, const Begun& begun) {
    while (Clock::now() < begun.until) {
        if (bench.ending() || (begun.reading != nullptr && begun.reading->unplugged())) {
            return -EPROTO;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

// Runs a call in the instrument's turn, as the driver serves one read or write
// at a time. Where the turn is free and the call need not wait, it is served on
// the loop at once, which is what a plain query finds; otherwise a worker waits
// for the turn, the call's wait, or both.
template <typename Begin> void in_turn(Bench& bench, int index, Begin begin) {
    Turn& turn = bench.turn(index);
    if (turn.try_lock()) {
        Begun begun = begin();
        if (begun.until <= Clock::now()) {
            begun.finish(0);
            turn.unlock();
            return;
        }
        bench.workers().run([&bench, &turn, begun = std::move(begun)] {
            begun.finish(wait_until(bench, begun));
            turn.unlock();
        });
        return;
    }
    bench.workers().run([&bench, &turn, begin = std::move(begin)]() mutable {
        turn.lock();
        Begun begun = begin();
        begun.finish(wait_until(bench, begun));
        turn.unlock();
    });
}

// A call whose outcome is known: nothing to wait for.
Begun done(std::function<void(int)> finish) {
    return {Clock::time_point{}, nullptr, std::move(finish)};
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

// What the driver's read(2) returns, request and reply as the bulk pipe carries
// them: the read's request is sent at once, and its reply taken once it comes.
Begun begin_read(fuse_req_t req, OpenFile& file, size_t size) {
    Bench& bench = file.bench;
    int index = file.index;
    Instrument& instrument = bench.instrument(index);
    auto returned = [req, &instrument](int result, const std::string& bytes = {}) {
        instrument.read_returned(result);
        if (result < 0) {
            fuse_reply_err(req, -result);
        } else {
            fuse_reply_buf(req, bytes.data(), bytes.size());
        }
    };
    Clock::time_point now = Clock::now();
    std::optional<char> term_char;
    if (file.description.term_char_enabled) {
        term_char = static_cast<char>(file.description.term_char);
    }
    Instrument::ReadOutcome outcome = instrument.read(size, term_char);
    deliver_service_request(bench, index);
    int error = outcome.error != 0 ? -outcome.error : outcome.halts ? -EPIPE : 0;
    if (error == 0 && outcome.unplugs) {
        // The transfer breaks off, and the instrument is gone.
        bench.disconnect(index);
        error = -EPROTO;
    }
    if (error != 0) {
        return done([returned, error](int) { returned(error); });
    }
    std::optional<ReplyPipe::Answer> answer;
    if (outcome.bytes) {
        answer = ReplyPipe::Answer{*outcome.bytes, outcome.late, outcome.wrong_tag};
    }
    ReplyPipe::Received received =
        bench.pipe(index).read(answer, now, now + file.description.timeout);
    Description& description = file.description;
    std::uint8_t attributes = received.what == ReplyPipe::Received::What::reply
                                  ? transfer_attributes(outcome, term_char)
                                  : 0;
    return {received.at, &instrument,
            [returned, &description, attributes, received = std::move(received)](int wait_error) {
                if (wait_error != 0) {
                    returned(wait_error);
                    return;
                }
                switch (received.what) {
                case ReplyPipe::Received::What::timed_out:
                    returned(-ETIMEDOUT);
                    return;
                case ReplyPipe::Received::What::rejected:
                    returned(0);
                    return;
                case ReplyPipe::Received::What::reply:
                    description.transfer_attributes = attributes;
                    returned(static_cast<int>(received.bytes.size()), received.bytes);
                    return;
                }
            }};
}

// The bytes a write's transfer takes on the bus: its header, and padding to
// whole 32-bit words.
std::uint32_t transferred(std::size_t taken) {
    constexpr std::size_t header = 12;
    return static_cast<std::uint32_t>(header + (taken + 3) / 4 * 4);
}

// What the instrument makes of a write's transfer: a message once the transfer
// carries the end-of-message bit, with the transfers before it that did not.
WriteOutcome send(Bench& bench, int index, std::string bytes, bool end_of_message) {
    DriverDevice& device = bench.device(index);
    if (bench.instrument(index).unplugged()) {
        return {0, ENODEV};
    }
    std::size_t held = device.assembling();
    std::optional<std::string> message = device.transfer(bytes, end_of_message);
    if (!message) {
        return {bytes.size(), 0};
    }
    WriteOutcome outcome = bench.instrument(index).write(*message);
    outcome.taken = outcome.taken > held ? outcome.taken - held : 0;
    return outcome;
}

Begun begin_write(fuse_req_t req, OpenFile& file, std::string bytes) {
    Description& description = file.description;
    WriteOutcome outcome =
        send(file.bench, file.index, std::move(bytes), description.end_of_message);
    deliver_service_request(file.bench, file.index);
    if (outcome.error == ENODEV) {
        return done([req](int) { fuse_reply_err(req, ENODEV); });
    }
    // A timed-out transfer is killed, which ends it with ENOENT.
    description.write_error = outcome.error == ETIMEDOUT ? ENOENT : outcome.error;
    description.written = outcome.error == 0 ? transferred(outcome.taken) : 0;
    if (outcome.error == ETIMEDOUT) {
        // The transfer waits out the timeout, whatever becomes of the instrument.
        return {Clock::now() + description.timeout, nullptr,
                [req](int) { fuse_reply_err(req, ETIMEDOUT); }};
    }
    return done([req, outcome](int) {
        if (outcome.error != 0) {
            fuse_reply_err(req, outcome.error);
        } else {
            fuse_reply_write(req, outcome.taken);
        }
    });
}

// The driver's poll tells of replies its own asynchronous reads fetched, which
// read(2) never makes: a reply is never readable, and a write always possible.
// A service request shows as POLLPRI until the status byte is taken, a failed
// write as POLLERR until the next, and an unplugged instrument's descriptor is
// hung up.
unsigned poll_events(OpenFile& file) {
    if (file.bench.instrument(file.index).unplugged()) {
        return POLLHUP | POLLERR;
    }
    Description& description = file.description;
    receive_raw_pieces(file.bench.device(file.index), description);
    unsigned events = 0;
    // Raw reads' buffers still waiting for Bulk-IN hold back POLLOUT, and those
    // filled give POLLIN.
    if (description.raw_received.size() == description.raw_buffers) {
        events |= POLLOUT | POLLWRNORM;
    }
    if (!description.raw_received.empty()) {
        events |= POLLIN | POLLRDNORM;
    }
    if (file.bench.device(file.index).service_requested(description)) {
        events |= POLLPRI;
    }
    if (description.write_error != 0 || description.raw_read_error != 0) {
        events |= POLLERR;
    }
    return events;
}

// An ioctl's call on the file's description, in the instrument's turn; `stop`
// says what breaks off its waits.
IoctlCall ioctl_call(OpenFile& file, std::unique_lock<Turn>& turn, std::function<int()> stop) {
    Bench& bench = file.bench;
    return {bench.instrument(file.index),
            bench.device(file.index),
            bench.pipe(file.index),
            file.description,
            turn,
            std::move(stop)};
}

// The calls WAIT_SRQ waiting now, on either instrument.
std::atomic<unsigned> service_request_waiters{0};

// Serves an ioctl in the instrument's turn, which a WAIT_SRQ gives back while it
// waits; always on a worker, as many ioctls wait for the instrument.
void serve_in_turn(fuse_req_t req, OpenFile& file, unsigned int cmd, std::vector<char> data,
                   size_t out_size) {
    Bench& bench = file.bench;
    Instrument& instrument = bench.instrument(file.index);
    std::unique_lock<Turn> turn(bench.turn(file.index));
    IoctlCall call = ioctl_call(file, turn, [req, &bench, &instrument] {
        return fuse_req_interrupted(req)                  ? EINTR
               : instrument.unplugged() || bench.ending() ? ENODEV
                                                          : 0;
    });
    int error = serve_ioctl(call, cmd, data.data());
    deliver_service_request(bench, file.index);
    if (error != 0) {
        fuse_reply_err(req, error);
    } else {
        fuse_reply_ioctl(req, 0, data.data(), out_size);
    }
}

// An unrestricted ioctl (CUSE's) comes first with no argument: the bench asks
// for it, as the number's size and direction give it, and the kernel calls again
// with it. One the driver does not serve, or one on an unplugged instrument, fails
// before the driver looks at its argument.
bool asked_for_argument(fuse_req_t req, const OpenFile& file, unsigned int cmd, void* arg,
                        size_t in_bufsz, size_t out_bufsz) {
    const std::vector<Ioctl>& served = served_ioctls();
    bool known = std::any_of(served.begin(), served.end(),
                             [cmd](const Ioctl& ioctl) { return ioctl.number == cmd; });
    if (!known || file.bench.instrument(file.index).unplugged()) {
        return false;
    }
    iovec in{arg, (_IOC_DIR(cmd) & _IOC_WRITE) != 0 ? _IOC_SIZE(cmd) : 0};
    iovec out{arg, (_IOC_DIR(cmd) & _IOC_READ) != 0 ? _IOC_SIZE(cmd) : 0};
    if (in_bufsz >= in.iov_len && out_bufsz >= out.iov_len) {
        return false;
    }
    fuse_reply_ioctl_retry(req, in.iov_len != 0 ? &in : nullptr, in.iov_len != 0 ? 1 : 0,
                           out.iov_len != 0 ? &out : nullptr, out.iov_len != 0 ? 1 : 0);
    return true;
}

// USBTMC_IOCTL_CTRL_REQUEST, which only an unrestricted ioctl can carry: the kernel
// is asked first for the request's setup, then for its OUT data or room for its
// IN data, as the setup gives them; the instrument then answers in its turn.
void serve_control_request(fuse_req_t req, OpenFile& file, void* arg, const void* in_buf,
                           size_t in_bufsz, size_t out_bufsz) {
    iovec setup_part{arg, sizeof(usbtmc_ctrlrequest)};
    if (in_bufsz < setup_part.iov_len) {
        fuse_reply_ioctl_retry(req, &setup_part, 1, nullptr, 0);
        return;
    }
    usbtmc_ctrlrequest request;
    std::memcpy(&request, in_buf, sizeof request);
    const usbtmc_request& setup = request.req;
    bool in = setup.wLength != 0 && (setup.bRequestType & USB_DIR_IN) != 0;
    std::size_t out_data = in ? 0 : setup.wLength;
    if (setup.wLength <= largest_control_data && !file.bench.instrument(file.index).unplugged()) {
        iovec data_part{request.data, setup.wLength};
        if (in && out_bufsz < setup.wLength) {
            fuse_reply_ioctl_retry(req, &setup_part, 1, &data_part, 1);
            return;
        }
        if (!in && in_bufsz < setup_part.iov_len + out_data) {
            iovec parts[] = {setup_part, data_part};
            fuse_reply_ioctl_retry(req, parts, 2, nullptr, 0);
            return;
        }
    }
    std::string data(static_cast<const char*>(in_buf) + setup_part.iov_len,
                     std::min(out_data, in_bufsz - setup_part.iov_len));
    file.bench.workers().run([req, &file, setup, data = std::move(data)]() mutable {
        Bench& bench = file.bench;
        std::unique_lock<Turn> turn(bench.turn(file.index));
        IoctlCall call = ioctl_call(file, turn, [] { return 0; });
        int result = control_request(call, setup, data);
        deliver_service_request(bench, file.index);
        if (result < 0) {
            fuse_reply_err(req, -result);
        } else {
            fuse_reply_ioctl(req, result, data.data(), data.size());
        }
    });
}

// USBTMC_IOCTL_WRITE and USBTMC_IOCTL_READ, which only an unrestricted ioctl can
// carry: the kernel is asked first for the struct, then for the bytes to write or
// room for the bytes read, and room to give back the struct's count of bytes
// transferred, which the driver gives back whatever the outcome.
void serve_raw_transfer(fuse_req_t req, OpenFile& file, unsigned int cmd, void* arg,
                        const void* in_buf, size_t in_bufsz, size_t out_bufsz) {
    iovec struct_part{arg, sizeof(usbtmc_message)};
    if (in_bufsz < struct_part.iov_len) {
        fuse_reply_ioctl_retry(req, &struct_part, 1, nullptr, 0);
        return;
    }
    usbtmc_message message;
    std::memcpy(&message, in_buf, sizeof message);
    bool writes = cmd == USBTMC_IOCTL_WRITE;
    iovec data_part{message.message, message.transfer_size};
    if (!file.bench.instrument(file.index).unplugged()) {
        if (writes && (in_bufsz < struct_part.iov_len + data_part.iov_len ||
                       out_bufsz < struct_part.iov_len)) {
            iovec in[] = {struct_part, data_part};
            fuse_reply_ioctl_retry(req, in, 2, &struct_part, 1);
            return;
        }
        if (!writes && out_bufsz < struct_part.iov_len + data_part.iov_len) {
            iovec out[] = {struct_part, data_part};
            fuse_reply_ioctl_retry(req, &struct_part, 1, out, 2);
            return;
        }
    }
    std::string bytes;
    if (writes && in_bufsz > struct_part.iov_len) {
        bytes.assign(static_cast<const char*>(in_buf) + struct_part.iov_len,
                     in_bufsz - struct_part.iov_len);
    }
    file.bench.workers().run([req, &file, writes, message, bytes = std::move(bytes)]() mutable {
        Bench& bench = file.bench;
        std::unique_lock<Turn> turn(bench.turn(file.index));
        Instrument& instrument = bench.instrument(file.index);
        IoctlCall call = ioctl_call(file, turn, [&bench, &instrument] {
            return instrument.unplugged() || bench.ending() ? ENODEV : 0;
        });
        int result = -ENODEV;
        std::string read;
        std::uint32_t transferred = 0;
        if (!instrument.unplugged()) {
            result = writes ? raw_write(call, bytes, message.flags, transferred)
                            : raw_read(call, message.transfer_size, message.flags, read);
        }
        message.transferred = writes ? transferred : static_cast<std::uint32_t>(read.size());
        deliver_service_request(bench, file.index);
        if (result == -ENODEV) {
            fuse_reply_err(req, ENODEV);
            return;
        }
        std::string out(reinterpret_cast<const char*>(&message), sizeof message);
        out += read;
        fuse_reply_ioctl(req, result, out.data(), out.size());
    });
}

} // namespace

void open_node(fuse_req_t req, Bench& bench, int index, fuse_file_info* fi) {
    Instrument& instrument = bench.instrument(index);
    int result = instrument.open(access_of(fi->flags), (fi->flags & O_TRUNC) != 0);
    if (result == -ENOENT) {
        bench.disconnect(index);
    }
    if (result != 0) {
        fuse_reply_err(req, -result);
        return;
    }
    DriverDevice& device = bench.device(index);
    auto* file = new OpenFile(bench, index, device.open(bench.timeout()));
    {
        std::lock_guard<std::mutex> lock(open_files_mutex);
        open_files.insert(file);
    }
    device.watch(file->description, [&bench, index] { bench.poll_waiters(index).notify_all(); });
    fi->direct_io = 1;
    fi->fh = reinterpret_cast<uint64_t>(file);
    if (fuse_reply_open(req, fi) != 0) {
        // The open was interrupted: no release will come for it.
        release_node(nullptr, fi);
    }
}

void read_node(fuse_req_t req, size_t size, off_t, fuse_file_info* fi) {
    OpenFile& file = open_file(fi);
    in_turn(file.bench, file.index, [req, &file, size] { return begin_read(req, file, size); });
}

void write_node(fuse_req_t req, const char* buf, size_t size, off_t, fuse_file_info* fi) {
    OpenFile& file = open_file(fi);
    in_turn(file.bench, file.index, [req, &file, bytes = std::string(buf, size)]() mutable {
        return begin_write(req, file, std::move(bytes));
    });
}

// close(2) arrives here, before the system call returns; release comes later.
void close_node(fuse_file_info* fi) {
    OpenFile& file = open_file(fi);
    file.bench.instrument(file.index).close();
    file.bench.device(file.index).flush(file.description);
}

void flush_node(fuse_req_t req, fuse_file_info* fi) {
    close_node(fi);
    fuse_reply_err(req, 0);
}

void release_node(fuse_req_t req, fuse_file_info* fi) {
    OpenFile* file = &open_file(fi);
    file->bench.device(file->index).release(file->description);
    {
        std::lock_guard<std::mutex> lock(open_files_mutex);
        open_files.erase(file);
    }
    delete file;
    if (req != nullptr) {
        fuse_reply_err(req, 0);
    }
}

void ioctl_node(fuse_req_t req, unsigned int cmd, void* arg, fuse_file_info* fi, unsigned flags,
                const void* in_buf, size_t in_bufsz, size_t out_bufsz) {
    OpenFile& file = open_file(fi);
    bool unrestricted = (flags & FUSE_IOCTL_UNRESTRICTED) != 0;
    if (unrestricted && cmd == USBTMC_IOCTL_CTRL_REQUEST) {
        serve_control_request(req, file, arg, in_buf, in_bufsz, out_bufsz);
        return;
    }
    if (unrestricted && (cmd == USBTMC_IOCTL_WRITE || cmd == USBTMC_IOCTL_READ)) {
        serve_raw_transfer(req, file, cmd, arg, in_buf, in_bufsz, out_bufsz);
        return;
    }
    if (unrestricted && asked_for_argument(req, file, cmd, arg, in_bufsz, out_bufsz)) {
        return;
    }
    bool waits = cmd == USBTMC488_IOCTL_WAIT_SRQ;
    if (waits && ++service_request_waiters > most_service_request_waiters) {
        --service_request_waiters;
        fuse_reply_err(req, EBUSY);
        return;
    }
    std::vector<char> data(std::max<size_t>({_IOC_SIZE(cmd), in_bufsz, out_bufsz}));
    if (in_bufsz != 0) {
        std::memcpy(data.data(), in_buf, in_bufsz);
    }
    file.bench.workers().run([req, &file, cmd, data = std::move(data), out_bufsz, waits]() mutable {
        serve_in_turn(req, file, cmd, std::move(data), out_bufsz);
        if (waits) {
            --service_request_waiters;
        }
    });
}

// A service request or a failed write wakes the polls waiting, and an unplug
// wakes them for good. As the driver's, a poll waits its turn behind a read or
// write.
void poll_node(fuse_req_t req, fuse_file_info* fi, fuse_pollhandle* waiter) {
    OpenFile& file = open_file(fi);
    if (waiter != nullptr) {
        // Kept before the instrument is looked at: an unplug in between wakes it.
        file.bench.poll_waiters(file.index).add(fuse_req_ctx(req)->pid, waiter);
    }
    in_turn(file.bench, file.index, [req, &file] {
        unsigned events = poll_events(file);
        return done([req, events](int) { fuse_reply_poll(req, events); });
    });
}

void forget_open_nodes(const Bench& bench) {
    std::lock_guard<std::mutex> lock(open_files_mutex);
    for (auto it = open_files.begin(); it != open_files.end();) {
        if (&(*it)->bench == &bench) {
            delete *it;
            it = open_files.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace sim
