// The bench's runner as its users meet it: its options, its exit statuses, and a
// machine left as it was. Run with the path of setwave-bench as its argument.
#include "fault.h"
#include "process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Stands for setwave-bench in an argument list written before it is known.
const std::string bench_itself = "<setwave-bench>";

// Runs the bench to its end and gives its status and output. The placeholder is replaced here, at
// run time, because the case tables are built before main has stored the path; only an argument
// equal to it as a whole is replaced.
ProcessResult run_bench(std::vector<std::string> args) {
    ProcessOptions process;
    process.argv = {bench_program};
    for (const std::string& arg : args) {
        process.argv.push_back(arg == bench_itself ? bench_program : arg);
    }
    return run_process(process);
}

// One command line and its outcome. The name becomes part of the test's name, so it must be unique
// in its table and made of letters, digits and underscores.
struct RunnerCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err; // the start of standard error
};

// GoogleTest finds this by argument type when it prints a parameter. Without it the struct would
// be shown as raw bytes.
void PrintTo(const RunnerCase& c, std::ostream* os) {
    *os << c.name;
}

class RunnerStatus : public ::testing::TestWithParam<RunnerCase> {};

TEST_P(RunnerStatus, TellsWhatHappened) {
    ProcessResult result = run_bench(GetParam().args);
    EXPECT_EQ(result.status, GetParam().status);
    // Only the start is compared, so an empty expectation accepts any standard error, and a case
    // that leaves out the hint does not claim the hint is absent. Output shorter than expected
    // still fails.
    EXPECT_EQ(result.err.substr(0, GetParam().err.size()), GetParam().err);
}

// Must stay above the tables that append it: the objects of a file are initialized in the order
// they are defined, and a table built first would use a string not yet constructed.
const std::string hint = "Try 'setwave-bench --help'.\n";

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
        "setwave-bench: unknown option: --frobnicate\n" + hint},
    {"unknown_option_with_value", {"--frobnicate=3", "/bin/true"}, 125,
        "setwave-bench: unknown option: --frobnicate\n" + hint},
    {"unknown_short_option", {"-x", "/bin/true"}, 125, "setwave-bench: unknown option: -x\n"},
    {"ambiguous_abbreviation", {"--identity", "x", "/bin/true"}, 125,
        "setwave-bench: ambiguous option: --identity\n"},
    {"option_without_value", {"--timeout"}, 125,
        "setwave-bench: option --timeout needs a value\n" + hint},
    {"swap_takes_no_value", {"--swap=1", "/bin/true"}, 125,
        "setwave-bench: option --swap takes no value\n" + hint},
    {"version_takes_no_value", {"--version=2"}, 125,
        "setwave-bench: option --version takes no value\n"},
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
        "setwave-bench: unknown option: --identity2\n"},
    {"unreadable_identity_file", {"--identity-file0", "/nonexistent", "/bin/true"}, 125,
        "setwave-bench: cannot read identity file /nonexistent: No such file or directory\n"},
    {"identity_file_a_directory", {"--identity-file0", "/tmp", "/bin/true"}, 125,
        "setwave-bench: cannot read identity file /tmp: Is a directory\n" + hint},
    {"identity_file_without_end", {"--identity-file1", "/dev/zero", "/bin/true"}, 125,
        "setwave-bench: identity file /dev/zero holds more than 16777216 bytes\n" + hint},
    {"reply_to_identity_refused", {"--reply0", "*IDN?=X", "/bin/true"}, 125,
        "setwave-bench: the identity options set the reply to *IDN?: *IDN?=X\n" + hint},
    {"reply_to_no_query_refused", {"--reply1", "FOO=bar", "/bin/true"}, 125,
        "setwave-bench: QUERY must be a query's header, one word ending in '?': FOO=bar\n"},
    {"reply_to_two_words_refused", {"--reply0", "A B?=x", "/bin/true"}, 125,
        "setwave-bench: QUERY must be a query's header, one word ending in '?': A B?=x\n"},
    {"reply_without_text", {"--reply0", "FOO?", "/bin/true"}, 125,
        "setwave-bench: reply must be QUERY=TEXT: FOO?\n"},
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
    {"both_transcripts_discarded", {"--transcript0", "/dev/null", "--transcript1", "/dev/null",
        "/bin/true"}, 0, ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Invocations, RunnerStatus, ::testing::ValuesIn(invocations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Runner, HelpNamesEveryOptionAndFault) {
    ProcessResult result = run_bench({"--help"});
    EXPECT_EQ(result.status, 0);
    // This list is kept by hand and needs a new entry for each new option. The faults below come
    // from fault_kinds, so a new kind is checked without a change here.
    for (const char* option :
         {"--swap", "--timeout", "--transcriptN", "--summary", "--help", "--version", "--identityN",
          "--identity-fileN", "--replyN", "--faultN"}) {
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
    }
    for (const sim::FaultKindInfo& kind : sim::fault_kinds()) {
        // The spaces on both sides tie the match to an indented entry, so a syntax is not found
        // merely as the start of a longer one.
        EXPECT_NE(result.out.find("      " + kind.syntax + " "), std::string::npos) << kind.name;
    }
}

TEST(Runner, VersionIsTheProjects) {
    ProcessResult result = run_bench({"--version"});
    EXPECT_EQ(result.status, 0);
    // SETWAVE_VERSION is joined to its neighbours at compile time and so has to be a string
    // literal.
    EXPECT_EQ(result.out, "setwave-bench (setwave) " SETWAVE_VERSION "\n");
    EXPECT_EQ(result.err, "");
}

// Unlike in RunnerCase, err here is the whole of standard error, compared for equality.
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
    // The option goes in front so that a case can bring bench options of its own before its
    // command.
    std::vector<std::string> args = {"--summary"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    ProcessResult result = run_bench(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, GetParam().err);
}

// The start of each device's summary line when no identity is set. A case that changes an identity
// or unplugs a device spells its line out; the signal test further down uses these as well.
const std::string generator = "setwave-bench: /dev/usbtmc0, model \"AKIP-3409-4\": ";
const std::string oscilloscope = "setwave-bench: /dev/usbtmc1, model \"AKIP-4131/1\": ";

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
    SummaryCase{"absent_and_unknown", {"--fault0", "absent", "--identity1", "X,\\e,Y\\n",
        "/bin/true"},
        "setwave-bench: /dev/usbtmc0: absent\n"
        "setwave-bench: /dev/usbtmc1, model \"\\e\": no waveform command\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

std::vector<std::string> names_in(const std::string& path) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, the same as one without entries. The
    // names "." and ".." are included.
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    // readdir promises no order, and callers compare two lists with ==.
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
    // The process may end between the listing of /proc and this call. Then open fails, the loop is
    // skipped and the text stays empty, as it does for names in /proc that have no such file.
    int fd = open(("/proc/" + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    for (ssize_t got; fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0;) {
        // The arguments are separated by zero bytes, so the text is appended by length; as a C
        // string it would stop after the first argument.
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (fd >= 0) {
        close(fd);
    }
    return text;
}

// Looks through every command line on the machine for the marker. A process that has ended but has
// not been waited for has an empty command line, so it does not count as running.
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
    // For 31 seconds in process 4242 this gives "31.4242", which sleep takes as a fraction. The
    // process ID keeps test programs running side by side apart, and the tests here pass different
    // seconds to keep their markers apart.
    return std::to_string(seconds) + "." + std::to_string(getpid());
}

TEST(Runner, LeavesTheMachineAsItWas) {
    // Both snapshots have to be taken before the bench starts; they are what the machine is
    // compared with afterwards.
    std::string mounts = mount_table();
    std::vector<std::string> dev = names_in("/dev");
    // Writes where an absent instrument would be, and leaves a process behind.
    const std::string marker = marked_seconds(31);
    // With instrument 0 absent, the echo makes an ordinary file under the device's name. The sleep
    // goes to the background, so the command ends while it is still running. grep comes last and
    // gives the command its status.
    ProcessResult result = run_bench({"--fault0", "absent", "/bin/sh", "-c",
                                      "echo x > /dev/usbtmc0; sleep " + marker +
                                          " & grep -c setwave-bench /proc/self/mountinfo"});
    EXPECT_EQ(result.status, 0);
    // A count above 0 shows that the command ran among the bench's mounts. Without that, an
    // unchanged mount table outside would prove nothing.
    EXPECT_NE(result.out, "0\n") << "the command saw no bench";
    EXPECT_EQ(mount_table(), mounts);
    EXPECT_EQ(names_in("/dev"), dev);
    // The sleep lasts about 31 seconds, so shortly after the bench has ended it can only be gone
    // if something ended it.
    EXPECT_FALSE(process_running(marker)) << "a process outlived its bench";
}

// ps and pgrep inside see the command's processes alone: its first process, the
// shell and ps itself; the machine has many more.
TEST(Runner, CommandSeesOnlyItsOwnProcesses) {
    ASSERT_GT(names_in("/proc").size(), 20u);
    // The empty headings in pid=,comm= keep ps from printing a header line. pgrep -c prints just
    // the number of processes named exactly sh.
    ProcessResult result = run_bench(
        {"/bin/sh", "-c", "ps -e -o pid=,comm=; pgrep -c -x sh; readlink /proc/self/fd/1"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The pipe to this test: the command's own /proc/self works.
    const std::string expected = "      1 setwave-bench\n      2 sh\n      3 ps\n1\npipe:";
    // The pipe's own number follows "pipe:" and changes from run to run, so the comparison stops
    // there.
    EXPECT_EQ(result.out.substr(0, expected.size()), expected);
}

TEST(Runner, InstrumentFilesShowTheBenchsStartTime) {
    // File times are read in whole seconds, as time gives them, so the two readings around the run
    // bound them from both sides, ends included.
    std::time_t before = std::time(nullptr);
    ProcessResult result = run_bench({"/bin/sh", "-c", "stat -c %Y /dev/usbtmc0 /dev/usbtmc1"});
    std::time_t after = std::time(nullptr);
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream times(result.out);
    for (long long shown; times >> shown;) {
        EXPECT_GE(shown, before);
        EXPECT_LE(shown, after);
    }
    // The loop above would pass without having read a single time; two lines mean that both files
    // were there.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2);
}

// Reads that find no reply wait out the timeout side by side: two hundred of them,
// beyond the 64 a smaller pool would serve at once, all end after one timeout
// (such a pool would take four).
TEST(Runner, ManyWaitingReadersWaitOneTimeoutTogether) {
    // Each reader is a subshell in the background that says "timed out" when head fails. After
    // wait, the script prints the elapsed time, nanoseconds divided down to milliseconds, as its
    // last line.
    ProcessResult result = run_bench(
        {"--timeout", "2000", "/bin/sh", "-c",
         "start=$(date +%s%N); for i in $(seq 200); do (head -c1 /dev/usbtmc0 2>/dev/null || "
         "echo timed out) & done; wait; echo $(( ($(date +%s%N) - start) / 1000000 ))"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The search starts at the character before the final newline, so it finds the one that ends
    // the line before. In "timed out\n2010\n", 15 bytes long, it starts at 13 and finds 9, and the
    // number begins at 10. With a single line nothing is found, and npos + 1 wraps to 0, its
    // start.
    std::size_t last_line = result.out.rfind('\n', result.out.size() - 2) + 1;
    std::size_t timeouts = 0;
    for (std::size_t at = 0; (at = result.out.find("timed out\n", at)) != std::string::npos; ++at) {
        ++timeouts;
    }
    EXPECT_EQ(timeouts, 200u);
    long elapsed = std::stol(result.out.substr(last_line));
    // At least one timeout shows that the reads did wait. The upper bound leaves 1.5 seconds for
    // starting the readers and stays below the 4000 ms of two timeouts in turn.
    EXPECT_GE(elapsed, 2000);
    EXPECT_LT(elapsed, 3500) << "the reads waited in turns";
}

// A directory of its own for a test's files, removed with them.
struct ScratchDir {
    ScratchDir() {
        // mkdtemp writes the chosen name over the X's, so it needs an array it can change. If it
        // fails the path stays empty, and the destructor then finds nothing to remove.
        char pattern[] = "/tmp/bench_runner_test.XXXXXX";
        path = mkdtemp(pattern) ? pattern : "";
    }
    ~ScratchDir() {
        // rmdir takes only an empty directory, so the files go first. unlink fails on "." and
        // "..", which does no harm; a subdirectory would stay, and the directory with it.
        for (const std::string& name : names_in(path)) {
            unlink((path + "/" + name).c_str());
        }
        rmdir(path.c_str());
    }
    std::string path;
};

TEST(Runner, OneFileForBothTranscriptsIsRefusedBeforeTheCommandRuns) {
    ScratchDir dir;
    // The two paths differ as text but lead to the same place, so comparing the strings would not
    // catch them. Neither file exists yet, as the directory is new.
    ProcessResult result = run_bench({"--transcript0", dir.path + "/t", "--transcript1",
                                      dir.path + "/./t", "/bin/sh", "-c", "echo ran"});
    EXPECT_EQ(result.status, 125);
    // The command would have printed "ran"; empty output shows that it was never started.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "setwave-bench: --transcript0 and --transcript1 name the same file: " +
                              dir.path + "/t, " + dir.path + "/./t\n" + hint);
}

// setwave-bench running in the background, once its command has written a line.
struct Background {
    // Stays -1 when the bench could not be started, so tests check it before they send a signal. A
    // started bench is to be handed to finish, which closes err and waits for the process.
    pid_t pid = -1;
    int err = -1; // its standard error
};

Background start_bench(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {bench_program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv) {
        // These point into the strings of argv, which must not change or move until execv has used
        // them. The loop takes each string by reference for the same reason.
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    int out[2];
    int err[2];
    // The flag closes the pipes' own descriptors when the bench is executed. The copies that dup2
    // makes do not carry it, so the bench keeps them as its standard output and error.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execv(pointers[0], pointers.data());
        // Reached only if execv failed. _exit leaves without the exit handlers and buffered output
        // that the child shares with the test program; 127 is a shell's status for a command it
        // cannot find.
        _exit(127);
    }
    // While this process held the write ends, the reads here and in finish would never see an end
    // of file, and a bench that died early would hang the test.
    close(out[1]);
    close(err[1]);
    // Returns after the first line of output, or at end of file if the bench ends without one. The
    // commands print that line once their preparations are done, so a signal sent afterwards finds
    // them at their sleep.
    for (char c = 0; c != '\n' && read(out[0], &c, 1) == 1;) {
    }
    close(out[0]);
    return {pid, err[0]};
}

// Its exit status, as a shell gives it, and its standard error.
std::pair<int, std::string> finish(const Background& bench) {
    std::string err;
    char buffer[4096];
    // Standard error is read to its end before the wait. Waiting first could block for good, with
    // the bench stuck on a full pipe and this process waiting for it.
    for (ssize_t got; (got = read(bench.err, buffer, sizeof buffer)) > 0;) {
        err.append(buffer, static_cast<std::size_t>(got));
    }
    close(bench.err);
    int status = 0;
    waitpid(bench.pid, &status, 0);
    // A process ended by a signal gives 128 plus its number, so SIGTERM, 15, gives 143.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), err};
}

// The parameter is the number of the signal sent to the bench.
class PassedSignal : public ::testing::TestWithParam<int> {};

// The bench, asked to end, ends the command, then writes what it saw and gives
// the command's status.
TEST_P(PassedSignal, EndsTheCommandAndTheResultsAreWritten) {
    ScratchDir dir;
    std::string transcript = dir.path + "/t0";
    const std::string marker = marked_seconds(30);
    // The waveform command is written before "started", so the bench has received it by the time
    // start_bench returns. exec puts sleep in the shell's place, leaving no shell between the
    // signal and the sleep.
    Background bench = start_bench(
        {"--summary", "--transcript0", transcript, "--", "/bin/sh", "-c",
         "printf 'C1:BSWV WVTP,SINE' > /dev/usbtmc0; echo started; exec sleep " + marker});
    ASSERT_GT(bench.pid, 0);
    kill(bench.pid, GetParam());
    auto [status, err] = finish(bench);
    // finish would give this same number if the signal had killed the bench itself. The summary
    // and the transcript checked below are what show that it lived on to report.
    EXPECT_EQ(status, 128 + GetParam());
    EXPECT_EQ(err, generator + "last waveform command \"C1:BSWV WVTP,SINE\"\n" + oscilloscope +
                       "no waveform command\n");
    EXPECT_NE(runner::read_file(transcript).find("message \"C1:BSWV WVTP,SINE\"\n"),
              std::string::npos);
    EXPECT_FALSE(process_running(marker)) << "the command outlived its bench";
}

// sigabbrev_np gives the signal's name without SIG, so the tests' names end in TERM and HUP.
INSTANTIATE_TEST_SUITE_P(Runner, PassedSignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(Runner, SaysSoWhenTheCommandsFirstProcessDies) {
    const std::string marker = marked_seconds(32);
    Background bench = start_bench({"/bin/sh", "-c", "echo started; exec sleep " + marker});
    ASSERT_GT(bench.pid, 0);
    // Linux lists a thread's children here by process ID, separated by spaces. The main thread has
    // the process's own ID, hence the same number twice.
    std::string task =
        "/proc/" + std::to_string(bench.pid) + "/task/" + std::to_string(bench.pid) + "/children";
    // atol takes the first child listed. An empty or unreadable file gives 0, and the check that
    // follows must stop the test then: kill with 0 would signal the test's own process group.
    pid_t init = static_cast<pid_t>(std::atol(runner::read_file(task).c_str()));
    ASSERT_GT(init, 0);
    // The command's processes are numbered from 1 in a process namespace of their own. When the
    // first process of such a namespace dies, the kernel kills the rest, so the sleep must be gone
    // as well.
    kill(init, SIGKILL);
    auto [status, err] = finish(bench);
    EXPECT_EQ(status, 125);
    EXPECT_EQ(err, "setwave-bench: the command's first process was ended by signal 9 (Killed)\n");
    EXPECT_FALSE(process_running(marker)) << "the command outlived its first process";
}

} // namespace

// InitGoogleTest removes the options it knows from argv, so what is left at argv[1] is the path of
// the bench. It has to be stored before RUN_ALL_TESTS, as the tests read it when they run.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no binary; running them does.
    if (argc > 1) {
        bench_program = argv[1];
    } else if (!::testing::GTEST_FLAG(list_tests)) {
        std::cerr << "usage: bench_runner_test [GTEST_OPTION]... SETWAVE_BENCH\n";
        return 2;
    }
    return RUN_ALL_TESTS();
}
