#pragma once

// pyvisa-sim's device files, read as pyvisa-sim 0.6.0 reads them: a file with
// `spec` and `devices` at its top. What pyvisa-sim passes over silently (a key it
// does not know, a key given twice) is taken the same way, with a warning; what
// it cannot load, and what would fail in it at the first message that reaches it,
// is refused with a YamlError naming the file, the line and the key. The keys the
// bench adds, which pyvisa-sim passes over, are read too: `delay` (seconds) of a
// dialogue or a property, and a device's `headers: scpi` or `exact`.
#include "base_yaml.h"
#include "pyvisa_device.h"

#include <string>
#include <vector>

namespace sim {

// The most nodes read from a file, each alias's nodes counted wherever it stands.
constexpr std::size_t most_pyvisa_nodes = 1 << 20;

// Whether a document is a pyvisa-sim file.
bool is_pyvisa_file(const BaseDocument& document);

struct PyvisaInstrument {
    DeviceModel device;
    std::string identity; // its dialogue's reply to "*IDN?", if it has one
    std::vector<std::string> warnings;
};

// The instrument that `choice` names in the pyvisa-sim file at `path`, whose
// document is `document`: a resource under `resources`, compared as pyvisa
// compares resource names, or else a key under `devices`. An empty choice takes
// the file's only resource, or its only device where it has no resources.
// Terminators come from the eom of the resource's interface and class, or for a
// device key from its "USB INSTR" eom or its only one; LF both ways without.
PyvisaInstrument load_pyvisa_instrument(const std::string& path, const BaseDocument& document,
                                        const std::string& choice);

// The instrument as the model serves it: the device answers every message, and
// the config names the file and the choice it came from.
InstrumentConfig pyvisa_config(PyvisaInstrument instrument, const std::string& path,
                               const std::string& choice);

} // namespace sim
