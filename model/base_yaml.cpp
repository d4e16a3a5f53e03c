/*
 * Turns YAML text into a tree of shared nodes in one recursive pass over the parser's events.
 * document() checks the stream's outer frame, while node() builds one value and comes back to
 * itself through read_list() and read_mapping() for nested ones. The current event is shared
 * state: a caller moves to a value's first event before calling node(), which returns with that
 * value's last event current. Syntax and structure errors are thrown with name and line; a
 * repeated key only adds a warning.
 */
#include "base_yaml.h"

#include "file_bytes.h"
#include "yaml_checked.h"

#include <yaml.h>

#include <cstring>
#include <map>
#include <new>
#include <set>

namespace sim {

namespace {

std::string text_of(const yaml_char_t* text) {
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

[[noreturn]] void fail_at(const std::string& name, std::size_t line, const std::string& what) {
    throw YamlError(name + ":" + std::to_string(line) + ": " + what);
}

// Builds the tree from libyaml's events, one at a time.
class Composer {
  public:
    Composer(const std::string& text, const std::string& name) : name_(name) {
        if (yaml_parser_initialize(&parser_) == 0) {
            throw std::bad_alloc();
        }
        // The parser keeps a pointer to the text, not a copy, so the text must outlive this
        // object.
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
    }
    ~Composer() {
        release();
        yaml_parser_delete(&parser_);
    }
    Composer(const Composer&) = delete;
    Composer& operator=(const Composer&) = delete;

    BaseDocument document() {
        next(); // the stream's start
        BaseDocument document;
        if (next().type == YAML_STREAM_END_EVENT) {
            return document;
        }
        // Moves from the document's start to the root's first event, which node() expects to be
        // current.
        next();
        document.root = node(0);
        next(); // the document's end
        if (next().type != YAML_STREAM_END_EVENT) {
            fail_at(name_, line(), "a second document starts here; the file must hold one");
        }
        document.warnings = std::move(warnings_);
        return document;
    }

  private:
    // Frees the previous event first, so whatever is needed from an event must be copied before
    // the next call.
    const yaml_event_t& next() {
        release();
        if (yaml_parser_parse(&parser_, &event_) == 0) {
            refuse();
        }
        held_ = true;
        return event_;
    }

    void release() {
        if (held_) {
            yaml_event_delete(&event_);
            held_ = false;
        }
    }

    [[noreturn]] void refuse() const {
        if (parser_.error == YAML_MEMORY_ERROR) {
            throw std::bad_alloc();
        }
        std::string what = parser_.problem != nullptr ? parser_.problem : "not YAML";
        if (parser_.context != nullptr) {
            what += std::string(" ") + parser_.context;
        }
        // libyaml counts lines from 0, the messages from 1.
        fail_at(name_, parser_.problem_mark.line + 1, what);
    }

    std::size_t line() const { return event_.start_mark.line + 1; }

    // The node whose first event is the current one, and its events consumed.
    BaseNodePtr node(std::size_t depth) {
        // Keys and aliases count too: [x, {k: *a}] adds five.
        if (++nodes_ > most_yaml_nodes) {
            fail_at(name_, line(),
                    "the document holds more than " + std::to_string(most_yaml_nodes) + " nodes");
        }
        if (event_.type == YAML_ALIAS_EVENT) {
            return aliased(text_of(event_.data.alias.anchor));
        }
        auto built = std::make_shared<BaseNode>();
        built->line = line();
        std::string anchor;
        if (event_.type == YAML_SCALAR_EVENT) {
            anchor = text_of(event_.data.scalar.anchor);
            built->text.assign(reinterpret_cast<const char*>(event_.data.scalar.value),
                               event_.data.scalar.length);
        } else {
            // The root has depth 0. This check bounds the recursion, while a scalar at the deepest
            // level still passes.
            if (depth == deepest_yaml_nesting) {
                fail_at(name_, line(),
                        "collections nest more than " + std::to_string(deepest_yaml_nesting) +
                            " deep here");
            }
            bool mapping = event_.type == YAML_MAPPING_START_EVENT;
            anchor = text_of(mapping ? event_.data.mapping_start.anchor
                                     : event_.data.sequence_start.anchor);
            open_.insert(anchor);
            mapping ? read_mapping(*built, depth) : read_list(*built, depth);
            open_.erase(anchor);
        }
        // Entered only once the node is complete, so an alias cannot make a cycle. The error uses
        // built->line because event_ has reached the end of a collection by now.
        if (!anchor.empty() && !anchors_.emplace(anchor, built).second) {
            fail_at(name_, built->line, "&" + anchor + ": the anchor is given twice");
        }
        return built;
    }

    BaseNodePtr aliased(const std::string& anchor) {
        // Checked first, since the anchor of an unfinished collection is not in anchors_ yet and
        // would be reported as unknown.
        if (open_.count(anchor) != 0) {
            fail_at(name_, line(), "*" + anchor + ": an alias inside the node it names");
        }
        auto found = anchors_.find(anchor);
        if (found == anchors_.end()) {
            fail_at(name_, line(), "*" + anchor + ": no node before it is anchored &" + anchor);
        }
        return found->second;
    }

    void read_list(BaseNode& list, std::size_t depth) {
        list.kind = BaseNode::Kind::list;
        while (next().type != YAML_SEQUENCE_END_EVENT) {
            list.items.push_back(node(depth + 1));
        }
    }

    void read_mapping(BaseNode& mapping, std::size_t depth) {
        mapping.kind = BaseNode::Kind::mapping;
        // Each key's index in entries, which spares a scan of all entries for every new key.
        std::map<std::string, std::size_t> places;
        while (next().type != YAML_MAPPING_END_EVENT) {
            // Taken before node(), since a key given as an alias returns the anchored node, whose
            // line is elsewhere.
            std::size_t key_line = line();
            BaseNodePtr key = node(depth + 1);
            if (key->kind != BaseNode::Kind::text) {
                fail_at(name_, key_line, "a key must be a scalar");
            }
            next();
            BaseNodePtr value = node(depth + 1);
            auto [place, first] = places.emplace(key->text, mapping.entries.size());
            if (first) {
                mapping.entries.push_back({key->text, key_line, value});
                continue;
            }
            BaseNode::Entry& earlier = mapping.entries[place->second];
            warnings_.push_back(name_ + ":" + std::to_string(key_line) + ": " + key->text +
                                ": given again, after line " + std::to_string(earlier.line) +
                                "; this value is taken");
            earlier.value = value;
            earlier.line = key_line;
        }
    }

    const std::string& name_;
    yaml_parser_t parser_;
    yaml_event_t event_;
    // True while event_ owns memory. It stays false when a parse fails, so release() frees each
    // event once.
    bool held_ = false;
    std::size_t nodes_ = 0;
    std::map<std::string, BaseNodePtr> anchors_;
    std::set<std::string> open_; // anchors of the collections being read
    std::vector<std::string> warnings_;
};

} // namespace

// A text or list node has no entries and gives nullptr. The pointer leads into entries, so it must
// not outlive the node.
const BaseNode::Entry* BaseNode::find(const std::string& key) const {
    for (const Entry& entry : entries) {
        if (entry.key == key) {
            return &entry;
        }
    }
    return nullptr;
}

BaseDocument load_base_yaml_text(const std::string& text, const std::string& name) {
    return Composer(text, name).document();
}

BaseDocument load_base_yaml_file(const std::string& path) {
    FileBytes file = read_file_bytes(path, largest_yaml_file);
    if (file.error != 0) {
        throw YamlError(path + ": cannot be read: " + std::strerror(file.error));
    }
    if (file.too_large) {
        throw YamlError(path + ": holds more than " + std::to_string(largest_yaml_file) + " bytes");
    }
    return load_base_yaml_text(file.bytes, path);
}

} // namespace sim
