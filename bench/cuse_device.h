#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>

struct fuse_session;

namespace sim {

class Bench;

// Why the instruments' nodes cannot be CUSE character devices on this machine,
// or an empty string if they can: no /dev/cuse, no right to open it, or no right
// to make device nodes.
std::string cuse_unavailable();

// One instrument's node as a CUSE character device: a device of the bench's own
// name in the machine's devtmpfs, served by the node calls. The device lasts as
// long as its /dev/cuse descriptor, which no other process ever holds: when the
// bench ends, however it ends, the kernel takes the device away.
class CuseDevice {
  public:
    CuseDevice(Bench& bench, int index);
    ~CuseDevice();
    CuseDevice(const CuseDevice&) = delete;
    CuseDevice& operator=(const CuseDevice&) = delete;

    // Opens /dev/cuse in the machine's /dev, reached through `dev_fd`, and serves
    // the device until stop(); returns once the kernel has made it. An empty
    // string, or what went wrong.
    std::string start(int dev_fd);
    // Ends the loop; calls still being served may answer until end().
    void stop();
    // Ends the device, its loop ended: the kernel takes it away.
    void end();

    Bench& bench() const { return bench_; }
    int index() const { return index_; }
    // The device's name in the machine's /dev, and its number.
    const std::string& name() const { return name_; }
    dev_t number() const { return number_; }

  private:
    void serve();
    std::string wait_for_number();

    Bench& bench_;
    const int index_;
    const std::string name_;
    fuse_session* session_ = nullptr;
    int stop_fd_ = -1; // readable once the loop is to end
    std::thread loop_;
    std::atomic<bool> loop_ended_{false};
    dev_t number_ = 0;
};

} // namespace sim
