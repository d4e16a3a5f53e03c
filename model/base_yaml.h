#pragma once

// YAML as PyYAML's BaseLoader composes it, which is how pyvisa-sim reads its
// files: every scalar is its text, tags are ignored, and a key given twice in a
// mapping takes its last value at the place of its first. libyaml, the C twin of
// PyYAML's parser, judges the syntax. An alias shares its anchor's node, so that
// the tree takes no more memory than the text, however its aliases nest.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace sim {

struct BaseNode;
using BaseNodePtr = std::shared_ptr<const BaseNode>;

struct BaseNode {
    enum class Kind { text, list, mapping };
    struct Entry {
        std::string key;
        std::size_t line; // the key's, counted from 1
        BaseNodePtr value;
    };
    Kind kind = Kind::text;
    std::size_t line = 0; // counted from 1
    std::string text;
    std::vector<BaseNodePtr> items;
    std::vector<Entry> entries; // one for each key, in the order of their first place

    // The entry of `key` in a mapping, or nullptr.
    const Entry* find(const std::string& key) const;
};

struct BaseDocument {
    BaseNodePtr root; // nullptr for a stream that holds no document
    // "NAME:LINE: KEY: given again; ..." for each key given twice in a mapping.
    std::vector<std::string> warnings;
};

// The one document of the text, named `name` in errors. Throws YamlError on a
// syntax error, more than one document, a key that is not a scalar, an alias to
// no anchor or to a collection it is inside, an anchor given twice, and past the
// bounds of every YAML file (yaml_checked.h), aliases counted once each.
BaseDocument load_base_yaml_text(const std::string& text, const std::string& name);
// The same for a file; also throws YamlError when it cannot be read.
BaseDocument load_base_yaml_file(const std::string& path);

} // namespace sim
