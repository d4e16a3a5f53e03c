#pragma once

#include "command.h"
#include "cuse_device.h"
#include "driver_device.h"
#include "instrument.h"
#include "nodes.h"
#include "poll_waiters.h"
#include "private_dev.h"
#include "reply_pipe.h"
#include "turn.h"
#include "workers.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <time.h>

struct fuse_session;

namespace sim {

// How many calls may wait at once, for the timeout or their turn: each holds a
// thread.
constexpr unsigned most_waiting_readers = 1024;
// How many USBTMC488_IOCTL_WAIT_SRQ calls may wait at once: one waits as long as
// its caller asks, so they may take only part of the threads, and the calls that
// would end their wait always find one.
constexpr unsigned most_service_request_waiters = most_waiting_readers / 2;

struct BenchConfig {
    std::array<InstrumentConfig, instrument_count> instruments;
    // The instruments whose records are kept, for a transcript.
    std::array<bool, instrument_count> transcribed{};
    // How long a read waits for a reply, and a timed-out write before it fails,
    // as the driver's USB timeout does; each open file description starts with it.
    std::chrono::milliseconds timeout{5000};
    Nodes nodes = Nodes::files; // files or cuse, once the bench starts
};

// Two simulated instruments served through FUSE as /dev/usbtmc0 and /dev/usbtmc1
// of a private /dev (see make_private_dev). start() makes that /dev over the
// calling process's, in a mount namespace private to it, and stop() puts the
// earlier /dev back. Or the command's first process makes it in its own
// namespace, by plan(), and start(command) serves it.
class Bench {
  public:
    explicit Bench(BenchConfig config);
    ~Bench();
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // Makes ready to serve the instruments' nodes; for files, through `fuse_fd`,
    // a descriptor of /dev/fuse the bench takes on.
    std::string prepare(int fuse_fd);
    // What the private /dev is to hold, once prepared.
    DevPlan plan() const;
    // Each an empty string, or what went wrong.
    std::string start();
    std::string start(Command& command);
    void stop();

    Instrument& instrument(int index) { return *instruments_[index]; }
    const Instrument& instrument(int index) const { return *instruments_[index]; }
    ReplyPipe& pipe(int index) { return *pipes_[index]; }
    DriverDevice& device(int index) { return *devices_[index]; }
    // Held across each read, write and ioctl of the instrument, waits included:
    // the driver serves one call at a time for each instrument.
    Turn& turn(int index) { return turns_[index]; }
    // Where calls that wait are served.
    Workers& workers() { return workers_; }
    // Once stop() has begun: every wait ends.
    bool ending() const { return ending_; }
    std::chrono::milliseconds timeout() const { return timeout_; }
    // When it was made: the time its files show.
    timespec started() const { return started_; }
    // files or cuse.
    Nodes nodes() const { return nodes_; }
    // The CUSE device that serves an instrument's node; none for files.
    const CuseDevice* cuse_device(int index) const { return cuse_devices_[index].get(); }
    // The group the instruments' nodes belong to.
    gid_t node_group() const { return node_group_; }
    PollWaiters& poll_waiters(int index) { return poll_waiters_[index]; }
    // What the driver does when an instrument is unplugged: takes its node out of
    // /dev and wakes the polls waiting on it.
    void disconnect(int index);

  private:
    std::string serve(NodeNumbers& numbers);
    std::string start_loop();
    std::string start_cuse_devices(NodeNumbers& numbers);

    std::array<std::unique_ptr<Instrument>, instrument_count> instruments_;
    std::array<std::unique_ptr<ReplyPipe>, instrument_count> pipes_;
    std::array<std::unique_ptr<DriverDevice>, instrument_count> devices_;
    std::array<Turn, instrument_count> turns_;
    std::array<PollWaiters, instrument_count> poll_waiters_;
    std::chrono::milliseconds timeout_;
    gid_t node_group_;
    timespec started_{};
    Nodes nodes_;
    fuse_session* session_ = nullptr;
    std::array<std::unique_ptr<CuseDevice>, instrument_count> cuse_devices_;
    std::thread loop_;
    int fuse_fd_ = -1;        // the session's
    int machine_dev_fd_ = -1; // the machine's /dev, where CUSE devices are made
    int private_dev_fd_ = -1; // where the nodes are
    int mounts_on_dev_ = 0;   // made by start(), to take away
    // The private /dev/pts's terminals that hold the caller's numbers.
    std::vector<int> held_terminals_;
    std::atomic<bool> ending_{false};
    // Last: its calls use everything above, so it ends them first.
    Workers workers_{most_waiting_readers};
};

// The largest message one write(2) delivers whole, wherever its buffer starts;
// FUSE splits larger writes.
constexpr std::size_t largest_message = (1 << 20) - 8192;

} // namespace sim
