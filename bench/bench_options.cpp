/*
 * Builds setwave-bench's option table and reads the command line through it into a BenchOptions.
 * Handlers store a value, or return what is wrong with it, through a reference to the BenchOptions
 * the table was made for, which must outlive the table. parse_bench_options puts the stock
 * instruments in first, runs the table over the arguments, then takes what follows the options as
 * the command. The help lists its options from the same table, made over a throwaway BenchOptions.
 */
#include "bench_options.h"

#include "bench_exit.h"
#include "bytes.h"
#include "instrument_options.h"
#include "numbers.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <utility>

namespace sim {

namespace {

// The longest a read waits: a day.
const Range timeout_range{0, 24 * 60 * 60 * 1000};

// The lines of prose stay short enough for the markup that help2man adds to file
// names when it makes the manual page of this help.
std::string usage() {
    // A fresh BenchOptions supplies the defaults shown, such as 5000 for the timeout, whatever the
    // command line has already set.
    BenchOptions unused;
    // Made anew, so the help describes the order without --swap even when --swap is given too.
    std::array<InstrumentConfig, instrument_count> stock = stock_instruments();
    return std::string("Usage: setwave-bench [OPTION]... [--] [COMMAND [ARGUMENT]...]\n") +
           "Runs COMMAND where /dev/usbtmc0 is a simulated waveform generator\n"
           "(model " +
           identity_model(stock[0].identity) + ") and /dev/usbtmc1 an oscilloscope (model\n" +
           identity_model(stock[1].identity) +
           "), and exits with its status. COMMAND is by default $SHELL,\n"
           "or /bin/sh; the first argument that is not an option starts it.\n"
           "\n"
           "The instruments behave like the usbtmc driver with an instrument behind it.\n"
           "Each write(2) is one message; a query queues its reply; a read with no reply\n"
           "pending fails with ETIMEDOUT after the timeout. A write(2) of up to " +
           std::to_string(largest_message) +
           "\n"
           "bytes always arrives as one message; a larger one may arrive in pieces, each\n"
           "a message of its own.\n"
           "\n" +
           table_help(bench_option_table(unused)) + "\n" + faults_help(fuse_transport);
}

// Prints help or the version; a failed write fails the run, as a lost answer would.
[[noreturn]] void answer(const std::string& text) {
    if (std::string error = write_all(STDOUT_FILENO, text); !error.empty()) {
        fail("cannot write to standard output: " + error);
    }
    std::exit(0);
}

// The stock instruments, before any option changes them.
void set_stock_instruments(BenchConfig& bench, bool swap) {
    // Replaces both configurations whole: anything an option had set in them before is lost.
    bench.instruments = stock_instruments();
    if (swap) {
        std::swap(bench.instruments[0], bench.instruments[1]);
    }
}

std::vector<Option> bench_options(BenchOptions& into) {
    return {
        {"swap", "", "the oscilloscope on usbtmc0 and the generator on usbtmc1",
         [&into](unsigned, const std::string&) {
             // Repeating --swap does not undo it, since the stock is made again before each
             // exchange.
             set_stock_instruments(into.bench, true);
             return std::nullopt;
         },
         1, /*at_once=*/true},
        {"timeout", "MS",
         "read and write timeout in milliseconds, at most " + std::to_string(timeout_range.most) +
             " (default " + std::to_string(into.bench.timeout.count()) + ")",
         [&into](unsigned, const std::string& value) {
             // The limit here and the one in the help both come from timeout_range, 86400000 ms at
             // most, so they cannot disagree.
             return parse_milliseconds("--timeout", value, timeout_range, into.bench.timeout);
         }},
        {"transcript", "FILE",
         "write the transcript of usbtmcN (N is 0 or 1) to FILE when the command has ended: "
         "every open, close(2), message, failed write and read, as JSON Lines; "
         "FILE is opened before the command runs",
         [&into](unsigned n, const std::string& value) -> std::optional<std::string> {
             if (auto missing =
                     missing_file_name(spelled("transcript", instrument_count, n), value)) {
                 return missing;
             }
             // The name and the flag go together: the flag has the Bench constructor make
             // instrument n with its records kept, and the name says where they go. n indexes both
             // arrays unchecked, so it must stay below instrument_count.
             into.transcripts[n] = value;
             into.bench.transcribed[n] = true;
             return std::nullopt;
         },
         instrument_count},
        {"nodes", "KIND",
         "what /dev/usbtmc0 and /dev/usbtmc1 are: files, regular files served through FUSE "
         "(the default); cuse, character devices served through CUSE, which takes root and "
         "the kernel's cuse module; auto, cuse where the machine allows it, files otherwise",
         [&into](unsigned, const std::string& value) -> std::optional<std::string> {
             static const std::pair<const char*, Nodes> kinds[] = {
                 {"files", Nodes::files}, {"cuse", Nodes::cuse}, {"auto", Nodes::automatic}};
             for (const auto& [name, kind] : kinds) {
                 // The whole word must match, case included: "Files" falls through to the refusal.
                 if (value == name) {
                     // auto is only stored here, as Nodes::automatic; main settles it through
                     // choose_nodes before it makes the Bench.
                     into.bench.nodes = kind;
                     return std::nullopt;
                 }
             }
             return "--nodes takes files, cuse or auto, not " + quote(value);
         }},
        {"summary", "",
         "when the command has ended, show on standard error each instrument's file, model "
         "and last waveform command",
         [&into](unsigned, const std::string&) {
             into.summary = true;
             return std::nullopt;
         }},
        {"help", "", "show this help and exit",
         [](unsigned, const std::string&) -> std::optional<std::string> { answer(usage()); }, 1,
         /*at_once=*/true, 'h'},
        {"version", "", "show the version and exit",
         [](unsigned, const std::string&) -> std::optional<std::string> {
             // answer exits, so there is no return statement, and the lambda has to spell out its
             // return type.
             answer("setwave-bench (setwave) " SETWAVE_VERSION "\n");
         },
         1, /*at_once=*/true},
    };
}

} // namespace

// The lookup for the instrument options returns the array's own element, and --swap replaces
// elements in place, so the reference stays right: after --swap, n = 0 is the oscilloscope.
OptionTable bench_option_table(BenchOptions& into) {
    return {
        {"Options:", bench_options(into)},
        instrument_option_group(
            "Options for the instrument on usbtmcN (N is 0 or 1):", instrument_count,
            fuse_transport,
            [&into](unsigned n) -> InstrumentConfig& { return into.bench.instruments[n]; }),
    };
}

BenchOptions parse_bench_options(int argc, char** argv) {
    BenchOptions result;
    // Has to precede the parse: done later, it would overwrite what the instrument options set.
    set_stock_instruments(result.bench, false);
    ParsedOptions parsed = parse_options(argc, argv, bench_option_table(result));
    // Tests whether there is a refusal, not whether it has text: an empty message still ends the
    // bench.
    if (parsed.refused) {
        fail_usage(*parsed.refused);
    }
    // For "setwave-bench --summary ls -l" operands is 2, so the command is "ls -l" with its own
    // option untouched.
    result.command.assign(argv + parsed.operands, argv + argc);
    if (result.command.empty()) {
        // SHELL unset and SHELL empty both give /bin/sh, which keeps the command from being empty:
        // exec_command runs its first element.
        const char* shell = std::getenv("SHELL");
        result.command.emplace_back(shell && *shell ? shell : "/bin/sh");
    }
    return result;
}

} // namespace sim
