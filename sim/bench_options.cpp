/*
 * Turns the command line of the bench into a BenchOptions, or ends the process after answering
 * --help or --version. getopt_long reports each option as an integer code from one table. Flags
 * take effect at once, while options with a value are stored as pairs of code and text. Once all
 * options are read, the stock identities are set, and then the pairs are applied in order, so that
 * explicit settings override the stock ones. What follows the options becomes the command, with a
 * shell as the default.
 */
#include "bench_options.h"

#include "bench_exit.h"
#include "instrument_options.h"
#include "numbers.h"
#include "option_problem.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace sim {

namespace {

// Codes of the long options; an instrument option's code holds its stem and index.
enum Code : int {
    // The letter itself, so that -h and --help arrive as the same code.
    code_help = 'h',
    // Starts above every character value, so no long option can be mistaken for 'h' or for the '?'
    // and ':' that getopt_long returns on errors.
    code_swap = 256,
    code_summary,
    code_version,
    code_timeout,
    // Takes up two codes, 260 and 261, one per instrument. A new code belongs before it or after
    // the second, and below code_instrument.
    code_transcript, // + index
    code_instrument = 300,
};

// Numbers the pairs of stem and index row by row; apply undoes it by division and remainder. With
// two instruments, reply1 is 300 + 2 * 2 + 1 = 305, and from the 5 apply gets stem 5 / 2 = 2 and
// index 5 % 2 = 1.
constexpr int instrument_code(int stem, int index) {
    return code_instrument + stem * instrument_count + index;
}

// The null flag pointers make getopt_long return the code in the last column. The stem numbers are
// positions in instrument_option_names, so the names here must keep to the order of that list. The
// row of zeros marks the end.
const option options[] = {
    {"swap", no_argument, nullptr, code_swap},
    {"summary", no_argument, nullptr, code_summary},
    {"help", no_argument, nullptr, code_help},
    {"version", no_argument, nullptr, code_version},
    {"timeout", required_argument, nullptr, code_timeout},
    {"transcript0", required_argument, nullptr, code_transcript},
    {"transcript1", required_argument, nullptr, code_transcript + 1},
    {"identity0", required_argument, nullptr, instrument_code(0, 0)},
    {"identity1", required_argument, nullptr, instrument_code(0, 1)},
    {"identity-file0", required_argument, nullptr, instrument_code(1, 0)},
    {"identity-file1", required_argument, nullptr, instrument_code(1, 1)},
    {"reply0", required_argument, nullptr, instrument_code(2, 0)},
    {"reply1", required_argument, nullptr, instrument_code(2, 1)},
    {"fault0", required_argument, nullptr, instrument_code(3, 0)},
    {"fault1", required_argument, nullptr, instrument_code(3, 1)},
    {nullptr, 0, nullptr, 0},
};

// The longest a read waits: a day.
const Range timeout_range{0, 24 * 60 * 60 * 1000};

// The message size and the largest timeout are inserted from the constants, so the text follows
// when they change; the limit shown is the one that apply checks against.
std::string usage() {
    return "Usage: setwave-bench [OPTION]... [--] [COMMAND [ARGUMENT]...]\n"
           "Runs COMMAND (by default $SHELL, or /bin/sh) where /dev/usbtmc0 and /dev/usbtmc1\n"
           "are simulated instruments that behave like the usbtmc driver with an instrument\n"
           "behind it, and exits with its status. Nothing outside the command changes: it\n"
           "runs in mount and process namespaces of its own, with a /proc of its own, its\n"
           "/dev holds only the usual nodes and the instruments, and whatever it left\n"
           "running ends with it. The first argument that is not an option starts COMMAND.\n"
           "\n"
           "By default usbtmc0 is a waveform generator (model AKIP-3409-4) and usbtmc1 an\n"
           "oscilloscope (model AKIP-4131/1). Each write(2) is one message; a query queues\n"
           "its reply; a read with no reply pending fails with ETIMEDOUT after the timeout.\n"
           "A write(2) of up to " +
           std::to_string(largest_message) +
           " bytes always arrives as one message; a larger\n"
           "one may arrive in pieces, each a message of its own.\n"
           "\n"
           "Options:\n"
           "  --swap                the oscilloscope on usbtmc0 and the generator on usbtmc1\n"
           "  --timeout MS          read and write timeout in milliseconds, at most " +
           std::to_string(timeout_range.most) +
           "\n"
           "                        (default 5000)\n"
           "  --transcriptN FILE    write the transcript of usbtmcN (N is 0 or 1) to FILE\n"
           "                        when the command has ended: every open, close(2),\n"
           "                        message, failed write, read and timed-out read, as\n"
           "                        JSON Lines; FILE is opened before the command runs\n"
           "  --summary             when the command has ended, show on standard error each\n"
           "                        instrument's file, model and last waveform command\n"
           "  -h, --help            show this help and exit\n"
           "      --version         show the version and exit\n"
           "\n"
           "Options for the instrument on usbtmcN (N is 0 or 1):\n" +
           instrument_options_help("--", "N", fuse_transport) +
           "\n"
           "SIGTERM and SIGHUP are passed on to the command; the transcripts and summary\n"
           "are written once it has ended.\n"
           "\n"
           "Exit status: the command's; 128+N if signal N ended it; 125 if the bench\n"
           "failed; 127 if the command could not be run.\n"
           "\n"
           "It mounts file systems: run it as root, or as an ordinary user inside a user\n"
           "namespace (unshare -r setwave-bench ...) where /dev/fuse is usable.\n";
}

// Prints help or the version; a failed write fails the run, as a lost answer would.
[[noreturn]] void answer(const std::string& text) {
    if (std::string error = write_all(STDOUT_FILENO, text); !error.empty()) {
        fail("cannot write to standard output: " + error);
    }
    std::exit(0);
}

// The stock identities, before any option changes them.
void set_identities(BenchConfig& bench, bool swap) {
    std::string first = swap ? oscilloscope_model : generator_model;
    std::string second = swap ? generator_model : oscilloscope_model;
    bench.instruments[0].identity = default_identity(first);
    bench.instruments[1].identity = default_identity(second);
}

// Applies one stored option. Codes that are neither the timeout nor a transcript are taken to be
// instrument codes without a further check, so a new option with a value needs its own branch
// before the last one. A repeated transcript option replaces the earlier path.
void apply(BenchOptions& result, int code, const std::string& value) {
    if (code == code_timeout) {
        if (auto error =
                parse_milliseconds("--timeout", value, timeout_range, result.bench.timeout)) {
            fail_usage(*error);
        }
    } else if (code == code_transcript || code == code_transcript + 1) {
        result.transcripts[static_cast<std::size_t>(code - code_transcript)] = value;
    } else {
        int stem = (code - code_instrument) / instrument_count;
        int index = (code - code_instrument) % instrument_count;
        std::string error =
            apply_instrument_option(result.bench.instruments[static_cast<std::size_t>(index)],
                                    instrument_option_names[stem], value);
        if (!error.empty()) {
            fail_usage(error);
        }
    }
}

} // namespace

// Meant to be called once for a command line, since getopt_long keeps its position in global
// variables.
BenchOptions parse_bench_options(int argc, char** argv) {
    BenchOptions result;
    // Applied once --swap, wherever it stands, has set the stock identities.
    std::vector<std::pair<int, std::string>> settings;
    bool swap = false;
    // Silences getopt's own messages; option_problem supplies the wording instead.
    opterr = 0;
    // The "+" stops at the first argument that is not an option, so the command keeps its own
    // options. The ":" after it makes a missing value come back as ':' rather than '?', which
    // tells the two errors apart. getopt_long also accepts unambiguous abbreviations, such as
    // --sum for --summary.
    for (int code; (code = getopt_long(argc, argv, "+:h", options, nullptr)) != -1;) {
        switch (code) {
        case code_help:
            // No break is needed, as answer does not return.
            answer(usage());
        case code_version:
            answer("setwave-bench (setwave) " SETWAVE_VERSION "\n");
        case code_swap:
            swap = true;
            break;
        case code_summary:
            result.summary = true;
            break;
        case '?':
        case ':':
            fail_usage(option_problem(code, options, argv));
        default:
            // Each code that gets here belongs to an option with a required argument, so optarg is
            // not null. The text is copied into a string, because the next call changes optarg.
            settings.emplace_back(code, optarg);
        }
    }
    set_identities(result.bench, swap);
    for (const auto& [code, value] : settings) {
        apply(result, code, value);
    }
    // optind now points at the first argument after the options, and past a "--" if there was one.
    // If nothing is left, the range is empty and the shell below is used.
    result.command.assign(argv + optind, argv + argc);
    if (result.command.empty()) {
        const char* shell = std::getenv("SHELL");
        result.command.emplace_back(shell && *shell ? shell : "/bin/sh");
    }
    return result;
}

} // namespace sim
