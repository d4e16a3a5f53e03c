// usbtmc-gadget: a simulated instrument on a USB bus, for the kernel's usbtmc
// driver to bind: the device side of USBTMC (USB488) through FunctionFS.
#include "gadget.h"
#include "instrument_options.h"
#include "option_table.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The setters made by gadget_options and option_table keep references to an Options, so it must
// stay in place for as long as the table is used. An empty transcript means that none is kept.
struct Options {
    std::string functionfs;
    std::string transcript;
    sim::InstrumentConfig instrument;
};

sim::OptionTable option_table(Options& into);

std::string usage() {
    // Building the table needs an Options for its setters to refer to, even when only its help
    // text is wanted. No setter runs here.
    Options unused;
    return "Usage: usbtmc-gadget --functionfs DIR [--transcript FILE] [OPTION]...\n"
           "Serves the FunctionFS instance mounted at DIR as a USBTMC instrument until\n"
           "the host unbinds it, keeping its transcript in FILE, if given: a record of\n"
           "every message, every request for a reply with what the instrument sent in\n"
           "answer, and the unplug, as JSON Lines (see setwave-bench(1)). Behind the\n"
           "driver it cannot know what a read(2) returned: its records leave that out.\n"
           "\n" +
           sim::table_help(option_table(unused)) + "\n" + sim::faults_help(sim::usb_transport) +
           "\n"
           "Through the driver opens never reach the instrument and unplugging is\n"
           "unbinding its gadget: of the faults, only those above are available.\n";
}

// An empty message: getopt_long has said what is wrong.
[[noreturn]] void fail_usage(const std::string& message) {
    std::string problem = message.empty() ? "" : "usbtmc-gadget: " + message + "\n";
    std::fprintf(stderr, "%s%s", problem.c_str(), usage().c_str());
    std::exit(2);
}

// Sets a text option's value.
auto setting(std::string& text) {
    // The string is captured by reference and must outlive the option. Any text is accepted here,
    // an empty one too, so a rule about the value has to be checked after parsing, as parse does
    // for functionfs.
    return [&text](unsigned, const std::string& value) {
        text = value;
        return std::optional<std::string>();
    };
}

std::vector<sim::Option> gadget_options(Options& into) {
    return {
        {"functionfs", "DIR", "the FunctionFS instance to serve; required",
         setting(into.functionfs)},
        {"transcript", "FILE", "keep the transcript in FILE", setting(into.transcript)},
        {"model", "MODEL", "the stock identity of MODEL",
         [&into](unsigned, const std::string& value) {
             // This replaces the identity as a whole: any part of it set before this point is
             // lost.
             into.instrument.identity = sim::default_identity(value);
             return std::optional<std::string>();
         },
         1, /*at_once=*/true},
        {"help", "", "show this help and exit",
         [](unsigned, const std::string&) -> std::optional<std::string> {
             // Help goes to stdout, while fail_usage writes the same text to stderr. The flush
             // comes before the status is chosen because buffered text can still fail to be
             // written: a full disk gives 1, not 0.
             std::fputs(usage().c_str(), stdout);
             std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
         },
         1, /*at_once=*/true, 'h'},
    };
}

sim::OptionTable option_table(Options& into) {
    return {
        {"Options:", gadget_options(into)},
        {"Options for the instrument:",
         sim::instrument_options(
             1, sim::usb_transport,
             [&into](unsigned) -> sim::InstrumentConfig& { return into.instrument; })},
    };
}

Options parse(int argc, char** argv) {
    Options options;
    // The table is a temporary whose setters write straight into options, so options is declared
    // first and has its values once this call returns.
    sim::ParsedOptions parsed = sim::parse_options(argc, argv, option_table(options));
    if (parsed.refused) {
        fail_usage(*parsed.refused);
    }
    if (parsed.operands < argc) {
        fail_usage(std::string("unexpected argument: ") + argv[parsed.operands]);
    }
    // This also refuses an empty value given explicitly, as in --functionfs "".
    if (options.functionfs.empty()) {
        fail_usage("--functionfs is required");
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    sim::Instrument instrument(options.instrument, !options.transcript.empty());
    rig::Gadget gadget(options.functionfs, instrument, options.transcript);
    // The _Exit below runs no destructors and flushes no stdio buffers, so whatever must reach a
    // file has to be written by the time run returns.
    gadget.run();
    // A bulk thread that did not stop may still be inside the model: leave it be.
    std::_Exit(0);
}
