// The bench's runner as its users meet it: its options, its exit statuses, and a
// machine left as it was.
#include "process.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include <string>
#include <vector>

using testing_support::ProcessOptions;
using testing_support::run_process;

namespace {

const std::string runner = std::string(SETWAVE_BUILD_DIR) + "/sim/setwave-bench";

struct RunnerCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err; // the start of standard error
};

void PrintTo(const RunnerCase& c, std::ostream* os) {
    *os << c.name;
}

class RunnerStatus : public ::testing::TestWithParam<RunnerCase> {};

TEST_P(RunnerStatus, TellsWhatHappened) {
    ProcessOptions process;
    process.argv = {runner};
    process.argv.insert(process.argv.end(), GetParam().args.begin(), GetParam().args.end());
    testing_support::ProcessResult result = run_process(process);
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.err.substr(0, GetParam().err.size()), GetParam().err);
}

// clang-format off
const RunnerCase invocations[] = {
    // name, arguments, status, start of standard error
    {"command_status_passes_through", {"/bin/sh", "-c", "exit 7"}, 7, ""},
    {"signal_gives_128_plus_it", {"/bin/sh", "-c", "kill -9 $$"}, 128 + 9, ""},
    {"missing_command", {"/nonexistent/command"}, 127,
        "setwave-bench: cannot run /nonexistent/command: No such file"},
    {"unknown_option", {"--frobnicate", "/bin/true"}, 125,
        "setwave-bench: unknown option: --frobnicate\n"},
    {"option_without_value", {"--timeout"}, 125,
        "setwave-bench: option --timeout needs a value\n"},
    {"bad_timeout", {"--timeout", "soon", "/bin/true"}, 125,
        "setwave-bench: --timeout must be a whole number of milliseconds from 0 to 86400000, not "
        "'soon'\n"},
    {"unknown_fault", {"--fault0", "melt", "/bin/true"}, 125,
        "setwave-bench: unknown fault: melt\n"},
    {"unplug_without_count", {"--fault1", "unplug", "/bin/true"}, 125,
        "setwave-bench: unplug needs the operation it happens at, as unplug@N: unplug\n"},
    {"malformed_escape", {"--identity0", "a\\q", "/bin/true"}, 125,
        "setwave-bench: malformed escape in identity: a\\q\n"},
    {"no_third_instrument", {"--identity2", "x", "/bin/true"}, 125,
        "setwave-bench: unknown option: --identity2\n"},
    {"unreadable_identity_file", {"--identity-file0", "/nonexistent", "/bin/true"}, 125,
        "setwave-bench: cannot read identity file /nonexistent: No such file or directory\n"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Invocations, RunnerStatus, ::testing::ValuesIn(invocations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Runner, HelpNamesEveryOption) {
    ProcessOptions process;
    process.argv = {runner, "--help"};
    testing_support::ProcessResult result = run_process(process);
    EXPECT_EQ(result.status, 0);
    for (const char* option :
         {"--swap", "--timeout", "--transcriptN", "--summary", "--help", "--identityN",
          "--identity-fileN", "--replyN", "--faultN", "absent", "refuse-open", "unplug@N",
          "write-eio", "write-timeout", "short-write", "no-reply"}) {
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
    }
}

std::vector<std::string> names_in(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Mount IDs and points of this process's namespace, which the bench must not touch.
std::string mount_table() {
    return testing_support::read_file("/proc/self/mountinfo");
}

bool process_running(const std::string& marker) {
    for (const std::string& pid : names_in("/proc")) {
        if (testing_support::read_file("/proc/" + pid + "/cmdline").find(marker) !=
            std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(Runner, LeavesTheMachineAsItWas) {
    std::string mounts = mount_table();
    std::vector<std::string> dev = names_in("/dev");
    ProcessOptions process;
    // Writes where an absent instrument would be, and leaves a process behind.
    process.argv = {
        runner,   "--fault0",
        "absent", "/bin/sh",
        "-c",     "echo x > /dev/usbtmc0; sleep 31.5 & grep -c setwave-bench /proc/self/mountinfo"};
    testing_support::ProcessResult result = run_process(process);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out, "0\n") << "the command saw no bench";
    EXPECT_EQ(mount_table(), mounts);
    EXPECT_EQ(names_in("/dev"), dev);
    EXPECT_FALSE(process_running("31.5")) << "a process outlived its bench";
}

} // namespace
