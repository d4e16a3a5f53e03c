#pragma once

// An instrument described in YAML: what it answers and what goes wrong with it.
//   identity  the reply to "*IDN?"          model    the stock identity of that model
//   replies   query header -> reply         faults   fault texts, as parse_fault reads them
//   dialogues each a query q, a header pattern ("MEASure:VOLTage?"), and its reply: r, a
//             text, or block, a definite-length block of a text or of {repeat: TEXT,
//             count: N}; with delay, the seconds after the read asking for it that it
//             goes out
//   accepts   header patterns in SCPI's notation ("SOURce:FREQuency", "MEASure:VOLTage?")
//             of the commands and queries it takes without an error
//   capabilities  what GET_CAPABILITIES answers, as the driver's sysfs files name and
//             number them: interface_capabilities, device_capabilities (1: a term char),
//             usb488_interface_capabilities, usb488_device_capabilities; each left out
//             keeps its own
// identity and model exclude each other; every key may be left out.
#include "instrument.h"
#include "yaml_checked.h"

#include <yaml-cpp/yaml.h>

#include <functional>
#include <string>

namespace sim {

// The most bytes a block reply holds: as many as a description file.
constexpr std::size_t largest_block = largest_yaml_file;

// Reads one text of a description. A file that holds descriptions among other
// things may build its texts from parts; a description file alone holds plain
// texts (bytes_of).
using TextReader = std::function<std::string(const YAML::Node& node, const std::string& name)>;

// The instrument `base` is (what it would be without the description) as the
// description changes it: identity or model replace its identity, replies, faults
// and accepted headers are added to its own. Throws YamlError naming the file, line
// and key.
InstrumentConfig parse_description(const YAML::Node& node, const std::string& name,
                                   InstrumentConfig base, const TextReader& text = {});
InstrumentConfig load_description(const std::string& path, InstrumentConfig base);

// YAML that parse_description reads back as `config`; texts that are not UTF-8
// are written as !!binary.
std::string description_yaml(const InstrumentConfig& config);

} // namespace sim
