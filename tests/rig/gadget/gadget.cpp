#include "gadget.h"

#include "ffs_descriptors.h"
#include "usbtmc_messages.h"

#include <endian.h>
#include <fcntl.h>
#include <linux/usb/functionfs.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace rig {

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "usbtmc-gadget: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

int open_or_fail(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        fail("cannot open " + path);
    }
    return fd;
}

void write_or_fail(int fd, const std::string& bytes, const std::string& what) {
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        fail(what);
    }
}

} // namespace

Gadget::Gadget(const std::string& functionfs, sim::Instrument& instrument, std::string transcript)
    : instrument_(instrument), transcript_(std::move(transcript)),
      ep0_(open_or_fail(functionfs + "/ep0", O_RDWR)) {
    write_or_fail(ep0_, function_descriptors(), "FunctionFS refused the descriptors");
    write_or_fail(ep0_, function_strings(), "FunctionFS refused the strings");
    // The endpoint files exist once both are written, numbered in descriptor order.
    bulk_out_ = open_or_fail(functionfs + "/ep1", O_RDONLY);
    // Reading an IN endpoint's file halts the endpoint.
    bulk_in_ = open_or_fail(functionfs + "/ep2", O_RDWR);
    interrupt_in_ = open_or_fail(functionfs + "/ep3", O_WRONLY);
    control_.interrupt_in = true;
    save_transcript();
}

void Gadget::run() {
    struct sigaction wake {};
    wake.sa_handler = [](int) {};
    // No SA_RESTART: the signal is to end a read of ep1 that waits for the host.
    sigaction(SIGUSR1, &wake, nullptr);
    bulk_ = std::thread(&Gadget::serve_bulk, this);
    sender_ = std::thread(&Gadget::send_replies, this);
    interrupt_ = std::thread(&Gadget::send_notifications, this);
    usb_functionfs_event events[4];
    for (;;) {
        ssize_t got = ::read(ep0_, events, sizeof events);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail("reading ep0");
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof events[0]; ++i) {
            if (events[i].type == FUNCTIONFS_SETUP) {
                handle_setup(events[i].u.setup);
            } else if (events[i].type == FUNCTIONFS_UNBIND) {
                stop_bulk();
                return;
            }
        }
    }
}

// A message the host has sent is taken before the transcript is saved for the last
// time: the bulk thread is woken until it has seen the unbind. To the instrument,
// the unbind is its unplug.
void Gadget::stop_bulk() {
    unbound_ = true;
    std::unique_lock<std::mutex> lock(mutex_);
    for (int tries = 0; !bulk_stopped_ && tries < 500; ++tries) {
        pthread_kill(bulk_.native_handle(), SIGUSR1);
        stopped_.wait_for(lock, std::chrono::milliseconds(10));
    }
    instrument_.unplug();
    save_transcript();
    queued_.notify_one();
    notified_.notify_one();
    // The process ends right after: a reply or a notification the host never took
    // may hold its sender.
    sender_.detach();
    interrupt_.detach();
    if (bulk_stopped_) {
        bulk_.join();
    } else {
        std::fprintf(stderr, "usbtmc-gadget: the bulk endpoint did not stop\n");
        bulk_.detach();
    }
}

// Every USBTMC and USB488 request is a class request of the IN direction; the
// standard ones FunctionFS and dummy_hcd answer themselves.
void Gadget::handle_setup(const usb_ctrlrequest& setup) {
    if ((setup.bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS &&
        (setup.bRequestType & USB_DIR_IN) != 0) {
        answer_class_request(setup);
        return;
    }
    char none = 0;
    // FunctionFS stalls a request when ep0 is used against its direction.
    if (setup.bRequestType & USB_DIR_IN) {
        [[maybe_unused]] ssize_t stalled = ::read(ep0_, &none, 0);
    } else {
        [[maybe_unused]] ssize_t stalled = ::write(ep0_, &none, 0);
    }
}

void Gadget::answer_class_request(const usb_ctrlrequest& setup) {
    sim::ClassAnswer answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answer = instrument_.class_request(setup.bRequest, le16toh(setup.wValue), control_);
        take_effect(answer);
        if (answer.notification) {
            notify(*answer.notification);
        }
        announce_service_request();
    }
    char none = 0;
    if (answer.stalls) {
        [[maybe_unused]] ssize_t stalled = ::read(ep0_, &none, 0);
        return;
    }
    std::string reply = answer.bytes.substr(0, le16toh(setup.wLength));
    // The host may have given up on the request meanwhile.
    if (::write(ep0_, reply.data(), reply.size()) < 0 && errno != EL2HLT && errno != EIDRM) {
        fail("answering class request " + std::to_string(setup.bRequest));
    }
}

// A clear drops the message being received and the replies not yet sent, as an
// abort does its own pipe's; the model has dropped its reply.
void Gadget::take_effect(const sim::ClassAnswer& answer) {
    using Effect = sim::ClassAnswer::Effect;
    if (answer.effect == Effect::clear || answer.effect == Effect::abort_bulk_out) {
        message_.clear();
    }
    if (answer.effect == Effect::clear || answer.effect == Effect::abort_bulk_in) {
        outgoing_.clear();
        note_bulk_in();
    }
}

// What the class requests' answers know of Bulk-IN: the reply under way (the one
// going out, else the first waiting), and whether its bytes wait for the host.
void Gadget::note_bulk_in() {
    std::optional<std::uint8_t> tag = sending_;
    if (!tag && !outgoing_.empty()) {
        tag = outgoing_.front().tag;
    }
    control_.bulk_in.reset();
    if (tag) {
        control_.bulk_in = sim::BulkTransfer{*tag};
    }
    control_.bulk_in_queued = sending_.has_value();
}

// The SRQ notification of a service request the status byte has just made.
void Gadget::announce_service_request() {
    if (std::optional<std::uint8_t> status = instrument_.take_service_request()) {
        notify(sim::service_request_notification(*status));
    }
}

void Gadget::notify(std::string notification) {
    notifications_.push_back(std::move(notification));
    notified_.notify_one();
}

// The host keeps a transfer waiting on the interrupt endpoint: each write goes as
// soon as the host polls. Until it has, the endpoint is busy.
void Gadget::send_notifications() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!unbound_) {
        if (notifications_.empty()) {
            control_.interrupt_in_busy = false;
            notified_.wait(lock);
            continue;
        }
        std::string notification = std::move(notifications_.front());
        notifications_.pop_front();
        lock.unlock();
        if (::write(interrupt_in_, notification.data(), notification.size()) < 0 &&
            errno != ESHUTDOWN && errno != EINTR) {
            fail("writing ep3");
        }
        lock.lock();
    }
}

void Gadget::serve_bulk() {
    std::string chunk(16384, '\0');
    while (!unbound_) {
        ssize_t got = ::read(bulk_out_, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == ESHUTDOWN) {
            // The host went away mid-message: what it had sent is no message.
            received_.clear();
            message_.clear();
            continue;
        }
        if (got < 0) {
            fail("reading ep1");
        }
        take(chunk.substr(0, static_cast<std::size_t>(got)));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    bulk_stopped_ = true;
    stopped_.notify_one();
}

// Transfers need not end where messages do, so the bytes are taken as a stream.
void Gadget::take(const std::string& piece) {
    received_ += piece;
    std::size_t dropped =
        sim::take_messages(received_, [this](const sim::BulkHeader& header, std::string payload) {
            if (header.msg_id == sim::request_dev_dep_msg_in) {
                answer(header.tag, header.transfer_size, header.term_char);
            } else if (header.msg_id == sim::dev_dep_msg_out) {
                std::lock_guard<std::mutex> lock(mutex_);
                message_ += payload;
                if (header.end_of_message) {
                    instrument_.write(message_);
                    message_.clear();
                    announce_service_request();
                    save_transcript();
                }
            } else if (header.msg_id == sim::trigger) {
                std::lock_guard<std::mutex> lock(mutex_);
                instrument_.trigger();
            }
        });
    if (dropped != 0) {
        std::fprintf(stderr, "usbtmc-gadget: dropping %zu bytes that are no message\n", dropped);
    }
}

void Gadget::answer(std::uint8_t tag, std::size_t most, std::optional<char> term_char) {
    std::lock_guard<std::mutex> lock(mutex_);
    sim::Instrument::ReadOutcome piece = instrument_.read(most, term_char);
    announce_service_request();
    if (piece.halts) {
        char none = 0;
        [[maybe_unused]] ssize_t halted = ::read(bulk_in_, &none, 1);
        return;
    }
    if (!piece.bytes) {
        return;
    }
    std::uint8_t sent_tag = piece.wrong_tag ? static_cast<std::uint8_t>(tag + 1) : tag;
    outgoing_.push_back(
        {std::chrono::steady_clock::now() + piece.late, tag,
         sim::reply_message(sent_tag, *piece.bytes, sim::transfer_attributes(piece, term_char)),
         piece.unplugs});
    note_bulk_in();
    queued_.notify_one();
}

void Gadget::send_replies() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!unbound_) {
        if (outgoing_.empty()) {
            queued_.wait(lock);
            continue;
        }
        if (queued_.wait_until(lock, outgoing_.front().due) != std::cv_status::timeout) {
            continue;
        }
        Outgoing reply = std::move(outgoing_.front());
        outgoing_.pop_front();
        sending_ = reply.tag;
        note_bulk_in();
        lock.unlock();
        send(reply.bytes, reply.unplugs);
        lock.lock();
        sending_.reset();
        note_bulk_in();
    }
}

// An unplug in the middle of a reply: the host has taken two whole packets of it
// and waits for the rest when the instrument goes. Ending the process closes its
// FunctionFS files, which unbinds the gadget.
void Gadget::send(const std::string& reply, bool unplugs) {
    std::string bytes = reply;
    if (unplugs) {
        bytes.resize(2 * high_speed_packet, '\0');
    }
    // A reply cut off by the unbind (or the signal that follows it) is no failure.
    if (::write(bulk_in_, bytes.data(), bytes.size()) < 0 && errno != ESHUTDOWN && errno != EINTR) {
        fail("writing ep2");
    }
    if (unplugs) {
        std::lock_guard<std::mutex> lock(mutex_);
        save_transcript();
        std::_Exit(0);
    }
}

// Each save writes the whole transcript: without one, a message costs the same
// however many came before.
void Gadget::save_transcript() {
    if (transcript_.empty()) {
        return;
    }
    std::string part = transcript_ + ".part";
    std::ofstream(part, std::ios::binary | std::ios::trunc) << instrument_.transcript();
    if (std::rename(part.c_str(), transcript_.c_str()) != 0) {
        fail("cannot write the transcript " + transcript_);
    }
}

} // namespace rig
