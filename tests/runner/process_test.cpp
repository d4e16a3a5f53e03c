// The process runner the whole-run tests and the fault matrix start everything with.
#include "process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

using runner::Input;
using runner::Output;
using runner::ProcessOptions;
using runner::ProcessResult;
using runner::run_process;

// The options are taken by value, so a test can set up one ProcessOptions and use it for several
// runs.
ProcessResult shell(const std::string& script, ProcessOptions process = {}) {
    process.argv = {"sh", "-c", script};
    return run_process(process);
}

TEST(Process, CapturesBothOutputsAndTheStatus) {
    ProcessResult result = shell("printf out; printf err >&2; exit 3");
    EXPECT_EQ(result.out, "out");
    EXPECT_EQ(result.err, "err");
    EXPECT_EQ(result.status, 3);
    EXPECT_FALSE(result.timed_out);
}

TEST(Process, FeedsInputThroughAPipe) {
    ProcessOptions process;
    // These 200,003 bytes exceed what a Linux pipe holds by default (65,536), so they get through
    // only if the child reads while the runner writes.
    process.input = std::string(200000, 'x') + "end";
    ProcessResult result = shell("test -p /dev/stdin && wc -c", process);
    EXPECT_EQ(result.out, "200003\n");
}

TEST(Process, GivesInputAsARegularFileFromItsStart) {
    ProcessOptions process;
    process.in = Input::file;
    process.input = "one\ntwo\n";
    ProcessResult result = shell("test -f /dev/stdin && read a && read b && echo $b$a", process);
    EXPECT_EQ(result.out, "twoone\n");
}

TEST(Process, SharesAGivenInputThatTheCallerKeeps) {
    int fd = runner::input_descriptor(Input::file, "one\ntwo\n");
    ProcessOptions process;
    process.in = Input::given;
    process.input_fd = fd;
    EXPECT_EQ(shell("read a && echo $a", process).out, "one\n");
    // Each run gets a duplicate of `fd` with the same file offset. The first shell leaves it just
    // after its own line, so this one starts at the second.
    EXPECT_EQ(shell("read b && echo $b", process).out, "two\n") << "the second run goes on";
    close(fd);
}

TEST(Process, CallsBackOnceAtTheFirstOutputWhileTheChildWaits) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ProcessOptions process;
    process.in = Input::given;
    process.input_fd = fds[0];
    int calls = 0;
    int seen = 0;
    process.on_first_output = [&](int pid) {
        ++calls;
        seen = pid;
        // The child has asked and waits: only what is written now lets it end.
        EXPECT_EQ(write(fds[1], "x\n", 2), 2);
        close(fds[1]);
    };
    // `$$` is the shell's process id, which exec leaves as fork gave it, so it must equal the id
    // handed to the callback.
    ProcessResult result = shell("echo asked; read a; echo $$ got $a", process);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result.out, "asked\n" + std::to_string(seen) + " got x\n");
    close(fds[0]);
}

// The word "empty" is itself the output that releases the input. The loop then repeats cat until
// one ends at end of file rather than at a pipe that is empty but still open.
TEST(Process, FeedsALatePipeOnlyOnceTheChildHasWritten) {
    ProcessOptions process;
    process.in = Input::late_pipe;
    process.input = "word\n";
    // The first cat finds nothing and, the pipe being non-blocking, fails at once.
    ProcessResult result =
        shell("cat 2>/dev/null || echo empty; until cat 2>/dev/null; do :; done", process);
    EXPECT_EQ(result.out, "empty\nword\n");
}

TEST(Process, GivesInputsThatCannotBeRead) {
    const std::string refused = "! read -r line 2>/dev/null && echo refused";
    ProcessOptions process;
    process.in = Input::directory;
    EXPECT_EQ(shell("test -d /dev/stdin && " + refused, process).out, "refused\n");
    process.in = Input::write_only;
    // Writing x through descriptor 0 succeeds, which shows that it is open; the read then fails
    // because of the access mode, not for want of an input.
    EXPECT_EQ(shell("test -f /dev/stdin && echo x >&0 && " + refused, process).out, "refused\n");
}

TEST(Process, ClosesWhatItIsToldTo) {
    ProcessOptions process;
    process.in = Input::closed;
    process.err = Output::closed;
    ProcessResult result =
        shell("for fd in 0 1 2; do test -e /proc/$$/fd/$fd && echo $fd; done", process);
    EXPECT_EQ(result.out, "1\n");
}

TEST(Process, ClosedStandardOutputLeavesNothingToRead) {
    ProcessOptions process;
    process.out = Output::closed;
    ProcessResult result = shell("echo lost || exit 4", process);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 4) << "echo to a closed descriptor fails";
}

TEST(Process, BrokenPipeEndsAWriterBySigpipe) {
    ProcessOptions process;
    process.out = Output::broken_pipe;
    // With no shell in between, the status is echo's own: 128 + 13 = 141 on Linux. It depends on
    // the child having SIGPIPE's default action back.
    process.argv = {"/bin/echo", "hello"};
    EXPECT_EQ(run_process(process).status, 128 + SIGPIPE);
}

TEST(Process, PassesEnvironmentOnTopOfItsOwn) {
    ProcessOptions process;
    process.environment = {"HOME=/nowhere", "EXTRA=1"};
    // The count must be 1: an inherited HOME is replaced, not merely followed by the new one.
    ProcessResult result = shell("echo $HOME $EXTRA; env | grep -c '^HOME='", process);
    EXPECT_EQ(result.out, "/nowhere 1\n1\n");
}

TEST(Process, WatchdogKillsTheWholeProcessGroup) {
    ProcessOptions process;
    process.timeout = std::chrono::milliseconds(300);
    auto started = std::chrono::steady_clock::now();
    // The grandchild keeps the output open: only killing the group ends it.
    ProcessResult result = shell("sleep 30 & sleep 30; echo never", process);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.status, 128 + SIGKILL);
    EXPECT_EQ(result.out, "");
    // Far above the 300 ms timeout but well below the 30 seconds of the sleeps, so a slow machine
    // passes while waiting for either sleep fails.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(Process, SaysWhenTheProgramCannotStart) {
    ProcessOptions process;
    process.argv = {"/nonexistent/program"};
    // The fork succeeds and the exec fails in the child, so this shows as a status and not as an
    // exception.
    EXPECT_EQ(run_process(process).status, 127);
}

} // namespace
