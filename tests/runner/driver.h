#pragma once

// The driver transport: inside the rig's guest, each instrument is a usbtmc-gadget
// process serving a FunctionFS function, plugged into dummy_hcd by binding its
// configfs gadget, so that the kernel's usbtmc driver makes its node and udev
// applies the package's rule to it.
#include "execute.h"
#include "nodes.h"
#include "result.h"
#include "scenario.h"

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace runner {

struct DriverSettings {
    std::string gadget;         // usbtmc-gadget
    std::filesystem::path work; // the case's own empty directory
    // The instruments keep transcripts, which finish() adds to the result: saving one
    // after each message costs more as it grows, which a benchmark would measure.
    bool transcripts = true;
};

class DriverTransport : public Transport {
  public:
    // Plugs in the case's instruments.
    DriverTransport(const std::array<sim::InstrumentConfig, sim::instrument_count>& instruments,
                    DriverSettings settings);
    // Unplugs what is still plugged in.
    ~DriverTransport() override;
    DriverTransport(const DriverTransport&) = delete;
    DriverTransport& operator=(const DriverTransport&) = delete;

    void act(const scenario::Action& action) override;
    NodeFacts facts(int index, const std::string& when) override;

    // Unplugs what is still plugged in, and adds to the result its transport, each
    // instrument's records (every plug's, in order) and what went wrong on the way.
    void finish(Result& result);

  private:
    void plug(const std::vector<int>& indices);
    void start(int index, const std::vector<std::string>& options, const std::string& transcript);
    std::vector<std::string> case_options(int index);
    void bind(int index);
    void unplug(const std::vector<int>& indices);
    void end_gadget(int index);
    void learn_tags();
    std::string udevadm(const std::vector<std::string>& words);
    std::string transcript(int index, int plug) const;
    std::filesystem::path gadget_log(int index) const;
    void problem(const std::string& what);

    const std::array<sim::InstrumentConfig, sim::instrument_count>& instruments_;
    const DriverSettings settings_;
    std::array<pid_t, sim::instrument_count> gadgets_{-1, -1}; // the running instruments' processes
    std::array<int, sim::instrument_count> plugs_{};           // how often each has been plugged in
    std::array<std::optional<std::string>, sim::instrument_count>
        tags_;            // udev's tags for the plugged-in node
    bool settled_ = true; // udev has handled every event so far
    std::vector<std::string> problems_;
};

// The user's, with the groups the user is in; throws std::runtime_error where the
// machine has no such user.
Credentials credentials_of(const std::string& user);

// Who a scenario's runs run as on the operator's machine: root's cases are the
// operator's (a member of plugdev); setwave is never run as root there.
const char* driver_user(scenario::User user);

// Runs the scenario on the driver: plugs in its instruments, runs its runs, unplugs
// them.
Result run_on_driver(const scenario::Scenario& c, const DriverSettings& settings,
                     ExecuteSettings execute_settings);

} // namespace runner
