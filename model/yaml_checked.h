#pragma once

// YAML read strictly: a misspelt or repeated key must fail loudly rather than
// check nothing, and the merge key, which readers disagree on, is refused.
#include <yaml-cpp/yaml.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// What is wrong with a document, as "FILE:LINE: KEY: what".
class YamlError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The document in the file, or in the text (named `name` in errors). Throws
// YamlError on a syntax error, a key given twice in one mapping, or the merge key.
YAML::Node load_yaml_file(const std::string& path);
YAML::Node load_yaml_text(const std::string& text, const std::string& name);

// "NAME:LINE" of the node, lines counted from 1.
std::string where(const YAML::Node& node, const std::string& name);

// Throws YamlError naming the first key of the mapping not among `allowed`, or
// when `node` is not a mapping.
void check_keys(const YAML::Node& node, const std::vector<std::string>& allowed,
                const std::string& name);

// The bytes of a text: a string's UTF-8 bytes, or what a `!!binary` value
// decodes to. Throws YamlError when the node is not a scalar.
std::string bytes_of(const YAML::Node& node, const std::string& name);

} // namespace sim
