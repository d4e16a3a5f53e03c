/*
 * Turns an instrument's configuration into the options that name its description, first writing
 * that description to a file where the instrument has no pyvisa-sim file.
 */
#include "instrument_arguments.h"

#include "description.h"
#include "process.h"

namespace runner {

std::vector<std::string> instrument_arguments(const sim::InstrumentConfig& instrument,
                                              const std::string& suffix,
                                              const std::string& written) {
    if (!instrument.pyvisa) {
        write_file(written, sim::description_yaml(instrument));
        return {"--instrument" + suffix, written};
    }
    std::vector<std::string> args{"--instrument" + suffix, instrument.pyvisa->file};
    // Without a device name the option is left out altogether.
    if (!instrument.pyvisa->device.empty()) {
        args.insert(args.end(), {"--device" + suffix, instrument.pyvisa->device});
    }
    return args;
}

} // namespace runner
