// usbtmc-gadget: a simulated instrument on a USB bus, for the kernel's usbtmc
// driver to bind: the device side of USBTMC (USB488) through FunctionFS.
#include "gadget.h"
#include "instrument_options.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Options {
    std::string functionfs;
    std::string transcript;
    sim::InstrumentConfig instrument;
};

std::string usage() {
    return "Usage: usbtmc-gadget --functionfs DIR [--transcript FILE] [OPTION]...\n"
           "Serves the FunctionFS instance mounted at DIR as a USBTMC instrument until\n"
           "the host unbinds it, keeping its transcript (every message it received and\n"
           "every failed write, one a line) in FILE, if given.\n"
           "\n"
           "  --model MODEL         the stock identity of MODEL\n" +
           sim::instrument_options_help("--", "", sim::usb_transport) +
           "Through the driver opens never reach the instrument and unplugging is\n"
           "unbinding its gadget: of the faults, only those above are available.\n";
}

[[noreturn]] void fail_usage(const std::string& message) {
    std::fprintf(stderr, "usbtmc-gadget: %s\n%s", message.c_str(), usage().c_str());
    std::exit(2);
}

void check_reachable(const sim::InstrumentConfig& config) {
    const sim::Fault& fault = config.faults.back();
    if ((sim::info(fault.kind).transports & sim::usb_transport) == 0) {
        fail_usage("a USB instrument cannot show the fault " + sim::fault_text(fault));
    }
}

void apply(Options& options, const std::string& name, const std::string& value) {
    if (name == "functionfs") {
        options.functionfs = value;
    } else if (name == "transcript") {
        options.transcript = value;
    } else if (name == "model") {
        options.instrument.identity = sim::default_identity(value);
    } else if (std::string error = sim::apply_instrument_option(options.instrument, name, value);
               !error.empty()) {
        fail_usage(error);
    } else if (name == "fault") {
        check_reachable(options.instrument);
    }
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i += 2) {
        std::string arg = argv[i];
        if (arg.compare(0, 2, "--") != 0 || i + 1 == argc) {
            fail_usage("expected --OPTION VALUE, not: " + arg);
        }
        apply(options, arg.substr(2), argv[i + 1]);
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
