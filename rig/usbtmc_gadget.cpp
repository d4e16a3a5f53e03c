// usbtmc-gadget: a simulated instrument on a USB bus, for the kernel's usbtmc
// driver to bind: the device side of USBTMC (USB488) through FunctionFS.
#include "gadget.h"
#include "instrument_options.h"
#include "option_problem.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// What the command line asked for. An empty functionfs means the option was not given, which parse
// refuses; an empty transcript is allowed and goes to the gadget as it is.
struct Options {
    std::string functionfs;
    std::string transcript;
    sim::InstrumentConfig instrument;
};

std::string usage() {
    return "Usage: usbtmc-gadget --functionfs DIR [--transcript FILE] [OPTION]...\n"
           "Serves the FunctionFS instance mounted at DIR as a USBTMC instrument until\n"
           "the host unbinds it, keeping its transcript in FILE, if given: a record of\n"
           "every message, every reply handed out, every request for a reply left\n"
           "unanswered and the unplug, as JSON Lines (see setwave-bench(1)).\n"
           "\n"
           "  --model MODEL         the stock identity of MODEL\n"
           "  -h, --help            show this help and exit\n" +
           sim::instrument_options_help("--", "", sim::usb_transport) +
           "Through the driver opens never reach the instrument and unplugging is\n"
           "unbinding its gadget: of the faults, only those above are available.\n";
}

// Ends the process, so parse needs no break after calling it.
[[noreturn]] void fail_usage(const std::string& message) {
    std::fprintf(stderr, "usbtmc-gadget: %s\n%s", message.c_str(), usage().c_str());
    std::exit(2);
}

// Looks only at the last fault in the list, so it must be called right after a --fault was added;
// the list must not be empty.
void check_reachable(const sim::InstrumentConfig& config) {
    const sim::Fault& fault = config.faults.back();
    // transports is a set of bits, one for each transport that can show the fault.
    if ((sim::info(fault.kind).transports & sim::usb_transport) == 0) {
        fail_usage("a USB instrument cannot show the fault " + sim::fault_text(fault));
    }
}

// Codes of the long options; the instrument's own follow instrument_option_names.
enum Code : int { code_help = 'h', code_functionfs = 256, code_transcript, code_model, code_stem };

// The numbers added to code_stem are indexes into sim::instrument_option_names, so these four rows
// must keep that array's order. The codes from 256 up stay clear of characters, so they cannot be
// mistaken for 'h', '?' or ':'.
const option options[] = {
    {"functionfs", required_argument, nullptr, code_functionfs},
    {"transcript", required_argument, nullptr, code_transcript},
    {"model", required_argument, nullptr, code_model},
    {"identity", required_argument, nullptr, code_stem + 0},
    {"identity-file", required_argument, nullptr, code_stem + 1},
    {"reply", required_argument, nullptr, code_stem + 2},
    {"fault", required_argument, nullptr, code_stem + 3},
    {"help", no_argument, nullptr, code_help},
    {nullptr, 0, nullptr, 0},
};

void apply_instrument(Options& options, int code, const std::string& value) {
    // code_stem is 259, so --reply arrives as 261 and picks name 2.
    const char* stem = sim::instrument_option_names[code - code_stem];
    if (std::string error = sim::apply_instrument_option(options.instrument, stem, value);
        !error.empty()) {
        fail_usage(error);
    }
    // Only --fault adds a fault, and a failed option has already exited, so the last fault is the
    // one just given.
    if (code == code_stem + 3) {
        check_reachable(options.instrument);
    }
}

Options parse(int argc, char** argv) {
    Options options;
    // Silences getopt's own messages; fail_usage prints one together with the usage instead.
    opterr = 0;
    // The plus stops the parsing at the first word that is not an option, and the colon makes a
    // missing argument come back as ':' and not as '?'.
    for (int code; (code = getopt_long(argc, argv, "+:h", ::options, nullptr)) != -1;) {
        switch (code) {
        case code_help:
            std::fputs(usage().c_str(), stdout);
            // Help that could not be written, to a full disk for example, must not exit with
            // success.
            std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
        case code_functionfs:
            options.functionfs = optarg;
            break;
        case code_transcript:
            options.transcript = optarg;
            break;
        case code_model:
            options.instrument.identity = sim::default_identity(optarg);
            break;
        case '?':
        case ':':
            fail_usage(sim::option_problem(code, ::options, argv));
        default:
            apply_instrument(options, code, optarg);
        }
    }
    // Parsing stops at the first plain word, so whatever remains is a mistake.
    if (optind < argc) {
        fail_usage(std::string("unexpected argument: ") + argv[optind]);
    }
    if (options.functionfs.empty()) {
        fail_usage("--functionfs is required");
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    sim::Instrument instrument(options.instrument);
    rig::Gadget gadget(options.functionfs, instrument, options.transcript);
    gadget.run();
    // A bulk thread that did not stop may still be inside the model: leave it be.
    std::_Exit(0);
}
