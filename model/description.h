#pragma once

// An instrument described in YAML: what it answers and what goes wrong with it.
//   identity  the reply to "*IDN?"          model    the stock identity of that model
//   replies   query header -> reply         faults   fault texts, as parse_fault reads them
// identity and model exclude each other; every key may be left out.
#include "instrument.h"

#include <yaml-cpp/yaml.h>

#include <functional>
#include <string>

namespace sim {

// Reads one text of a description. A file that holds descriptions among other
// things may build its texts from parts; a description file alone holds plain
// texts (bytes_of).
using TextReader = std::function<std::string(const YAML::Node& node, const std::string& name)>;

// The instrument `base` is (what it would be without the description) as the
// description changes it: identity or model replace its identity, replies and
// faults are added to its own. Throws YamlError naming the file, line and key.
InstrumentConfig parse_description(const YAML::Node& node, const std::string& name,
                                   InstrumentConfig base, const TextReader& text = {});
InstrumentConfig load_description(const std::string& path, InstrumentConfig base);

// YAML that parse_description reads back as `config`; texts that are not UTF-8
// are written as !!binary.
std::string description_yaml(const InstrumentConfig& config);

} // namespace sim
