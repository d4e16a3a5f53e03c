// The bench's runner as its users meet it: its options, its exit statuses, and a
// machine left as it was. Run with the paths of setwave-bench and setwave as its
// arguments.
#include "bench_options.h"
#include "fault.h"
#include "instrument.h"
#include "nodes.h"
#include "poll_waiters.h"
#include "process.h"
#include "records.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using runner::ProcessOptions;
using runner::ProcessResult;
using runner::run_process;

namespace {

std::string bench_program; // setwave-bench, from the command line
std::string setwave;       // setwave, from the command line

// Stands for setwave-bench in an argument list written before it is known.
const std::string bench_itself = "<setwave-bench>";

ProcessResult run_bench(std::vector<std::string> args) {
    ProcessOptions process;
    process.argv = {bench_program};
    for (const std::string& arg : args) {
        process.argv.push_back(arg == bench_itself ? bench_program : arg);
    }
    return run_process(process);
}

struct RunnerCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err; // the start of standard error; getopt_long's messages start with argv[0]
};

void PrintTo(const RunnerCase& c, std::ostream* os) {
    *os << c.name;
}

class RunnerStatus : public ::testing::TestWithParam<RunnerCase> {};

TEST_P(RunnerStatus, TellsWhatHappened) {
    ProcessResult result = run_bench(GetParam().args);
    std::string err = GetParam().err;
    if (err.rfind(bench_itself, 0) == 0) {
        err.replace(0, bench_itself.size(), bench_program);
    }
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.err.substr(0, err.size()), err);
}

const std::string hint = "Try 'setwave-bench --help'.\n";
// The summary's last line, for a bench of FUSE files.
const std::string file_nodes = "setwave-bench: the nodes are regular files, served through FUSE\n";

// clang-format off
const RunnerCase invocations[] = {
    // name, arguments, status, start of standard error
    {"command_status_passes_through", {"/bin/sh", "-c", "exit 7"}, 7, ""},
    {"signal_gives_128_plus_it", {"/bin/sh", "-c", "kill -9 $$"}, 128 + 9, ""},
    {"missing_command", {"/nonexistent/command"}, 127,
        "setwave-bench: cannot run /nonexistent/command: No such file"},
    {"command_options_are_its_own", {"/bin/sh", "-c", "exit $#", "sh", "--help", "--swap=1"}, 2,
        ""},
    {"unknown_option", {"--frobnicate", "/bin/true"}, 125,
        bench_itself + ": unrecognized option '--frobnicate'\n" + hint},
    {"unknown_option_with_value", {"--frobnicate=3", "/bin/true"}, 125,
        bench_itself + ": unrecognized option '--frobnicate=3'\n" + hint},
    {"unknown_short_option", {"-x", "/bin/true"}, 125,
        bench_itself + ": invalid option -- 'x'\n" + hint},
    {"ambiguous_abbreviation", {"--identity", "x", "/bin/true"}, 125,
        bench_itself + ": option '--identity' is ambiguous; possibilities: '--identity0' "
        "'--identity1' '--identity-file0' '--identity-file1'\n" + hint},
    {"unique_abbreviation", {"--time", "100", "--", "/bin/sh", "-c", "exit 4"}, 4, ""},
    {"option_without_value", {"--timeout"}, 125,
        bench_itself + ": option '--timeout' requires an argument\n" + hint},
    {"swap_takes_no_value", {"--swap=1", "/bin/true"}, 125,
        bench_itself + ": option '--swap' doesn't allow an argument\n" + hint},
    {"version_takes_no_value", {"--version=2"}, 125,
        bench_itself + ": option '--version' doesn't allow an argument\n"},
    {"help_before_a_bad_value", {"--identity-file0", "/nonexistent", "--help"}, 0, ""},
    {"bad_timeout", {"--timeout", "soon", "/bin/true"}, 125,
        "setwave-bench: --timeout must be a whole number of milliseconds from 0 to 86400000, not "
        "'soon'\n"},
    {"timeout_past_its_bound", {"--timeout", "9999999999", "/bin/true"}, 125,
        "setwave-bench: --timeout must be a whole number of milliseconds from 0 to 86400000, not "
        "'9999999999'\n"},
    {"timeout_at_its_bound", {"--timeout", "86400000", "/bin/true"}, 0, ""},
    {"unknown_fault", {"--fault0", "melt", "/bin/true"}, 125,
        "setwave-bench: unknown fault: melt\n" + hint},
    {"unplug_without_count", {"--fault1", "unplug", "/bin/true"}, 125,
        "setwave-bench: unplug needs the operation it happens at, as unplug@N: unplug\n"},
    {"fault_count_past_its_bound", {"--fault0", "no-reply@4294967296", "/bin/true"}, 125,
        "setwave-bench: the count after '@' in no-reply@4294967296 must be a whole number from 1 "
        "to 4294967295, not '4294967296'\n"},
    {"malformed_escape", {"--identity0", "a\\q", "/bin/true"}, 125,
        "setwave-bench: malformed escape in identity: a\\q\n"},
    {"no_third_instrument", {"--identity2", "x", "/bin/true"}, 125,
        bench_itself + ": unrecognized option '--identity2'\n"},
    {"unreadable_identity_file", {"--identity-file0", "/nonexistent", "/bin/true"}, 125,
        "setwave-bench: cannot read identity file /nonexistent: No such file or directory\n"},
    {"identity_file_a_directory", {"--identity-file0", "/tmp", "/bin/true"}, 125,
        "setwave-bench: cannot read identity file /tmp: Is a directory\n" + hint},
    {"identity_file_without_end", {"--identity-file1", "/dev/zero", "/bin/true"}, 125,
        "setwave-bench: identity file /dev/zero holds more than 16777216 bytes\n" + hint},
    {"description_missing", {"--instrument0", "/nonexistent", "/bin/true"}, 125,
        "setwave-bench: /nonexistent: cannot be read: No such file or directory\n" + hint},
    {"description_a_directory", {"--instrument1", "/tmp", "/bin/true"}, 125,
        "setwave-bench: /tmp: cannot be read: Is a directory\n" + hint},
    {"description_without_end", {"--instrument0", "/dev/zero", "/bin/true"}, 125,
        "setwave-bench: /dev/zero: holds more than 16777216 bytes\n" + hint},
    {"description_named_by_an_empty_string", {"--instrument0=", "/bin/true"}, 125,
        "setwave-bench: --instrument0 needs a file name, not an empty string\n" + hint},
    {"reply_to_identity_refused", {"--reply0", "*IDN?=X", "/bin/true"}, 125,
        "setwave-bench: the reply to *IDN? is the identity: *IDN?=X\n" + hint},
    {"reply_to_no_query_refused", {"--reply1", "FOO=bar", "/bin/true"}, 125,
        "setwave-bench: a query's header is one word of printable ASCII ending in '?': FOO=bar\n"},
    {"reply_to_two_words_refused", {"--reply0", "A B?=x", "/bin/true"}, 125,
        "setwave-bench: a query's header is one word of printable ASCII ending in '?': A B?=x\n"},
    {"reply_without_text", {"--reply0", "FOO?", "/bin/true"}, 125,
        "setwave-bench: reply must be QUERY=TEXT: FOO?\n"},
    {"reply_with_a_malformed_escape", {"--reply0", "A?=\\q", "/bin/true"}, 125,
        "setwave-bench: malformed escape in reply: A?=\\q\n" + hint},
    {"identity_file_named_by_an_empty_string", {"--identity-file0=", "/bin/true"}, 125,
        "setwave-bench: --identity-file0 needs a file name, not an empty string\n" + hint},
    {"transcript_named_by_an_empty_string", {"--transcript0", "", "/bin/true"}, 125,
        "setwave-bench: --transcript0 needs a file name, not an empty string\n" + hint},
    {"reply_to_identity_in_small_letters_refused", {"--reply0", "*idn?=X", "/bin/true"}, 125,
        "setwave-bench: the reply to *IDN? is the identity: *idn?=X\n" + hint},
    {"replies_to_one_header_in_other_letters_refused", {"--reply0", "syst:err?=a", "--reply0",
        "SYST:ERR?=b", "/bin/true"}, 125,
        "setwave-bench: a reply to syst:err? is set already, and headers match without regard "
        "to case: SYST:ERR?=b\n" + hint},
    {"replies_to_one_header_on_both_instruments", {"--reply0", "syst:err?=a", "--reply1",
        "SYST:ERR?=b", "/bin/true"}, 0, ""},
    {"transcript_checked_before_the_command", {"--transcript0", "/nonexistent/x", "--",
        "/bin/sh", "-c", "echo ran >&2; exit 3"}, 125,
        "setwave-bench: cannot write the transcript to /nonexistent/x: No such file or "
        "directory\n"},
    {"transcript_a_directory", {"--transcript1", "/tmp", "/bin/true"}, 125,
        "setwave-bench: cannot write the transcript to /tmp: Is a directory\n"},
    {"help_to_a_full_disk", {"/bin/sh", "-c", "exec \"$0\" --help >/dev/full", bench_itself}, 125,
        "setwave-bench: cannot write to standard output: No space left on device\n"},
    {"summary_to_a_full_disk", {"/bin/sh", "-c", "exec \"$0\" --summary true 2>/dev/full",
        bench_itself}, 125, ""},
    // The command's mounts are its own: the outer bench keeps its /dev.
    {"no_fuse_node_in_dev", {"/bin/sh", "-c", "mount -t tmpfs empty /dev && exec \"$0\" true",
        bench_itself}, 125, "setwave-bench: there is no /dev/fuse, though the kernel has FUSE: "
        "this /dev lacks the node (mknod /dev/fuse c 10 229 makes it)\n"},
    {"nodes_of_an_unknown_kind", {"--nodes", "block", "/bin/true"}, 125,
        "setwave-bench: --nodes takes files, cuse or auto, not \"block\"\n" + hint},
    {"cuse_without_dev_cuse", {"/bin/sh", "-c",
        "mount -t tmpfs empty /dev && exec \"$0\" --nodes cuse true", bench_itself}, 125,
        "setwave-bench: cannot make the nodes character devices: there is no /dev/cuse: load the "
        "cuse module (modprobe cuse)\n"},
    // Device nodes made in a user namespace open nothing: files, wherever /dev/cuse is.
    {"auto_in_a_user_namespace_serves_files", {"/bin/sh", "-c",
        "exec unshare -r \"$0\" --nodes auto -- /bin/sh -c 'test -f /dev/usbtmc0'",
        bench_itself}, 0, ""},
    {"both_transcripts_discarded", {"--transcript0", "/dev/null", "--transcript1", "/dev/null",
        "/bin/true"}, 0, ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Invocations, RunnerStatus, ::testing::ValuesIn(invocations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Runner, HelpNamesEveryOptionAndFault) {
    ProcessResult result = run_bench({"--help"});
    EXPECT_EQ(result.status, 0);
    sim::BenchOptions unused;
    for (const sim::OptionGroup& group : sim::bench_option_table(unused)) {
        EXPECT_NE(result.out.find("\n" + group.heading + "\n"), std::string::npos) << group.heading;
        for (const sim::Option& option : group.options) {
            std::string item = "\n  " + sim::label(option);
            EXPECT_FALSE(option.help.empty()) << option.name;
            EXPECT_TRUE(result.out.find(item + "  ") != std::string::npos ||
                        result.out.find(item + "\n") != std::string::npos)
                << option.name;
        }
    }
    for (const sim::FaultKindInfo& kind : sim::fault_kinds()) {
        EXPECT_NE(result.out.find("\n  " + kind.syntax + " "), std::string::npos) << kind.name;
    }
}

// Records cost memory as traffic grows: an instrument keeps them for its
// transcript alone.
TEST(Runner, KeepsRecordsOnlyForATranscript) {
    for (auto [option, transcribed] :
         {std::pair{"--summary", std::array<bool, 2>{false, false}},
          std::pair{"--transcript1", std::array<bool, 2>{false, true}},
          std::pair{"--transcript0", std::array<bool, 2>{true, false}}}) {
        std::vector<std::string> args = {"setwave-bench", option};
        if (std::string(option) != "--summary") {
            args.push_back("t");
        }
        args.push_back("true");
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        sim::BenchOptions options =
            sim::parse_bench_options(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(options.bench.transcribed, transcribed) << option;
    }
}

TEST(Runner, VersionIsTheProjects) {
    ProcessResult result = run_bench({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "setwave-bench (setwave) " SETWAVE_VERSION "\n");
    EXPECT_EQ(result.err, "");
}

struct SummaryCase {
    const char* name;
    std::vector<std::string> args;
    std::string err;
};

void PrintTo(const SummaryCase& c, std::ostream* os) {
    *os << c.name;
}

class Summary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(Summary, GivesEachInstrumentsLastWaveformCommand) {
    std::vector<std::string> args = {"--summary"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    ProcessResult result = run_bench(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, GetParam().err + file_nodes);
}

// The start of the summary's line for an instrument of the model on the node.
std::string summary_of(int index, const std::string& model) {
    return "setwave-bench: " + sim::node_path(index) + ", model \"" + model + "\": ";
}

const std::string generator = summary_of(0, sim::generator_model);
const std::string oscilloscope = summary_of(1, sim::oscilloscope_model);

// clang-format off
INSTANTIATE_TEST_SUITE_P(Runner, Summary, ::testing::Values(
    SummaryCase{"none_received", {"/bin/true"},
        generator + "no waveform command\n" + oscilloscope + "no waveform command\n"},
    SummaryCase{"the_last_counts", {"/bin/sh", "-c",
        "printf 'C1:BSWV WVTP,SINE' > /dev/usbtmc0; printf 'C1:BSWV WVTP,RAMP' > /dev/usbtmc0"},
        generator + "last waveform command \"C1:BSWV WVTP,RAMP\"\n" + oscilloscope +
        "no waveform command\n"},
    SummaryCase{"empty_word", {"/bin/sh", "-c", "printf 'C1:BSWV WVTP,' > /dev/usbtmc1"},
        generator + "no waveform command\n" + oscilloscope +
        "last waveform command \"C1:BSWV WVTP,\"\n"},
    SummaryCase{"control_bytes_escaped", {"/bin/sh", "-c",
        "printf 'C1:BSWV WVTP,\\033[2J\\n\\001' > /dev/usbtmc0"},
        generator + "last waveform command \"C1:BSWV WVTP,\\e[2J\\n\\x01\"\n" + oscilloscope +
        "no waveform command\n"},
    SummaryCase{"swap_wherever_it_stands", {"--identity1", "ACME,DSO-1,1,1\\n", "--swap",
        "/bin/true"},
        summary_of(0, sim::oscilloscope_model) + "no waveform command\n" +
        summary_of(1, "DSO-1") + "no waveform command\n"},
    SummaryCase{"in_small_letters", {"/bin/sh", "-c",
        "printf 'c1:bswv wvtp,SINE' > /dev/usbtmc0"},
        generator + "last waveform command \"c1:bswv wvtp,SINE\"\n" + oscilloscope +
        "no waveform command\n"},
    // printf writes the rest again, a message that is no waveform command.
    SummaryCase{"cut_short", {"--fault0", "short-write=14", "/bin/sh", "-c",
        "printf 'C1:BSWV WVTP,SINE' > /dev/usbtmc0"},
        generator + "last waveform command \"C1:BSWV WVTP,S\" (cut short: 14 of 17 bytes)\n" +
        oscilloscope + "no waveform command\n"},
    SummaryCase{"absent_and_unknown", {"--fault0", "absent", "--identity1", "X,\\e,Y\\n",
        "/bin/true"},
        "setwave-bench: /dev/usbtmc0: absent\n"
        "setwave-bench: /dev/usbtmc1, model \"\\e\": no waveform command\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Program headers match without regard to case, whoever wrote them.
TEST(Runner, QueriesAreAnsweredInAnyLetters) {
    ProcessResult result = run_bench(
        {"--reply0", "syst:err?=0\\n", "--identity0", "M,X,S,V\\n", "/bin/sh", "-c",
         "for q in SYST:ERR? syst:err? *idn? '*IDN?'; do printf %s \"$q\" > /dev/usbtmc0; "
         "head -n1 /dev/usbtmc0; done"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "0\n0\nM,X,S,V\nM,X,S,V\n");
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
    return runner::read_file("/proc/self/mountinfo");
}

// What a process was started with; nothing once it has gone.
std::string command_line(const std::string& pid) {
    std::string text;
    int fd = open(("/proc/" + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    for (ssize_t got; fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (fd >= 0) {
        close(fd);
    }
    return text;
}

bool process_running(const std::string& marker) {
    for (const std::string& pid : names_in("/proc")) {
        if (command_line(pid).find(marker) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A length of sleep, about `seconds`, that no other test process uses: its
// process can be found by it afterwards.
std::string marked_seconds(int seconds) {
    return std::to_string(seconds) + "." + std::to_string(getpid());
}

TEST(Runner, LeavesTheMachineAsItWas) {
    std::string mounts = mount_table();
    std::vector<std::string> dev = names_in("/dev");
    // Writes where an absent instrument would be, and leaves a process behind.
    const std::string marker = marked_seconds(31);
    ProcessResult result = run_bench({"--fault0", "absent", "/bin/sh", "-c",
                                      "echo x > /dev/usbtmc0; sleep " + marker +
                                          " & grep -c setwave-bench /proc/self/mountinfo"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out, "0\n") << "the command saw no bench";
    EXPECT_EQ(mount_table(), mounts);
    EXPECT_EQ(names_in("/dev"), dev);
    EXPECT_FALSE(process_running(marker)) << "a process outlived its bench";
}

// ps and pgrep inside see the command's processes alone: its first process, the
// shell and ps itself; the machine has many more.
TEST(Runner, CommandSeesOnlyItsOwnProcesses) {
    ASSERT_GT(names_in("/proc").size(), 20u);
    ProcessResult result = run_bench(
        {"/bin/sh", "-c", "ps -e -o pid=,comm=; pgrep -c -x sh; readlink /proc/self/fd/1"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The pipe to this test: the command's own /proc/self works.
    const std::string expected = "      1 setwave-bench\n      2 sh\n      3 ps\n1\npipe:";
    EXPECT_EQ(result.out.substr(0, expected.size()), expected);
}

TEST(Runner, InstrumentFilesShowTheBenchsStartTime) {
    std::time_t before = std::time(nullptr);
    ProcessResult result = run_bench({"/bin/sh", "-c", "stat -c %Y /dev/usbtmc0 /dev/usbtmc1"});
    std::time_t after = std::time(nullptr);
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream times(result.out);
    for (long long shown; times >> shown;) {
        EXPECT_GE(shown, before);
        EXPECT_LE(shown, after);
    }
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2);
}

// Reads that find no reply wait in turn on one instrument, as the driver serves
// one call at a time for each, and side by side on the two.
struct WaitingReaders {
    const char* name;
    std::string nodes; // one reader for each
    long least, most;  // the time they all take, in timeouts of 500 ms
};

void PrintTo(const WaitingReaders& w, std::ostream* os) {
    *os << w.name;
}

class Readers : public ::testing::TestWithParam<WaitingReaders> {};

TEST_P(Readers, WaitOutTheirTimeouts) {
    ProcessResult result =
        run_bench({"--timeout", "500", "/bin/sh", "-c",
                   "start=$(date +%s%N); for node in " + GetParam().nodes +
                       "; do (head -c1 \"$node\" 2>/dev/null || echo timed out) & done; wait; "
                       "echo $(( ($(date +%s%N) - start) / 1000000 ))"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::size_t last_line = result.out.rfind('\n', result.out.size() - 2) + 1;
    std::size_t readers = static_cast<std::size_t>(
        std::count(GetParam().nodes.begin(), GetParam().nodes.end(), ' ') + 1);
    std::size_t timeouts = 0;
    for (std::size_t at = 0; (at = result.out.find("timed out\n", at)) != std::string::npos; ++at) {
        ++timeouts;
    }
    EXPECT_EQ(timeouts, readers);
    long elapsed = std::stol(result.out.substr(last_line));
    EXPECT_GE(elapsed, GetParam().least * 500);
    EXPECT_LT(elapsed, GetParam().most * 500);
}

INSTANTIATE_TEST_SUITE_P(Runner, Readers,
                         ::testing::Values(WaitingReaders{"of_one_instrument_in_turn",
                                                          "/dev/usbtmc0 /dev/usbtmc0 /dev/usbtmc0",
                                                          3, 5},
                                           WaitingReaders{"of_two_instruments_side_by_side",
                                                          "/dev/usbtmc0 /dev/usbtmc1", 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader killed while it waits for a reply holds up nothing but the calls that
// wait their turn on its instrument: it is gone once its wait ends, within the
// timeout, and meanwhile the other instrument and the nodes are served at once.
TEST(Runner, AKilledReaderHoldsUpNothingElse) {
    ProcessResult result = run_bench(
        {"--timeout", "1000", "/bin/sh", "-c",
         "start=$(date +%s%N); took() { echo $(( ($(date +%s%N) - start) / 1000000 )); }; "
         "head -c1 /dev/usbtmc0 & reader=$!; sleep 0.2; kill -9 $reader; "
         "printf '*IDN?' > /dev/usbtmc1; head -n1 /dev/usbtmc1 > /dev/null; "
         "stat /dev/usbtmc0 > /dev/null; took; wait $reader; echo $?; took"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    long others = 0, reader_status = 0, reader_gone = 0;
    ASSERT_TRUE(lines >> others >> reader_status >> reader_gone) << result.out;
    EXPECT_LT(others, 700) << "the other calls waited for the killed reader";
    EXPECT_EQ(reader_status, 128 + SIGKILL);
    EXPECT_LT(reader_gone, 1700) << "the killed reader outlived its wait";
}

// Polls of each kind that wait on a node are woken when another process's open
// unplugs its instrument, however many polls another process made meanwhile;
// each finds the node hung up. The script prints what the waiter found and how many
// milliseconds after the unplug.
const std::string woken_poll = R"py(
import os, select, sys, time
kind, others = sys.argv[1], int(sys.argv[2])
waiter = os.open('/dev/usbtmc0', os.O_RDWR)
ready, told = os.pipe()
child = os.fork()
if child == 0:
    waiting = select.epoll() if kind == 'epoll' else select.poll()
    waiting.register(waiter, select.POLLIN)
    os.write(told, b'x')
    print([events for fd, events in waiting.poll(-1)])
    sys.exit(0)
os.read(ready, 1)
time.sleep(0.2)
other = select.poll()
other.register(os.open('/dev/usbtmc0', os.O_RDWR), select.POLLIN)
for _ in range(others):
    other.poll(1)
unplugged = time.monotonic()
try:
    os.open('/dev/usbtmc0', os.O_RDWR)
except FileNotFoundError:
    pass
os.waitpid(child, 0)
print(round((time.monotonic() - unplugged) * 1000))
)py";

struct WokenPoll {
    const char* name;
    std::string kind; // poll or epoll
    std::size_t others;
};

void PrintTo(const WokenPoll& w, std::ostream* os) {
    *os << w.name;
}

class WaitingPoll : public ::testing::TestWithParam<WokenPoll> {};

TEST_P(WaitingPoll, IsWokenByTheUnplug) {
    ProcessOptions process;
    process.argv = {bench_program, "--fault0", "unplug@3",      "python3",
                    "-c",          woken_poll, GetParam().kind, std::to_string(GetParam().others)};
    process.timeout = std::chrono::milliseconds(20000);
    ProcessResult result = run_process(process);
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    std::string found;
    long woken = 0;
    ASSERT_TRUE(std::getline(lines, found) && lines >> woken) << result.out;
    EXPECT_EQ(found, "[" + std::to_string(POLLERR | POLLHUP) + "]");
    EXPECT_LT(woken, 500);
}

INSTANTIATE_TEST_SUITE_P(Runner, WaitingPoll,
                         ::testing::Values(WokenPoll{"poll_without_a_timeout", "poll", 0},
                                           WokenPoll{"epoll", "epoll", 0},
                                           WokenPoll{"poll_past_many_polls_of_another", "poll",
                                                     sim::most_kept_polls + 100},
                                           WokenPoll{"epoll_past_many_polls_of_another", "epoll",
                                                     sim::most_kept_polls + 100}),
                         [](const auto& info) { return std::string(info.param.name); });

// A directory of its own for a test's files, removed with them.
struct ScratchDir {
    ScratchDir() {
        char pattern[] = "/tmp/bench_runner_test.XXXXXX";
        path = mkdtemp(pattern) ? pattern : "";
    }
    ~ScratchDir() {
        for (const std::string& name : names_in(path)) {
            unlink((path + "/" + name).c_str());
        }
        rmdir(path.c_str());
    }
    std::string path;
};

TEST(Runner, OneFileForBothTranscriptsIsRefusedBeforeTheCommandRuns) {
    ScratchDir dir;
    ProcessResult result = run_bench({"--transcript0", dir.path + "/t", "--transcript1",
                                      dir.path + "/./t", "/bin/sh", "-c", "echo ran"});
    EXPECT_EQ(result.status, 125);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "setwave-bench: --transcript0 and --transcript1 name the same file: " +
                              dir.path + "/t, " + dir.path + "/./t\n" + hint);
}

// A shell line run in `dir`, where "$B" is setwave-bench.
ProcessResult run_line(const std::string& dir, const std::string& line) {
    ProcessOptions process;
    process.argv = {"/bin/sh", "-c", "cd \"$1\" && B=\"$0\" && " + line, bench_program, dir};
    return run_process(process);
}

// A command that speaks to both instruments and writes on its standard output.
const std::string exchange = "sh -c 'echo prompt; printf \"*IDN?\" > /dev/usbtmc1; "
                             "printf \"C1:BSWV WVTP,SINE\" > /dev/usbtmc0'";

struct ResultsCase {
    const char* name;
    std::string line; // runs `exchange` on the bench
    int status;
    // Files and what they hold, in which <transcript0>, <transcript1>, <summary>
    // and <prompt> stand for what a run of `exchange` gives.
    std::vector<std::pair<std::string, std::string>> files;
    std::string err;
};

void PrintTo(const ResultsCase& c, std::ostream* os) {
    *os << c.name;
}

class Results : public ::testing::TestWithParam<ResultsCase> {};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST_P(Results, AreEachWrittenWhereTheyBelong) {
    ScratchDir dir;
    ProcessResult reference =
        run_line(dir.path, "\"$B\" --summary --transcript0 r0 --transcript1 r1 " + exchange);
    ASSERT_EQ(reference.status, 0) << reference.err;
    auto filled = [&](const std::string& text) {
        std::string out = replaced(text, "<prompt>", reference.out);
        out = replaced(out, "<summary>", reference.err);
        out = replaced(out, "<transcript0>", runner::read_file(dir.path + "/r0"));
        return replaced(out, "<transcript1>", runner::read_file(dir.path + "/r1"));
    };
    ProcessResult result = run_line(dir.path, GetParam().line);
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.err, filled(GetParam().err));
    for (const auto& [file, content] : GetParam().files) {
        EXPECT_EQ(runner::read_file(dir.path + "/" + file), filled(content)) << file;
    }
}

const std::string full = "setwave-bench: cannot write the transcript to /dev/full: No space "
                         "left on device\n";

// clang-format off
const ResultsCase results[] = {
    // The bench's own streams are written through, after what they hold.
    {"appended_to_its_standard_error", "printf 'earlier\\n' > log; \"$B\" --transcript0 "
        "/dev/stderr " + exchange + " 2>>log", 0, {{"log", "earlier\n<transcript0>"}}, ""},
    {"after_the_commands_output", "\"$B\" --transcript0 /dev/stdout " + exchange + " > out", 0,
        {{"out", "<prompt><transcript0>"}}, ""},
    {"its_standard_output_by_its_name", "\"$B\" --transcript1 out " + exchange + " > out", 0,
        {{"out", "<prompt><transcript1>"}}, ""},
    {"its_standard_error_by_proc", "printf 'earlier\\n' > log; \"$B\" --transcript0 "
        "/proc/self/fd/2 " + exchange + " 2>>log", 0, {{"log", "earlier\n<transcript0>"}}, ""},
    {"summary_after_the_transcript", "\"$B\" --summary --transcript0 /dev/stdout " + exchange +
        " > both 2>&1", 0, {{"both", "<prompt><transcript0><summary>"}}, ""},
    {"another_file_is_emptied_first", "seq 5000 > t; \"$B\" --transcript0 t " + exchange +
        " > out", 0, {{"t", "<transcript0>"}, {"out", "<prompt>"}}, ""},
    // A file that cannot be written stops none of the others.
    {"first_transcript_fails", "printf old > t1; \"$B\" --summary --transcript0 /dev/full "
        "--transcript1 t1 " + exchange + " > /dev/null", 125, {{"t1", "<transcript1>"}},
        "<summary>" + full},
    {"second_transcript_fails", "printf old > t0; \"$B\" --summary --transcript0 t0 "
        "--transcript1 /dev/full " + exchange + " > /dev/null", 125, {{"t0", "<transcript0>"}},
        "<summary>" + full},
    {"both_transcripts_fail", "\"$B\" --summary --transcript0 /dev/full --transcript1 /dev/full " +
        exchange + " > /dev/null", 125, {}, "<summary>" + full + full},
    {"summary_fails", "\"$B\" --summary --transcript0 t0 --transcript1 t1 " + exchange +
        " > /dev/null 2>/dev/full", 125, {{"t0", "<transcript0>"}, {"t1", "<transcript1>"}}, ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Runner, Results, ::testing::ValuesIn(results),
                         [](const auto& info) { return std::string(info.param.name); });

// The group the bench's nodes belong to run as root: plugdev, as the package's
// udev rule gives the driver's nodes, or root where the machine has no plugdev
// (udev then leaves the group as it is).
std::string node_group_as_root() {
    return getgrnam("plugdev") != nullptr ? "plugdev" : "root";
}

struct NodeAccessCase {
    const char* name;
    std::vector<std::string> as; // setpriv's options, or none for root
    const char* redirection;     // the shell's for the open: <, > or <>
    bool opens;                  // or fails with EACCES
};

void PrintTo(const NodeAccessCase& c, std::ostream* os) {
    *os << c.name;
}

class NodeAccess : public ::testing::TestWithParam<NodeAccessCase> {};

// The kernel lets in whom the node's owner, group and mode let in: root and the
// group's members, not an outsider, whatever the access.
TEST_P(NodeAccess, IsTheUdevRulesOnTheDriver) {
    std::string open_both;
    for (const char* node : {"/dev/usbtmc0", "/dev/usbtmc1"}) {
        open_both += std::string("true 3") + GetParam().redirection + node +
                     " 2>/dev/null && echo opened || echo refused; ";
    }
    // The shell says why it could not open, in words that depend on the access.
    open_both += "true 3" + std::string(GetParam().redirection) + "/dev/usbtmc0 || true";
    std::vector<std::string> args = {"/bin/sh", "-c", open_both};
    if (!GetParam().as.empty()) {
        args.insert(args.begin(), GetParam().as.begin(), GetParam().as.end());
        args.insert(args.begin(), "setpriv");
    }
    ProcessResult result = run_bench(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, GetParam().opens ? "opened\nopened\n" : "refused\nrefused\n");
    const std::string denied = ": Permission denied\n";
    if (GetParam().opens) {
        EXPECT_EQ(result.err, "");
    } else {
        ASSERT_GE(result.err.size(), denied.size());
        EXPECT_EQ(result.err.substr(result.err.size() - denied.size()), denied);
    }
}

const std::vector<std::string> outsider = {"--reuid=65534", "--regid=65534", "--clear-groups"};

const std::vector<std::string> member_by_primary_group() {
    return {"--reuid=65534", "--regid=" + node_group_as_root(), "--clear-groups"};
}

const std::vector<std::string> member_by_supplementary_group() {
    return {"--reuid=65534", "--regid=65534", "--groups=" + node_group_as_root()};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Runner, NodeAccess, ::testing::Values(
    NodeAccessCase{"root", {}, "<>", true},
    NodeAccessCase{"member_by_supplementary_group", member_by_supplementary_group(), "<>", true},
    NodeAccessCase{"member_by_primary_group", member_by_primary_group(), "<>", true},
    NodeAccessCase{"outsider_reading", outsider, "<", false},
    NodeAccessCase{"outsider_writing", outsider, ">", false},
    NodeAccessCase{"outsider_reading_and_writing", outsider, "<>", false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(Runner, AnOutsiderStillSeesTheNodes) {
    std::vector<std::string> args = {"setpriv"};
    args.insert(args.end(), outsider.begin(), outsider.end());
    args.insert(args.end(), {"stat", "-c", "%n %U %G %a", "/dev/usbtmc0", "/dev/usbtmc1"});
    ProcessResult result = run_bench(args);
    EXPECT_EQ(result.status, 0) << result.err;
    std::string group = node_group_as_root();
    EXPECT_EQ(result.out,
              "/dev/usbtmc0 root " + group + " 660\n/dev/usbtmc1 root " + group + " 660\n");
}

// How a user may run the bench: the words before it on the command line.
struct Way {
    const char* name;
    std::vector<std::string> before;
    // The group its nodes show inside: in a user namespace of its own only the
    // user's own group maps, and it is root's there.
    std::string node_group;
};

void PrintTo(const Way& w, std::ostream* os) {
    *os << w.name;
}

// An ordinary user, in a user namespace, with a /dev/fuse it may use, as most
// desktops give; the node is made in a mount namespace of the run's own.
const std::vector<std::string> as_ordinary_user = {
    "unshare",
    "-m",
    "sh",
    "-c",
    "mount -t tmpfs fuse /dev/shm && mknod -m 666 /dev/shm/fuse c 10 229 && "
    "mount --bind /dev/shm/fuse /dev/fuse && "
    "exec setpriv --reuid=65534 --regid=65534 --clear-groups unshare -r \"$@\"",
    "sh"};

class Ways : public ::testing::TestWithParam<Way> {
  protected:
    void SetUp() override {
        if (GetParam().before == as_ordinary_user) {
            ProcessResult result = run({bench_program, "--version"});
            if (result.status != 0) {
                GTEST_SKIP() << "an ordinary user cannot run the bench here: " << result.err;
            }
        }
    }

    static std::vector<std::string> words(const std::vector<std::string>& command) {
        std::vector<std::string> argv = GetParam().before;
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }

    static ProcessResult run(const std::vector<std::string>& command) {
        ProcessOptions process;
        process.argv = words(command);
        return run_process(process);
    }
};

TEST_P(Ways, MakePseudoTerminalsInside) {
    ProcessResult result = run({bench_program, "script", "-qc", "echo made", "/dev/null"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "made\r\n");
}

TEST_P(Ways, RunABenchInsideABench) {
    ProcessResult result = run({bench_program, bench_program, "--summary", "/bin/true"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, generator + "no waveform command\n" + oscilloscope +
                              "no waveform command\n" + file_nodes);
}

// The usual nodes are the machine's: the same devices, owners, groups and modes,
// whether the bench makes them, as root, or binds them, in a user namespace.
TEST_P(Ways, PassTheUsualNodesAsTheMachinesAre) {
    const std::string facts = "stat -L -c '%n %F %t:%T %U %G %a' /dev/null /dev/zero /dev/full "
                              "/dev/random /dev/urandom /dev/tty /dev/fuse";
    ProcessResult outside = run({"/bin/sh", "-c", facts});
    ProcessResult inside = run({bench_program, "/bin/sh", "-c",
                                facts + " && head -c 3 /dev/zero >/dev/null && echo used"});
    ASSERT_EQ(outside.status, 0) << outside.err;
    EXPECT_EQ(inside.status, 0) << inside.err;
    EXPECT_EQ(inside.out, outside.out + "used\n");
}

// A FUSE file cannot be a character device: the rest is the driver's node's.
TEST_P(Ways, ShowTheNodesOwnerGroupAndMode) {
    ProcessResult result =
        run({bench_program, "stat", "-c", "%F %U %G %a", "/dev/usbtmc0", "/dev/usbtmc1"});
    EXPECT_EQ(result.status, 0) << result.err;
    std::string facts = "regular empty file root " + GetParam().node_group + " 660\n";
    EXPECT_EQ(result.out, facts + facts);
}

// Words as the shell reads them back.
std::string shell_words(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        line += (line.empty() ? "'" : " '") + replaced(word, "'", "'\\''") + "'";
    }
    return line;
}

// The bench started on a terminal: inside, that terminal keeps its name, and a
// terminal made inside gets another.
TEST_P(Ways, KeepTheCallersTerminalByItsName) {
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    std::string inside = "tty > \"$0/inside\"; script -qc tty /dev/null > \"$0/made\"";
    std::string line = "tty > " + shell_words({dir.path + "/outside"}) + "; " +
                       shell_words(words({bench_program, "sh", "-c", inside, dir.path}));
    ProcessOptions process;
    process.argv = {"script", "-qec", line, "/dev/null"};
    ProcessResult result = run_process(process);
    EXPECT_EQ(result.status, 0) << result.err << result.out;
    std::string outside = runner::read_file(dir.path + "/outside");
    ASSERT_EQ(outside.rfind("/dev/pts/", 0), 0u) << outside;
    EXPECT_EQ(runner::read_file(dir.path + "/inside"), outside);
    // What script shows, after any echo of what its own input brought.
    std::string made = runner::read_file(dir.path + "/made");
    std::size_t name = made.find("/dev/pts/");
    ASSERT_NE(name, std::string::npos) << made;
    EXPECT_NE(made.substr(name, made.find('\r', name) - name) + "\n", outside);
}

INSTANTIATE_TEST_SUITE_P(Runner, Ways,
                         ::testing::Values(Way{"as_root", {}, node_group_as_root()},
                                           Way{"user_namespace", {"unshare", "-r"}, "root"},
                                           Way{"ordinary_user", as_ordinary_user, "root"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DescriptionCase {
    const char* name;
    std::string yaml;
    std::vector<std::string>
        args; // <file> stands for the description's file, <setwave> for setwave
    int status;
    std::string err; // the start of standard error; <file> as in args
};

void PrintTo(const DescriptionCase& c, std::ostream* os) {
    *os << c.name;
}

class Description : public ::testing::TestWithParam<DescriptionCase> {};

std::string with_paths(std::string text, const std::string& file) {
    for (auto [mark, path] :
         {std::pair<std::string, std::string>{"<file>", file}, {"<setwave>", setwave}}) {
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
            text.replace(at, mark.size(), path);
        }
    }
    return text;
}

TEST_P(Description, SetsUpTheWholeInstrument) {
    ScratchDir dir;
    std::string file = dir.path + "/instrument.yaml";
    std::ofstream(file) << GetParam().yaml;
    ProcessOptions process;
    process.argv = {bench_program};
    for (const std::string& arg : GetParam().args) {
        process.argv.push_back(with_paths(arg, file));
    }
    process.input = "SINE\n";
    ProcessResult result = run_process(process);
    std::string err = with_paths(GetParam().err, file);
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.err.substr(0, err.size()), err);
}

const std::string generator_description = "model: " + std::string(sim::generator_model) +
                                          "\n"
                                          "replies:\n"
                                          "  \"SYST:ERR?\": \"0,\\\"No error\\\"\\n\"\n"
                                          "faults: [ \"write-eio@3\" ]\n";
// Ten levels of ten aliases to the level below: followed, ten billion texts.
const std::string alias_bomb = [] {
    std::string text = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    for (char level = 'b'; level <= 'j'; ++level) {
        std::string below = std::string("*") + static_cast<char>(level - 1);
        text += std::string(1, level) + ": &" + level + " [" + below;
        for (int alias = 1; alias < 10; ++alias) {
            text += ", " + below;
        }
        text += "]\n";
    }
    return text;
}();
const std::string together = " cannot go together: a description sets up the whole instrument\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Runner, Description, ::testing::Values(
    // The third write is the waveform command.
    DescriptionCase{"a_generator_for_setwave", generator_description,
        {"--instrument0", "<file>", "--", "<setwave>"}, 1, "**ERROR** write to file failed.\n"},
    DescriptionCase{"from_the_stock_identity_of_its_file", "replies: {\"A?\": \"x\\n\"}\n",
        {"--swap", "--instrument0", "<file>", "--summary", "/bin/sh", "-c",
         "printf 'A?' > /dev/usbtmc0; head -n1 /dev/usbtmc0 >&2"}, 0,
        "x\n" + summary_of(0, sim::oscilloscope_model) + "no waveform command\n"},
    DescriptionCase{"another_option_after_it", generator_description,
        {"--instrument0", "<file>", "--fault0", "absent", "/bin/true"}, 125,
        "setwave-bench: --instrument0 and --fault0" + together + hint},
    DescriptionCase{"another_option_before_it", generator_description,
        {"--reply1", "A?=x", "--instrument1", "<file>", "/bin/true"}, 125,
        "setwave-bench: --reply1 and --instrument1" + together},
    DescriptionCase{"given_twice", generator_description,
        {"--instrument1", "<file>", "--instrument1", "<file>", "/bin/true"}, 125,
        "setwave-bench: --instrument1 is given twice: a description sets up the whole "
        "instrument\n"},
    DescriptionCase{"options_for_the_other_instrument", generator_description,
        {"--instrument0", "<file>", "--identity1", "X", "--fault1", "absent", "/bin/true"}, 0,
        ""},
    DescriptionCase{"refused_by_file_and_line", "replies: {}\nfaults: [melt]\n",
        {"--instrument0", "<file>", "/bin/true"}, 125,
        "setwave-bench: <file>:2: faults: unknown fault: melt\n" + hint},
    DescriptionCase{"a_negative_delay", "dialogues:\n  - {q: \"A?\", r: x, delay: -1}\n",
        {"--instrument0", "<file>", "/bin/true"}, 125,
        "setwave-bench: <file>:2: dialogues.delay: the delay must be a number of seconds from 0 "
        "to 3600, as 0.25, not '-1'\n" + hint},
    DescriptionCase{"a_block_past_16_mib",
        "dialogues: [{q: \"A?\", block: {repeat: x, count: 16777217}}]\n",
        {"--instrument0", "<file>", "/bin/true"}, 125,
        "setwave-bench: <file>:1: dialogues.block: the block would hold more than 16777216 "
        "bytes\n" + hint},
    DescriptionCase{"a_pyvisa_sim_delay_that_is_no_number",
        "spec: '1.1'\ndevices:\n  d:\n    dialogues: [{q: A, r: x, delay: soon}]\n",
        {"--instrument0", "<file>", "/bin/true"}, 125,
        "setwave-bench: <file>:4: devices.d.dialogues.delay: the delay must be a number of "
        "seconds from 0 to 3600, as 0.25, not 'soon'\n" + hint},
    DescriptionCase{"an_alias_bomb", alias_bomb, {"--instrument0", "<file>", "/bin/true"}, 125,
        "setwave-bench: <file>:1: a: unknown key (known: identity, model, replies, dialogues, faults, "
        "accepts, capabilities)\n" + hint},
    DescriptionCase{"a_quoted_text_left_open", "identity: \"abc\n",
        {"--instrument0", "<file>", "/bin/true"}, 125,
        "setwave-bench: <file>:2: found unexpected end of stream while scanning a quoted scalar "
        "that starts at line 1\n" + hint},
    DescriptionCase{"a_second_document", "identity: x\n---\nidentity: y\n",
        {"--instrument1", "<file>", "/bin/true"}, 125,
        "setwave-bench: <file>:2: a second document starts here; the file must hold one\n"},
    DescriptionCase{"binary_without_its_padding", "identity: !!binary \"SGVsbG8\"\n",
        {"--instrument0", "<file>", "/bin/true"}, 125,
        "setwave-bench: <file>:1: !!binary holds no valid base64"},
    DescriptionCase{"an_empty_file", "", {"--instrument0", "<file>", "/bin/true"}, 125,
        "setwave-bench: <file>:1: no document: the file is empty or holds only comments\n"},
    DescriptionCase{"nested_too_deep", "faults: " + std::string(100, '[') +
        std::string(100, ']') + "\n", {"--instrument0", "<file>", "/bin/true"}, 125,
        "setwave-bench: <file>:1: collections nest more than 64 deep here\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// setwave-bench running in the background, once its command has written a line.
struct Background {
    pid_t pid = -1;
    int err = -1; // its standard error
};

Background start_bench(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {bench_program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    for (char c = 0; c != '\n' && read(out[0], &c, 1) == 1;) {
    }
    close(out[0]);
    return {pid, err[0]};
}

// Its exit status, as a shell gives it, and its standard error.
std::pair<int, std::string> finish(const Background& bench) {
    std::string err;
    char buffer[4096];
    for (ssize_t got; (got = read(bench.err, buffer, sizeof buffer)) > 0;) {
        err.append(buffer, static_cast<std::size_t>(got));
    }
    close(bench.err);
    int status = 0;
    waitpid(bench.pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), err};
}

// A chroot on a tree that a shared mount holds, made in a mount namespace of the
// fixture's own: $1 the scratch directory, $2 setwave-bench, $3 whether the root
// is a directory or a mount point, $4 whether /proc is mounted in it. The bench
// runs $5 from /usr in the chroot; the fixture's mount table is kept before, while
// the command runs (until it removes /tmp/running) and after.
const std::string chroot_fixture = R"sh(set -e
dir=$1 root=$1/mnt/root
mkdir "$dir/mnt"
trap 'umount -l "$dir/mnt"; rmdir "$dir/mnt"' EXIT
mount -t tmpfs chroot "$dir/mnt"
mount --make-shared "$dir/mnt"
mkdir "$root" "$root/usr" "$root/dev" "$root/proc" "$root/tmp"
for d in bin sbin lib lib32 lib64 libx32; do
    if [ -L "/$d" ]; then ln -s "$(readlink "/$d")" "$root/$d"
    elif [ -d "/$d" ]; then mkdir "$root/$d"; mount --bind "/$d" "$root/$d"; fi
done
mount --bind /usr "$root/usr"
mount --bind /dev "$root/dev"
if [ "$4" = mounted ]; then mount -t proc proc "$root/proc"; fi
if [ "$3" = mount-point ]; then mount --rbind "$root" "$root"; fi
cp "$2" "$root/setwave-bench"
cat /proc/self/mountinfo > "$dir/before"
status=0
chroot "$root" /bin/sh -c 'cd /usr && exec /setwave-bench /bin/sh -c "$0"' "$5" \
    > "$dir/out" 2> "$dir/err" & bench=$!
while [ ! -e "$root/tmp/running" ] && kill -0 $bench 2> /dev/null; do sleep 0.05; done
cat /proc/self/mountinfo > "$dir/during"
rm -f "$root/tmp/running"
wait $bench || status=$?
cat /proc/self/mountinfo > "$dir/after"
echo $status > "$dir/status"
)sh";

// Asks the generator who it is, then waits until the fixture has looked.
const std::string chrooted_command =
    "pwd; printf '*IDN?' > /dev/usbtmc0; head -n 1 /dev/usbtmc0; touch /tmp/running; "
    "while [ -e /tmp/running ]; do sleep 0.05; done";

struct ChrootCase {
    const char* name;
    std::string root, proc; // as the fixture takes them
    int status;
    std::string out, err;
};

void PrintTo(const ChrootCase& c, std::ostream* os) {
    *os << c.name;
}

class Chroot : public ::testing::TestWithParam<ChrootCase> {};

// Whatever the chroot, no mount of the bench's appears outside it.
TEST_P(Chroot, RunsTheBenchOrSaysWhatIsMissing) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "making a chroot takes root";
    }
#ifdef BENCH_SANITIZED
    if (GetParam().proc == "missing") {
        GTEST_SKIP() << "the sanitizers' runtime needs /proc itself";
    }
#endif
    ScratchDir dir;
    ProcessOptions process;
    process.argv = {"unshare",       "-m",
                    "/bin/sh",       "-c",
                    chroot_fixture,  "sh",
                    dir.path,        bench_program,
                    GetParam().root, GetParam().proc,
                    chrooted_command};
    ProcessResult fixture = run_process(process);
    ASSERT_EQ(fixture.status, 0) << fixture.err;
    EXPECT_EQ(runner::read_file(dir.path + "/status"), std::to_string(GetParam().status) + "\n");
    EXPECT_EQ(runner::read_file(dir.path + "/out"), GetParam().out);
    EXPECT_EQ(runner::read_file(dir.path + "/err"), GetParam().err);
    std::string before = runner::read_file(dir.path + "/before");
    EXPECT_EQ(runner::read_file(dir.path + "/during"), before);
    EXPECT_EQ(runner::read_file(dir.path + "/after"), before);
}

const std::string chrooted_out = "/usr\n" + sim::default_identity(sim::generator_model);
const std::string no_proc = "setwave-bench: /proc is missing: the bench needs the proc file "
                            "system mounted there (mount -t proc proc /proc)\n";

INSTANTIATE_TEST_SUITE_P(
    Runner, Chroot,
    ::testing::Values(
        ChrootCase{"on_a_directory", "directory", "mounted", 0, chrooted_out, ""},
        ChrootCase{"on_a_mount_point", "mount-point", "mounted", 0, chrooted_out, ""},
        ChrootCase{"on_a_directory_without_proc", "directory", "missing", 125, "", no_proc},
        ChrootCase{"on_a_mount_point_without_proc", "mount-point", "missing", 125, "", no_proc}),
    [](const auto& info) { return std::string(info.param.name); });

class PassedSignal : public ::testing::TestWithParam<int> {};

// The bench, asked to end, ends the command, then writes what it saw and gives
// the command's status.
TEST_P(PassedSignal, EndsTheCommandAndTheResultsAreWritten) {
    ScratchDir dir;
    std::string transcript = dir.path + "/t0";
    const std::string marker = marked_seconds(30);
    Background bench = start_bench(
        {"--summary", "--transcript0", transcript, "--", "/bin/sh", "-c",
         "printf 'C1:BSWV WVTP,SINE' > /dev/usbtmc0; echo started; exec sleep " + marker});
    ASSERT_GT(bench.pid, 0);
    kill(bench.pid, GetParam());
    auto [status, err] = finish(bench);
    EXPECT_EQ(status, 128 + GetParam());
    EXPECT_EQ(err, generator + "last waveform command \"C1:BSWV WVTP,SINE\"\n" + oscilloscope +
                       "no waveform command\n" + file_nodes);
    EXPECT_EQ(sim::messages_of(sim::parse_records(runner::read_file(transcript))),
              std::vector<std::string>{"C1:BSWV WVTP,SINE"});
    EXPECT_FALSE(process_running(marker)) << "the command outlived its bench";
}

INSTANTIATE_TEST_SUITE_P(Runner, PassedSignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(Runner, SaysSoWhenTheCommandsFirstProcessDies) {
    const std::string marker = marked_seconds(32);
    Background bench = start_bench({"/bin/sh", "-c", "echo started; exec sleep " + marker});
    ASSERT_GT(bench.pid, 0);
    std::string task =
        "/proc/" + std::to_string(bench.pid) + "/task/" + std::to_string(bench.pid) + "/children";
    pid_t init = static_cast<pid_t>(std::atol(runner::read_file(task).c_str()));
    ASSERT_GT(init, 0);
    kill(init, SIGKILL);
    auto [status, err] = finish(bench);
    EXPECT_EQ(status, 125);
    EXPECT_EQ(err, "setwave-bench: the command's first process was ended by signal 9 (Killed)\n");
    EXPECT_FALSE(process_running(marker)) << "the command outlived its first process";
}

// Where a transcript goes that a pipe's reader leaves before it is written: the
// bench's own standard output, or a FIFO by its name.
class BrokenPipe : public ::testing::TestWithParam<bool> {};

// It fails as a full disk does: the summary is still written, the failure reported
// and the status 125, where SIGPIPE would end the bench without a word.
TEST_P(BrokenPipe, FailsTheTranscriptAlone) {
    ScratchDir dir;
    bool fifo = GetParam();
    std::string path = fifo ? dir.path + "/fifo" : "/dev/stdout";
    int reader = -1;
    if (fifo) {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
    }
    const std::string marker = marked_seconds(33);
    // The bench's standard output loses its reader once the command's line is read.
    Background bench = start_bench(
        {"--summary", "--transcript0", path, "--", "/bin/sh", "-c",
         "printf 'C1:BSWV WVTP,SINE' > /dev/usbtmc0; echo started; exec sleep " + marker});
    ASSERT_GT(bench.pid, 0);
    if (fifo) {
        close(reader);
    }
    kill(bench.pid, SIGTERM);
    auto [status, err] = finish(bench);
    EXPECT_EQ(status, 125);
    EXPECT_EQ(err, generator + "last waveform command \"C1:BSWV WVTP,SINE\"\n" + oscilloscope +
                       "no waveform command\n" + file_nodes +
                       "setwave-bench: cannot write the transcript to " + path + ": Broken pipe\n");
}

INSTANTIATE_TEST_SUITE_P(Runner, BrokenPipe, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "fifo" : "own_stdout"; });

// The bench ignores SIGPIPE, and whoever started it may have too: the command
// starts with its default action all the same.
TEST(Runner, CommandStartsWithSigpipesDefaultAction) {
    ScratchDir dir;
    ProcessResult result = run_line(dir.path, "trap '' PIPE; \"$B\" -- cat /proc/self/status");
    ASSERT_EQ(result.status, 0) << result.err;
    std::size_t at = result.out.find("\nSigIgn:\t");
    ASSERT_NE(at, std::string::npos) << result.out;
    unsigned long long ignored = std::stoull(result.out.substr(at + 9, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << "SigIgn " << std::hex << ignored;
}

// A transcript that a full disk cuts short ends at its last whole record, so that
// a JSON reader takes every line: here two of three long messages fit a file
// system of two pages.
TEST(Runner, TranscriptCutShortEndsAtAWholeRecord) {
    ScratchDir dir;
    ProcessOptions process;
    process.argv = {
        "unshare",
        "--mount",
        "--propagation",
        "private",
        "/bin/sh",
        "-c",
        "mount -t tmpfs -o size=8k tiny \"$1\" && \"$0\" --transcript0 \"$1/t\" -- sh -c "
        "'for i in 1 2 3; do printf %3000s x > /dev/usbtmc0; done'; status=$?; cat \"$1/t\"; "
        "exit $status",
        bench_program,
        dir.path};
    ProcessResult result = run_process(process);
    EXPECT_EQ(result.status, 125);
    EXPECT_EQ(result.err, "setwave-bench: cannot write the transcript to " + dir.path +
                              "/t: No space left on device\n");
    std::vector<sim::Record> records;
    ASSERT_NO_THROW(records = sim::parse_records(result.out)) << result.out;
    EXPECT_EQ(result.out.back(), '\n');
    EXPECT_EQ(sim::messages_of(records), std::vector<std::string>(2, std::string(2999, ' ') + "x"));
}

// SIGINT and SIGQUIT sent to the bench alone are ignored, as system(3) ignores
// them: a terminal sends them to the command too, which ends as it chooses.
TEST(Runner, IgnoresAnInterruptSentToItAlone) {
    const std::string marker = marked_seconds(34);
    Background bench =
        start_bench({"--summary", "/bin/sh", "-c", "echo started; exec sleep " + marker});
    ASSERT_GT(bench.pid, 0);
    kill(bench.pid, SIGINT);
    kill(bench.pid, SIGQUIT);
    // Were either not ignored, it would end the bench before this one is passed on.
    kill(bench.pid, SIGTERM);
    auto [status, err] = finish(bench);
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(err, generator + "no waveform command\n" + oscilloscope + "no waveform command\n" +
                       file_nodes);
    EXPECT_FALSE(process_running(marker)) << "the command outlived its bench";
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no binary; running them does.
    if (argc > 2) {
        bench_program = argv[1];
        setwave = argv[2];
    } else if (!::testing::GTEST_FLAG(list_tests)) {
        std::cerr << "usage: bench_runner_test [GTEST_OPTION]... SETWAVE_BENCH SETWAVE\n";
        return 2;
    }
    return RUN_ALL_TESTS();
}
