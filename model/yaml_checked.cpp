/*
 * Loading runs a text through libyaml once for its events and, if that raises no complaint,
 * through yaml-cpp for the node tree. load_yaml_file passes its bytes to load_yaml_text, which
 * calls check_yaml; there Events pulls one event after another and DocumentCheck takes those of
 * the document's body, keeping keys, anchors and open collections but no tree. check_keys and
 * bytes_of work on the finished tree and take the name again, because a node knows only its
 * position. Complaints leave as YamlError; libyaml running out of memory leaves as std::bad_alloc.
 */
#include "yaml_checked.h"

#include "bytes.h"
#include "file_bytes.h"

#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <vector>

namespace sim {

namespace {

// The long forms that !!binary and !!merge resolve to. Both parsers hand tags over resolved, so
// comparing with the shorthand would match nothing.
const std::string binary_tag = "tag:yaml.org,2002:binary";
const std::string merge_tag = "tag:yaml.org,2002:merge";

[[noreturn]] void fail(const YAML::Node& node, const std::string& name, const std::string& what) {
    throw YamlError(where(node, name) + ": " + what);
}

// `line` counted from 0, as both parsers count.
[[noreturn]] void fail_at(const std::string& name, std::size_t line, const std::string& what) {
    throw YamlError(name + ":" + std::to_string(line + 1) + ": " + what);
}

// The line, counted from 0, of the byte at `offset` in the text.
std::size_t line_of(const std::string& text, std::size_t offset) {
    // An offset past the end is clamped and counts the whole text. In "a\nb\xff" the bad byte is
    // at offset 3 with one newline before it, so the result is 1 and fail_at prints 2.
    auto end = text.begin() + static_cast<std::ptrdiff_t>(std::min(offset, text.size()));
    return static_cast<std::size_t>(std::count(text.begin(), end, '\n'));
}

// libyaml's events for a text, one at a time.
class Events {
  public:
    // libyaml reads the text in place and the name is kept by reference, so both must outlive this
    // object.
    Events(const std::string& text, const std::string& name) : text_(text), name_(name) {
        if (yaml_parser_initialize(&parser_) == 0) {
            throw std::bad_alloc();
        }
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
    }
    // The event is allocated apart from the parser, so deleting the parser alone would leak the
    // one still held.
    ~Events() {
        release();
        yaml_parser_delete(&parser_);
    }
    // A copy would free the same parser and event a second time.
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;

    // The next event, valid until the one after it is asked for. Throws YamlError
    // where the text stops being YAML.
    const yaml_event_t& next() {
        // Each call fills the same event_, so the old contents are freed first and a reference
        // from an earlier call then shows the new event.
        release();
        // On failure held_ stays false, so the destructor does not delete an event that was not
        // delivered.
        if (yaml_parser_parse(&parser_, &event_) == 0) {
            refuse();
        }
        held_ = true;
        return event_;
    }

  private:
    void release() {
        if (held_) {
            yaml_event_delete(&event_);
            held_ = false;
        }
    }

    [[noreturn]] void refuse() const {
        // Lack of memory says nothing about the text, so it must not be reported as a YamlError.
        if (parser_.error == YAML_MEMORY_ERROR) {
            throw std::bad_alloc();
        }
        // The reader, which finds the bytes that are no text, keeps no line.
        std::size_t line = parser_.error == YAML_READER_ERROR
                               ? line_of(text_, parser_.problem_offset)
                               : parser_.problem_mark.line;
        std::string what = parser_.problem != nullptr ? parser_.problem : "not YAML";
        if (parser_.context != nullptr) {
            what += std::string(" ") + parser_.context + " that starts at line " +
                    std::to_string(parser_.context_mark.line + 1);
        }
        fail_at(name_, line, what);
    }

    const std::string& text_;
    const std::string& name_;
    yaml_parser_t parser_;
    yaml_event_t event_;
    bool held_ = false;
};

// libyaml leaves an absent tag or anchor null, which becomes the empty string here. Scalar values
// do not go through this, since they may contain NUL and carry a length.
std::string text_of(const yaml_char_t* text) {
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// A mapping's key as the check knows it. An alias shares its anchor's text, so
// that keys named by aliases take no more memory than the text itself.
struct Key {
    std::shared_ptr<const std::string> text;
    // Kept with the text so that an alias to an anchored << is refused as a key just like <<
    // itself.
    bool merge;
};

// What an anchor names: a text, or a collection, which cannot be a key.
using Anchored = std::optional<Key>;

// Orders by content: two equal keys written out separately have different pointers, and comparing
// those would miss the repetition.
struct ByText {
    bool operator()(const std::shared_ptr<const std::string>& a,
                    const std::shared_ptr<const std::string>& b) const {
        return *a < *b;
    }
};

// The keys of a document's mappings, its anchors and its depth, checked one event
// at a time: an alias is its anchor's key, never the nodes below it.
class DocumentCheck {
  public:
    explicit DocumentCheck(const std::string& name) : name_(name) {}

    // One event between the document's start and its end.
    void take(const yaml_event_t& event) {
        switch (event.type) {
        case YAML_SCALAR_EVENT:
            take_scalar(event);
            break;
        case YAML_ALIAS_EVENT:
            // The alias is resolved first, so an unknown anchor is reported before any complaint
            // about its place in a mapping.
            visit(event, aliased(event));
            break;
        case YAML_SEQUENCE_START_EVENT:
            open(event, false, event.data.sequence_start.anchor);
            break;
        case YAML_MAPPING_START_EVENT:
            open(event, true, event.data.mapping_start.anchor);
            break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
            close();
            break;
        default:
            break;
        }
    }

    // Scalars, aliases and collections count one each, keys included: "a: [1, 2]" makes 5, namely
    // the mapping, a, the sequence, 1 and 2.
    std::size_t nodes() const { return nodes_; }

  private:
    struct Collection {
        bool mapping;
        std::string anchor;
        bool key_next = true; // in a mapping: whether the next node is a key
        std::set<std::shared_ptr<const std::string>, ByText> keys;
    };

    [[noreturn]] void fail(const yaml_event_t& event, const std::string& what) const {
        fail_at(name_, event.start_mark.line, what);
    }

    void take_scalar(const yaml_event_t& event) {
        const auto& scalar = event.data.scalar;
        auto text = std::make_shared<const std::string>(reinterpret_cast<const char*>(scalar.value),
                                                        scalar.length);
        // Only an unquoted, untagged << is a merge key by its text; "<<" in quotes is an ordinary
        // key.
        bool plain = scalar.tag == nullptr && scalar.style == YAML_PLAIN_SCALAR_STYLE;
        Key key{text, text_of(scalar.tag) == merge_tag || (plain && *text == "<<")};
        visit(event, key);
        if (scalar.anchor != nullptr) {
            // Recorded after the visit. A name used again replaces the earlier entry, so later
            // aliases mean the latest node, as YAML has it.
            anchors_[text_of(scalar.anchor)] = key;
        }
    }

    // An empty result means the anchor names a collection; an anchor that is not known does not
    // return at all.
    Anchored aliased(const yaml_event_t& event) const {
        std::string anchor = text_of(event.data.alias.anchor);
        if (auto found = anchors_.find(anchor); found != anchors_.end()) {
            return found->second;
        }
        // Only picks the wording. In "&a [*a]" the sequence is still open and its anchor is not in
        // the map, so the message speaks of an alias inside its own node.
        bool inside = std::any_of(open_.begin(), open_.end(),
                                  [&](const Collection& open) { return open.anchor == anchor; });
        fail(event, "*" + anchor +
                        (inside ? ": an alias inside the node it names"
                                : ": no node before it is anchored &" + anchor));
    }

    void open(const yaml_event_t& event, bool mapping, const yaml_char_t* anchor) {
        // Visited before the push, while the parent is still at the back of open_, so that the
        // parent takes it as its key or value. A collection in a key's place fails there.
        visit(event, std::nullopt);
        // Tested before the push: with the limit at 64, the 64th level opens and the 65th is
        // refused.
        if (open_.size() == deepest_yaml_nesting) {
            fail(event, "collections nest more than " + std::to_string(deepest_yaml_nesting) +
                            " deep here");
        }
        // The anchor names this collection once it is whole; until then an alias
        // to it would make a cycle.
        anchors_.erase(text_of(anchor));
        open_.push_back(Collection{mapping, text_of(anchor), true, {}});
    }

    void close() {
        if (!open_.back().anchor.empty()) {
            // The entry exists but holds no key, which sets a finished collection apart from an
            // unknown anchor: it may be aliased as a value, not as a key.
            anchors_[open_.back().anchor] = std::nullopt;
        }
        open_.pop_back();
    }

    void visit(const yaml_event_t& event, const Anchored& key) {
        // Counted before comparing, so exactly most_yaml_nodes nodes pass and the next one fails.
        if (++nodes_ > most_yaml_nodes) {
            fail(event,
                 "the document holds more than " + std::to_string(most_yaml_nodes) + " nodes");
        }
        if (open_.empty() || !open_.back().mapping) {
            return;
        }
        Collection& mapping = open_.back();
        // Keys and values alternate. In "{a: 1, b: 2}" a turns the flag to false and is checked
        // below, 1 turns it back to true and returns, and b is checked again.
        mapping.key_next = !mapping.key_next;
        if (mapping.key_next) {
            return;
        }
        if (!key) {
            fail(event, "a key must be a plain text");
        }
        if (key->merge) {
            fail(event, "<<: the merge key is not supported; write the keys out");
        }
        // Only the text is compared, not quotes or tags: a, "a" and an alias to a scalar a are the
        // same key here.
        if (!mapping.keys.insert(key->text).second) {
            fail(event, *key->text + ": the key is given twice");
        }
    }

    const std::string& name_;
    std::vector<Collection> open_;
    std::map<std::string, Anchored> anchors_;
    std::size_t nodes_ = 0;
};

// Whether the event is a document's root left out, as after "---" alone.
bool nothing(const yaml_event_t& event) {
    const auto& scalar = event.data.scalar;
    return event.type == YAML_SCALAR_EVENT && scalar.length == 0 && scalar.tag == nullptr &&
           scalar.anchor == nullptr && scalar.style == YAML_PLAIN_SCALAR_STYLE;
}

} // namespace

std::size_t check_yaml(const std::string& text, const std::string& name) {
    Events events(text, name);
    events.next(); // the stream's start
    const yaml_event_t& start = events.next();
    if (start.type == YAML_STREAM_END_EVENT) {
        fail_at(name, 0, "no document: the file is empty or holds only comments");
    }
    // Copied now, because the next call to events.next() overwrites the event that start refers
    // to.
    std::size_t start_line = start.start_mark.line;
    const yaml_event_t* event = &events.next();
    if (nothing(*event)) {
        fail_at(name, start_line, "the document is empty");
    }
    DocumentCheck check(name);
    // Ends of inner collections have event types of their own, so only the end of the whole
    // document stops the loop. Syntax errors on the way are thrown by next().
    for (; event->type != YAML_DOCUMENT_END_EVENT; event = &events.next()) {
        check.take(*event);
    }
    // Reading on past the document also makes libyaml judge whatever follows it.
    if (const yaml_event_t& after = events.next(); after.type != YAML_STREAM_END_EVENT) {
        fail_at(name, after.start_mark.line,
                "a second document starts here; the file must hold one");
    }
    return check.nodes();
}

YAML::Node load_yaml_text(const std::string& text, const std::string& name) {
    check_yaml(text, name);
    try {
        return YAML::Load(text);
    } catch (const YAML::Exception& error) {
        // Catches what yaml-cpp rejects although libyaml accepted it; its marks count lines from
        // 0, as fail_at expects.
        fail_at(name, static_cast<std::size_t>(error.mark.line), error.msg);
    }
}

YAML::Node load_yaml_file(const std::string& path) {
    FileBytes file = read_file_bytes(path, largest_yaml_file);
    if (file.error != 0) {
        throw YamlError(path + ": cannot be read: " + std::strerror(file.error));
    }
    if (file.too_large) {
        throw YamlError(path + ": holds more than " + std::to_string(largest_yaml_file) + " bytes");
    }
    return load_yaml_text(file.bytes, path);
}

std::string where(const YAML::Node& node, const std::string& name) {
    return name + ":" + std::to_string(node.Mark().line + 1);
}

// Repeated keys are not looked for here; check_yaml has refused them before the tree was built.
void check_keys(const YAML::Node& node, const std::vector<std::string>& allowed,
                const std::string& name) {
    if (!node.IsMap()) {
        fail(node, name, "a mapping of keys to values is expected here");
    }
    for (const auto& pair : node) {
        std::string key = pair.first.Scalar();
        bool known = false;
        for (const std::string& name_allowed : allowed) {
            known = known || key == name_allowed;
        }
        if (!known) {
            std::string list;
            for (const std::string& name_allowed : allowed) {
                list += (list.empty() ? "" : ", ") + name_allowed;
            }
            // Points at the key's own line rather than at the start of the mapping.
            fail(pair.first, name, key + ": unknown key (known: " + list + ")");
        }
    }
}

std::string bytes_of(const YAML::Node& node, const std::string& name) {
    // A value left out or written ~ is a null node in yaml-cpp, not a scalar, so it is refused as
    // well.
    if (!node.IsScalar()) {
        fail(node, name, "a text is expected here");
    }
    // Other tags are ignored and the text is returned as it stands. With the binary tag, "AAE="
    // gives the two bytes 0x00 0x01.
    if (node.Tag() != binary_tag) {
        return node.Scalar();
    }
    std::optional<std::string> bytes = decode_base64(node.Scalar());
    if (!bytes) {
        fail(node, name,
             "!!binary holds no valid base64: letters of A-Z a-z 0-9 + / in groups of four, "
             "the last filled out with =");
    }
    return *bytes;
}

} // namespace sim
