#pragma once

// YAML read strictly: a misspelt or repeated key must fail loudly rather than
// check nothing, and the merge key, which readers disagree on, is refused.
// libyaml judges the syntax before yaml-cpp, which takes some malformed YAML for
// something else, builds the document; the checks visit each node once, however
// its aliases nest, so that the work and the memory grow with the text alone.
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// What is wrong with a document, as "FILE:LINE: KEY: what".
class YamlError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The largest YAML file read.
constexpr std::size_t largest_yaml_file = 16 << 20;

// The most nodes a document holds: yaml-cpp keeps a few hundred bytes for each.
constexpr std::size_t most_yaml_nodes = 1 << 17;

// The deepest collections nest: a reader recurses once for each level.
constexpr std::size_t deepest_yaml_nesting = 64;

// The one document in the file, or in the text (named `name` in errors). Throws
// YamlError on a file that cannot be read or is larger than largest_yaml_file, and
// on what check_yaml refuses.
YAML::Node load_yaml_file(const std::string& path);
YAML::Node load_yaml_text(const std::string& text, const std::string& name);

// Throws YamlError on a syntax error, a text that holds no document or more than
// one, a key given twice in one mapping, a key that is not a text, the merge key,
// an alias to no node before it, more than most_yaml_nodes nodes, or collections
// nested deeper than deepest_yaml_nesting. Returns how many nodes it visited.
std::size_t check_yaml(const std::string& text, const std::string& name);

// "NAME:LINE" of the node, lines counted from 1.
std::string where(const YAML::Node& node, const std::string& name);

// Throws YamlError naming the first key of the mapping not among `allowed`, or
// when `node` is not a mapping.
void check_keys(const YAML::Node& node, const std::vector<std::string>& allowed,
                const std::string& name);

// The bytes of a text: a string's UTF-8 bytes, or what a `!!binary` value
// decodes to. Throws YamlError when the node is not a scalar, or a `!!binary`
// value is not wholly base64.
std::string bytes_of(const YAML::Node& node, const std::string& name);

} // namespace sim
