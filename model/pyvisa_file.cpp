/*
 * Turns a pyvisa-sim YAML file into one simulated instrument: the file's nodes become a
 * DeviceModel with terminators, dialogues, properties, error replies and channels.
 * load_pyvisa_instrument checks the version, builds a device for each resource, then picks one by
 * resource name or device key; pyvisa_config wraps the result in a responder. A FileReader is
 * handed down through the reading functions and shares one warning list and one node count with
 * the readers of other files that resources name. Within a device the delimiter and terminators
 * come before the components, whose setters are checked against them, and the device's own
 * properties before its channels. What cannot be read is thrown as a YamlError; unknown keys
 * become warnings.
 */
#include "pyvisa_file.h"

#include "numbers.h"
#include "resource_name.h"
#include "yaml_checked.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>

namespace sim {

namespace {

// The newest file version read.
const int newest_major = 1;
// Compared together with the major number in check_version, so raising one changes which versions
// are accepted and what the error text says.
const int newest_minor = 1;

// pyvisa-sim's to_bytes: the two-letter escapes \r and \n become CR and LF.
std::string to_bytes(const std::string& text) {
    // The pre-increment inside the branch consumes the letter after the backslash. Other escapes,
    // and a backslash at the very end, are copied as they are: of two backslashes and an n, the
    // first is kept and the second makes an LF with the n.
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\\' && at + 1 < text.size() &&
            (text[at + 1] == 'r' || text[at + 1] == 'n')) {
            out += text[++at] == 'r' ? '\r' : '\n';
        } else {
            out += text[at];
        }
    }
    return out;
}

// str.strip(" "): dialogues', getters' and setters' texts lose their spaces.
std::string without_spaces(const std::string& text) {
    // Tabs and line ends are kept, since the search is for the space character alone. A text of
    // nothing but spaces has no first character to start from and becomes empty.
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Which eom a device takes: that of a resource's interface and class, or the
// bench's rule for a device named by its key.
struct EomChoice {
    // When false, the two names below are not looked at and a device without a fitting eom gets LF
    // without a warning.
    bool by_resource = false;
    std::string interface_type; // lower case
    std::string resource_class;
};

// The nodes of one file, read with the name of the file and the key of each in
// errors and warnings.
class FileReader {
  public:
    // The list and the count are held by reference, so they must outlive the reader. Readers of
    // several files given the same two add to one list and share one limit.
    FileReader(std::string name, std::vector<std::string>& warnings, std::size_t& visited)
        : name_(std::move(name)), warnings_(warnings), visited_(visited) {}

    const std::string& name() const { return name_; }

    // Being noreturn, this lets callers test a pointer, fail, and then use the pointer with no
    // else branch.
    [[noreturn]] void fail(const BaseNode& node, const std::string& key,
                           const std::string& what) const {
        fail_at(node.line, key, what);
    }

    // Takes a line instead of a node, for callers that have only an entry's line at hand.
    [[noreturn]] void fail_at(std::size_t line, const std::string& key,
                              const std::string& what) const {
        throw YamlError(name_ + ":" + std::to_string(line) + ": " + key + ": " + what);
    }

    void warn(std::size_t line, const std::string& key, const std::string& what) const {
        warnings_.push_back(name_ + ":" + std::to_string(line) + ": " + key + ": " + what);
    }

    // The value of `key` in the mapping, or nullptr.
    const BaseNode* entry(const BaseNode& mapping, const std::string& key) const {
        // A lookup counts as a visit, so asking twice for the same key adds two to the count. A
        // missing key adds nothing.
        const BaseNode::Entry* found = mapping.find(key);
        return found ? &visit(found->value) : nullptr;
    }

    const BaseNode& visit(const BaseNodePtr& node) const {
        // An alias leads to a node that is reached from elsewhere too, and nested aliases can
        // multiply a small file into a huge tree. Counting visits instead of distinct nodes stops
        // such an expansion with an error before it takes all the time and memory.
        if (++visited_ > most_pyvisa_nodes) {
            fail(*node, "aliases",
                 "its aliases make the file more than " + std::to_string(most_pyvisa_nodes) +
                     " nodes");
        }
        return *node;
    }

    // The reference points into the node, so it is valid as long as the document is. An empty text
    // passes; callers for which it means "left out" test for that themselves.
    const std::string& text(const BaseNode& node, const std::string& key) const {
        if (node.kind != BaseNode::Kind::text) {
            fail(node, key, "a text is expected here");
        }
        return node.text;
    }

    // A mapping whose keys pyvisa-sim reads are `known`; the others are warned of.
    const BaseNode& mapping(const BaseNode& node, const std::string& key,
                            std::initializer_list<const char*> known = {}) const {
        if (node.kind != BaseNode::Kind::mapping) {
            fail(node, key, "a mapping is expected here");
        }
        // Without a list of known keys, the keys are names the file's author chose, such as
        // properties or channel groups, and none can be unknown.
        if (known.size() == 0) {
            return node;
        }
        // An unknown key does not stop the reading: it is reported at its own line, with the known
        // keys spelled out, and the mapping is returned whole.
        for (const BaseNode::Entry& entry : node.entries) {
            bool read = false;
            std::string list;
            for (const char* name : known) {
                read = read || entry.key == name;
                list += (list.empty() ? "" : ", ") + std::string(name);
            }
            if (!read) {
                warn(entry.line, key + "." + entry.key,
                     "unknown key, which pyvisa-sim passes over (the bench reads " + list + ")");
            }
        }
        return node;
    }

    // A list, or an empty text, which pyvisa-sim iterates as an empty one.
    std::vector<const BaseNode*> list(const BaseNode& node, const std::string& key) const {
        // The pointers lead into the document's nodes, which the caller must keep alive while it
        // uses the list. Each item counts as a visit.
        std::vector<const BaseNode*> items;
        if (node.kind == BaseNode::Kind::text && node.text.empty()) {
            return items;
        }
        if (node.kind != BaseNode::Kind::list) {
            fail(node, key, "a list is expected here");
        }
        for (const BaseNodePtr& item : node.items) {
            items.push_back(&visit(item));
        }
        return items;
    }

  private:
    std::string name_;
    std::vector<std::string>& warnings_;
    std::size_t& visited_;
};

// Needs a root that has "spec", which is_pyvisa_file tests: the entry is used without a check for
// nullptr.
void check_version(const FileReader& file, const BaseNode& root) {
    const BaseNode* version_node = file.entry(root, "spec");
    const std::string& version = file.text(*version_node, "spec");
    std::vector<long long> numbers;
    std::size_t at = 0;
    // Splits at the dots. The condition lets `at` equal the size, so the empty piece after the dot
    // in "1." is handed to python_int as well, and an empty version still gives one piece. Hence
    // `numbers` has at least one element when the loop ends without failing.
    for (std::size_t dot; at <= version.size(); at = dot + 1) {
        dot = version.find('.', at);
        dot = dot == std::string::npos ? version.size() : dot;
        std::optional<long long> number = python_int(version.substr(at, dot - at));
        if (!number) {
            file.fail(*version_node, "spec",
                      "'" + version + "' is not a version X.Y of whole numbers");
        }
        numbers.push_back(*number);
    }
    // Vectors compare element by element, and a longer one is greater when the shared part is
    // equal. With 1.1 as the newest, 1.0 and 1.1 pass, while 1.2, 2.0 and also 1.1.0 are newer.
    if (numbers > std::vector<long long>{newest_major, newest_minor}) {
        file.fail(*version_node, "spec",
                  "version " + version + " is newer than pyvisa-sim 0.6.0's, " +
                      std::to_string(newest_major) + "." + std::to_string(newest_minor));
    }
    // Greater major numbers have failed above, so what is caught here is a lower one, as in 0.9.
    if (numbers[0] != newest_major) {
        file.fail(*version_node, "spec",
                  "version " + version + ": pyvisa-sim reads versions " +
                      std::to_string(newest_major) + ".x");
    }
}

// A property's checks, or none where its key is left out or empty.
std::optional<ValueChecks> read_checks(const FileReader& file, const BaseNode* given,
                                       const std::string& key) {
    // Tested before file.mapping, which would refuse an empty text as not being a mapping, and
    // before the type is demanded, which an empty mapping does not have.
    if (given == nullptr || (given->kind == BaseNode::Kind::text && given->text.empty()) ||
        (given->kind == BaseNode::Kind::mapping && given->entries.empty())) {
        return std::nullopt;
    }
    const BaseNode& node = file.mapping(*given, key, {"type", "min", "max", "valid"});
    const BaseNode* type = file.entry(node, "type");
    if (type == nullptr) {
        file.fail(node, key, "the type is required: int, float or str");
    }
    ValueChecks checks;
    const std::string& name = file.text(*type, key + ".type");
    if (name == "int") {
        checks.type = ValueChecks::Type::integer;
    } else if (name == "float") {
        checks.type = ValueChecks::Type::real;
    } else if (name != "str") {
        file.fail(*type, key + ".type", "'" + name + "' is no type: int, float or str");
    }
    // Converts a bound with checks that hold the type alone, because the property's own checks are
    // still being filled. The bounds thus have the same type as the values they are later compared
    // with. They are not compared with each other here.
    auto typed = [&](const BaseNode& value, const std::string& part) {
        ValueChecks only_type{checks.type, std::nullopt, std::nullopt, {}};
        std::optional<PyValue> converted = checked_value(only_type, file.text(value, part));
        if (!converted) {
            file.fail(value, part, "'" + value.text + "' is not a " + name);
        }
        return *converted;
    };
    if (const BaseNode* min = file.entry(node, "min")) {
        checks.min = typed(*min, key + ".min");
    }
    if (const BaseNode* max = file.entry(node, "max")) {
        checks.max = typed(*max, key + ".max");
    }
    // An empty list leaves `valid` empty, which means no restriction, not that every value is
    // refused.
    if (const BaseNode* valid = file.entry(node, "valid")) {
        for (const BaseNode* item : file.list(*valid, key + ".valid")) {
            checks.valid.push_back(typed(*item, key + ".valid"));
        }
    }
    return checks;
}

// The field's text for a channel: the query with its id in each "{ch_id}".
std::string with_channel_id(const FileReader& file, const BaseNode& node, const std::string& key,
                            const std::string& query, const std::string& id) {
    // The query is taken apart as a Python format string: each piece is literal text, followed by
    // a field if it has one. "CH{ch_id}:V?" with the id "2" gives "CH", the id, then ":V?", joined
    // to "CH2:V?".
    std::vector<FormatPiece> pieces;
    if (std::optional<std::string> problem = split_format_string(query, pieces)) {
        file.fail(node, key, *problem);
    }
    std::string out;
    for (const FormatPiece& piece : pieces) {
        out += piece.literal;
        if (!piece.has_field) {
            continue;
        }
        if (piece.name != "ch_id") {
            // No other name has a value at this point, so a field such as {} or {x} in a
            // dialogue's or getter's query stops the reading.
            file.fail(node, key, "{" + piece.name + "}: a channel's query holds only {ch_id}");
        }
        FieldFormat format;
        std::string formatted;
        // Follows Python's conversions: !r and !a insert the quoted form of the id, anything else
        // the id itself. The id is a text even when it looks like a number, so a format
        // specification is applied to a text.
        PyValue value = piece.conversion == 'r'   ? python_repr(id)
                        : piece.conversion == 'a' ? python_ascii(id)
                                                  : id;
        // The specification is parsed first and used only if that went well; either step's problem
        // is reported in the same way.
        std::optional<std::string> problem = parse_field_format(piece.format, format);
        if (!problem) {
            problem = format_value(value, format, formatted);
        }
        if (problem) {
            file.fail(node, key, "{ch_id}: " + *problem);
        }
        out += formatted;
    }
    return out;
}

// What the functions below need to know of the surroundings while they fill a Component. `channel`
// tells them that queries may still hold {ch_id}. The delimiter and terminator are copies, so they
// must have their final values when this is made.
struct ComponentContext {
    bool channel = false;
    std::string delimiter;
    std::string query_terminator;
    bool scpi_headers = false; // the device's `headers: scpi`
};

// The bench's `delay` of a dialogue or a property, in seconds; none where left out.
Delay read_delay(const FileReader& file, const BaseNode& node, const std::string& key) {
    // The same delay serves a property's getter and its setter, so it is read from the property's
    // node and not from theirs.
    const BaseNode* given = file.entry(node, "delay");
    Delay delay{0};
    if (given != nullptr) {
        if (std::optional<std::string> problem =
                parse_seconds("the delay", file.text(*given, key + ".delay"), delay)) {
            file.fail(*given, key + ".delay", *problem);
        }
    }
    return delay;
}

// Where the device matches headers as SCPI does, the query is a pattern too.
void add_pattern(const FileReader& file, const BaseNode& node, const std::string& key,
                 const ComponentContext& context, const std::string& query, Component& component) {
    // With exact headers nothing is parsed, so a query that is no valid SCPI header is still
    // accepted there.
    if (!context.scpi_headers) {
        return;
    }
    HeaderPattern pattern;
    if (std::optional<std::string> problem = parse_header_pattern(query, pattern)) {
        file.fail(node, key, *problem + " (the device's headers are scpi)");
    }
    // The query is kept beside its pattern because the dialogues and getters are stored by query:
    // a match on the pattern leads back to its entry through that text.
    component.patterns.emplace_back(std::move(pattern), query);
}

void read_dialogues(const FileReader& file, const BaseNode& node, const std::string& key,
                    const ComponentContext& context, Component& component) {
    for (const BaseNode* item : file.list(node, key)) {
        const BaseNode& dialogue = file.mapping(*item, key, {"q", "r", "delay"});
        const BaseNode* q = file.entry(dialogue, "q");
        if (q == nullptr) {
            file.fail(dialogue, key, "a dialogue needs its query, q");
        }
        const BaseNode* r = file.entry(dialogue, "r");
        // Starts with no reply. A dialogue without r thus stays silent, which differs from one
        // whose r is empty: that one has a reply of no characters.
        PyvisaDialogue built{std::nullopt, read_delay(file, dialogue, key)};
        if (r != nullptr) {
            built.reply = to_bytes(without_spaces(file.text(*r, key + ".r")));
        }
        std::string query = to_bytes(without_spaces(file.text(*q, key + ".q")));
        // A channel's query holds {ch_id} until each channel's is made.
        if (!context.channel) {
            add_pattern(file, *q, key + ".q", context, query, component);
        }
        // A query given twice keeps the last dialogue. With SCPI headers its pattern is then
        // listed twice, and both lead to this one entry.
        component.dialogues[query] = built;
    }
}

// Must be called right after the setter's property was appended, since the setter is tied to the
// last property in the component.
void read_setter(const FileReader& file, const BaseNode& node, const std::string& key,
                 const ComponentContext& context, Delay delay, Component& component) {
    const BaseNode& setter = file.mapping(node, key, {"q", "r", "e"});
    const BaseNode* q = file.entry(setter, "q");
    if (q == nullptr) {
        file.fail(setter, key, "a setter needs its query, q");
    }
    Setter built{component.properties.size() - 1, {}, std::nullopt, std::nullopt, delay};
    std::string query = without_spaces(file.text(*q, key + ".q"));
    if (std::optional<std::string> problem =
            SetterPattern::parse(query, context.channel, built.pattern)) {
        file.fail(*q, key + ".q", *problem);
    }
    // The query is split once more to get at its literal parts, the pattern having been accepted
    // above.
    std::vector<FormatPiece> pieces;
    split_format_string(query, pieces);
    for (const FormatPiece& piece : pieces) {
        // A message is cut at the terminator and the delimiter before its parts are matched, so no
        // part can contain either. With ";" as the delimiter, "A {};B {}" has the literal ";B "
        // and is refused. An empty cut is passed over, because find would report an empty text in
        // any literal.
        for (const std::string* cut : {&context.delimiter, &context.query_terminator}) {
            if (!cut->empty() && piece.literal.find(*cut) != std::string::npos) {
                file.fail(*q, key + ".q",
                          "the setter can never match: messages are cut at " +
                              std::string(cut == &context.delimiter ? "the delimiter"
                                                                    : "the query terminator") +
                              " it holds");
            }
        }
    }
    if (const BaseNode* r = file.entry(setter, "r")) {
        built.reply = to_bytes(without_spaces(file.text(*r, key + ".r")));
    }
    // Without e the error stays unset, which is kept apart from an e that is an empty text.
    if (const BaseNode* e = file.entry(setter, "e")) {
        built.error = to_bytes(without_spaces(file.text(*e, key + ".e")));
    }
    component.setters.push_back(std::move(built));
}

// Appends the property first and then its getter and setter, which refer to it by its index in the
// component. That index stays right only as long as properties are added at the end and never
// removed or reordered.
void read_property(const FileReader& file, const BaseNode::Entry& entry, const std::string& key,
                   const ComponentContext& context, Component& component) {
    const BaseNode& node = file.mapping(file.visit(entry.value), key,
                                        {"default", "getter", "setter", "specs", "delay"});
    Delay delay = read_delay(file, node, key);
    Property property{entry.key, read_checks(file, file.entry(node, "specs"), key + ".specs"),
                      std::string()};
    const BaseNode* given = file.entry(node, "default");
    // A property without a default is checked with an empty text in its place. If its checks
    // refuse that, the error is reported at the property's node, as there is no default node to
    // point to.
    std::string text = given ? file.text(*given, key + ".default") : "";
    std::optional<PyValue> initial = checked_value(property.checks, text);
    if (!initial) {
        file.fail(given ? *given : node, key + ".default",
                  "the default '" + text + "' fails the property's type, min, max or valid");
    }
    property.initial = *initial;
    // Has to come before the getter and setter below: both take size() - 1 as the index of their
    // property.
    component.properties.push_back(std::move(property));
    if (const BaseNode* getter_node = file.entry(node, "getter")) {
        const BaseNode& getter = file.mapping(*getter_node, key + ".getter", {"q", "r"});
        const BaseNode* q = file.entry(getter, "q");
        const BaseNode* r = file.entry(getter, "r");
        if (q == nullptr || r == nullptr) {
            file.fail(getter, key + ".getter", "a getter needs its query q and its reply r");
        }
        Getter built{component.properties.size() - 1, {}, delay};
        if (std::optional<std::string> problem =
                ReplyFormat::parse(without_spaces(file.text(*r, key + ".getter.r")), built.reply)) {
            file.fail(*r, key + ".getter.r", *problem);
        }
        std::string shown;
        // A trial run: a reply format that does not fit the property's type is found while the
        // file is read, with its line, and not when the first query arrives. The text it makes is
        // thrown away.
        if (std::optional<std::string> problem = built.reply.apply(*initial, shown)) {
            file.fail(*r, key + ".getter.r", "cannot format the default: " + *problem);
        }
        std::string query = to_bytes(without_spaces(file.text(*q, key + ".getter.q")));
        if (!context.channel) {
            add_pattern(file, *q, key + ".getter.q", context, query, component);
        }
        // If two properties have the same getter query, the later one in the file answers it.
        component.getters[query] = std::move(built);
    }
    if (const BaseNode* setter = file.entry(node, "setter")) {
        read_setter(file, *setter, key + ".setter", context, delay, component);
    }
}

// Dialogues are read before properties, so for a device their patterns stand before those of the
// getters and are tried first where both would match a header.
void read_component(const FileReader& file, const BaseNode& node, const std::string& key,
                    const ComponentContext& context, Component& component) {
    if (const BaseNode* dialogues = file.entry(node, "dialogues")) {
        read_dialogues(file, *dialogues, key + ".dialogues", context, component);
    }
    if (const BaseNode* properties = file.entry(node, "properties")) {
        // The keys are property names, so the mapping is asked for without a list of known ones.
        // Properties keep the order of the file.
        for (const BaseNode::Entry& entry :
             file.mapping(*properties, key + ".properties").entries) {
            read_property(file, entry, key + ".properties." + entry.key, context, component);
        }
    }
}

// An empty text, list or mapping asks for nothing and is accepted; anything else is an error,
// since going on would leave out what the bases were to supply.
void refuse_bases(const FileReader& file, const BaseNode& node, const std::string& key) {
    const BaseNode* bases = file.entry(node, "bases");
    bool empty =
        bases == nullptr || (bases->kind == BaseNode::Kind::text && bases->text.empty()) ||
        (bases->kind != BaseNode::Kind::text && bases->items.empty() && bases->entries.empty());
    if (!empty) {
        file.fail(*bases, key + ".bases", "pyvisa-sim does not implement bases");
    }
}

// Reads the group once as written, then makes each id its own dialogues and getters from it,
// unless the group cannot select. The setters are not copied: they stay in the group's component,
// parsed with the channel flag set.
Channels read_channels(const FileReader& file, const BaseNode::Entry& entry, const std::string& key,
                       const BaseNode* resource_ids, const ComponentContext& device_context) {
    const BaseNode& node = file.mapping(file.visit(entry.value), key,
                                        {"ids", "can_select", "dialogues", "properties", "bases"});
    refuse_bases(file, node, key);
    Channels channels;
    const BaseNode* ids = resource_ids;
    // The resource's ids go before the group's own, but an empty list there counts as none given,
    // so the group's ids are used.
    if (ids == nullptr || file.list(*ids, key + ".channel_ids").empty()) {
        ids = file.entry(node, "ids");
    }
    if (ids != nullptr) {
        for (const BaseNode* id : file.list(*ids, key + ".ids")) {
            channels.ids.push_back(file.text(*id, key + ".ids"));
        }
    }
    const BaseNode* can_select = file.entry(node, "can_select");
    // Selecting is on by default, and the one thing that turns it off is the text "False" in
    // exactly this spelling; "false" leaves it on.
    channels.can_select = can_select == nullptr || can_select->kind != BaseNode::Kind::text ||
                          can_select->text != "False";
    // A copy, so that the caller's context, used again for the next group, keeps its channel flag
    // unset.
    ComponentContext context = device_context;
    context.channel = true;
    read_component(file, node, key, context, channels.component);
    // No patterns have been made so far, as the readers leave them out for channels. The loops go
    // over maps, so the patterns are in the sorted order of the queries and not in the file's,
    // with dialogues before getters.
    if (!channels.can_select) {
        // The device's selected_channel picks the channel: the queries are as written.
        for (const auto& [query, reply] : channels.component.dialogues) {
            add_pattern(file, node, key + ".dialogues", context, query, channels.component);
        }
        for (const auto& [query, getter] : channels.component.getters) {
            add_pattern(file, node, key + ".properties", context, query, channels.component);
        }
        return channels;
    }
    for (const std::string& id : channels.ids) {
        Component& own = channels.by_id[id];
        // Copied whole and in order, because the getters copied below refer to properties by
        // index.
        own.properties = channels.component.properties;
        for (const auto& [query, reply] : channels.component.dialogues) {
            // The id goes in before the pattern is parsed, so the header parser gets a finished
            // query such as "CH2:V?" and no braces from the field.
            std::string own_query = with_channel_id(file, node, key + ".dialogues", query, id);
            add_pattern(file, node, key + ".dialogues", context, own_query, own);
            own.dialogues[own_query] = reply;
        }
        for (const auto& [query, getter] : channels.component.getters) {
            std::string own_query = with_channel_id(file, node, key + ".properties", query, id);
            add_pattern(file, node, key + ".properties", context, own_query, own);
            // Where two getters' queries become the same text for this id, emplace keeps the first
            // one.
            own.getters.emplace(own_query, getter);
        }
    }
    return channels;
}

// Changes the ASCII letters A to Z alone, whatever the locale, which suits the fixed interface
// names it is compared with.
std::string lower(std::string text) {
    for (char& c : text) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return text;
}

// The eom entry the choice takes, checked: nothing where there is none for it.
const BaseNode* read_eom(const FileReader& file, const BaseNode& node, const std::string& key,
                         const EomChoice& choice) {
    // Lower case, as the key's first word is lowered before the search; the resource class, in
    // contrast, is compared with its case kept.
    static const char* const interface_types[] = {
        "gpib", "vxi", "gpib_vxi", "asrl", "pxi", "tcpip", "usb", "rio", "firewire", "unknown"};
    const BaseNode* wanted = nullptr;
    const BaseNode* only = nullptr;
    const BaseNode::Entry* last = nullptr;
    // Goes through all entries even after a match, so a malformed one is an error although another
    // is taken.
    for (const BaseNode::Entry& entry : file.mapping(node, key).entries) {
        std::string entry_key = key + "." + entry.key;
        // Splits at the first space: "ASRL INSTR" gives "asrl" and "INSTR". A key without a space,
        // or with a second one, is refused below.
        std::size_t space = entry.key.find(' ');
        std::string type = lower(entry.key.substr(0, space));
        std::string resource_class = space == std::string::npos ? "" : entry.key.substr(space + 1);
        if (space == std::string::npos || resource_class.find(' ') != std::string::npos ||
            std::find(std::begin(interface_types), std::end(interface_types), type) ==
                std::end(interface_types)) {
            file.fail(*entry.value, entry_key,
                      "an eom's key is an interface type and a resource class, as 'USB INSTR'");
        }
        const BaseNode& pair = file.mapping(file.visit(entry.value), entry_key, {"q", "r"});
        if (file.entry(pair, "q") == nullptr || file.entry(pair, "r") == nullptr) {
            file.fail(pair, entry_key, "an eom needs its query terminator q and its reply's r");
        }
        // A device chosen by its key has no interface to go by, so the entry for USB INSTR is
        // looked for.
        bool matches = choice.by_resource ? type == choice.interface_type &&
                                                resource_class == choice.resource_class
                                          : type == "usb" && resource_class == "INSTR";
        // A later match replaces an earlier one, which can happen when keys differ in the case of
        // the interface, as "USB INSTR" and "usb INSTR".
        if (matches) {
            wanted = &pair;
        }
        // Set at the first entry and cleared at the second, so after the loop it is non-null just
        // when the eom has a single entry. `last` serves to tell whether an entry came before.
        only = last == nullptr ? &pair : nullptr;
        last = &entry;
    }
    // For a resource the answer is its match or nothing. For a device named by its key, a single
    // entry of another interface is taken too, but with several and no USB INSTR among them there
    // is nothing to prefer.
    return wanted != nullptr || choice.by_resource ? wanted : only;
}

void set_terminators(const FileReader& file, const BaseNode& device_node, const std::string& key,
                     const EomChoice& choice, DeviceModel& device) {
    const BaseNode* eom = file.entry(device_node, "eom");
    const BaseNode* pair = eom ? read_eom(file, *eom, key, choice) : nullptr;
    if (pair != nullptr) {
        // q and r can be used unchecked here, since read_eom fails on an entry that lacks either.
        device.query_terminator = to_bytes(without_spaces(file.text(*file.entry(*pair, "q"), key)));
        device.reply_terminator = to_bytes(without_spaces(file.text(*file.entry(*pair, "r"), key)));
    } else if (choice.by_resource) {
        file.warn(eom ? eom->line : device_node.line, key,
                  "none for " + choice.interface_type + " " + choice.resource_class +
                      "; LF ends queries and replies");
    }
}

void read_error(const FileReader& file, const BaseNode& node, const std::string& key,
                DeviceModel& device) {
    // The short form: the text itself is the reply to an unknown message. Unlike the replies of
    // dialogues, the texts in this function keep their leading and trailing spaces.
    if (node.kind == BaseNode::Kind::text) {
        device.command_error = to_bytes(node.text);
        return;
    }
    const BaseNode& error = file.mapping(node, key, {"response", "status_register", "error_queue"});
    if (const BaseNode* response = file.entry(error, "response")) {
        const BaseNode& replies =
            file.mapping(*response, key + ".response", {"command_error", "query_error"});
        if (const BaseNode* command = file.entry(replies, "command_error")) {
            device.command_error = to_bytes(file.text(*command, key + ".response.command_error"));
        }
    }
    if (const BaseNode* registers = file.entry(error, "status_register")) {
        for (const BaseNode* item : file.list(*registers, key + ".status_register")) {
            const BaseNode& entries = file.mapping(*item, key + ".status_register");
            StatusRegister built;
            for (const BaseNode::Entry& entry : entries.entries) {
                std::string entry_key = key + ".status_register." + entry.key;
                const std::string& value = file.text(file.visit(entry.value), entry_key);
                if (entry.key == "q") {
                    built.query = to_bytes(value);
                } else if (std::optional<long long> bits = python_int(value)) {
                    built.bits[entry.key] = *bits;
                    // The register is appended after this loop, so the present size is the index
                    // it will get. Appending it earlier would make these indexes one too high.
                    device.register_of[entry.key] = device.registers.size();
                } else {
                    file.fail(*entry.value, entry_key, "'" + value + "' is not a whole number");
                }
            }
            // Checked after the loop because q may stand anywhere among the bits. find looks at
            // the keys without counting a visit.
            if (entries.find("q") == nullptr) {
                file.fail(entries, key + ".status_register", "a register needs its query, q");
            }
            device.registers.push_back(std::move(built));
        }
    }
    if (const BaseNode* queues = file.entry(error, "error_queue")) {
        for (const BaseNode* item : file.list(*queues, key + ".error_queue")) {
            const BaseNode& entries = file.mapping(*item, key + ".error_queue");
            if (entries.find("q") == nullptr || entries.find("default") == nullptr) {
                file.fail(entries, key + ".error_queue",
                          "an error queue needs its query q and its default reply");
            }
            ErrorQueue built;
            for (const BaseNode::Entry& entry : entries.entries) {
                std::string value =
                    to_bytes(file.text(file.visit(entry.value), key + ".error_queue." + entry.key));
                if (entry.key == "q") {
                    built.query = value;
                } else if (entry.key == "default") {
                    built.when_empty = value;
                } else if (entry.key != "strict") {
                    // Whatever is not q, default or strict is taken as the name of an error, with
                    // the message to queue for it.
                    built.messages[entry.key] = value;
                }
            }
            device.queues.push_back(std::move(built));
        }
    }
}

// Needs the holder's reader as `file`, so that messages name the file the device stands in.
// `channel_ids` comes from the resource and is nullptr for a device taken by its key.
DeviceModel read_device(const FileReader& file, const BaseNode& node, const std::string& key,
                        const BaseNode* channel_ids, const EomChoice& choice) {
    const BaseNode& device_node = file.mapping(
        node, key,
        {"eom", "error", "dialogues", "properties", "channels", "delimiter", "bases", "headers"});
    refuse_bases(file, device_node, key);
    DeviceModel device;
    bool scpi_headers = false;
    if (const BaseNode* headers = file.entry(device_node, "headers")) {
        const std::string& given = file.text(*headers, key + ".headers");
        if (given != "scpi" && given != "exact") {
            file.fail(*headers, key + ".headers",
                      "'" + given + "': headers are exact (as pyvisa-sim matches them) or scpi");
        }
        scpi_headers = given == "scpi";
    }
    if (const BaseNode* delimiter = file.entry(device_node, "delimiter")) {
        // Taken as written, with no spaces stripped, so a single space can be a delimiter.
        device.delimiter = file.text(*delimiter, key + ".delimiter");
    }
    if (const BaseNode* error = file.entry(device_node, "error")) {
        read_error(file, *error, key + ".error", device);
    }
    set_terminators(file, device_node, key + ".eom", choice, device);
    // Made only now that the delimiter and the terminators are final; made earlier, it would check
    // setters against the defaults.
    ComponentContext context{false, device.delimiter, device.query_terminator, scpi_headers};
    read_component(file, device_node, key, context, device.own);
    for (std::size_t i = 0; i < device.own.properties.size(); ++i) {
        if (device.own.properties[i].name == "selected_channel") {
            // An index, not a pointer, so it still holds after the model is copied or moved.
            device.selected_channel = i;
        }
    }
    if (const BaseNode* channels = file.entry(device_node, "channels")) {
        const BaseNode& groups = file.mapping(*channels, key + ".channels");
        const BaseNode* ids_by_group =
            channel_ids ? &file.mapping(*channel_ids, "channel_ids") : nullptr;
        for (const BaseNode::Entry& entry : groups.entries) {
            // A group that the resource's channel_ids does not name gets nullptr here and so falls
            // back on its own ids.
            const BaseNode* ids = ids_by_group ? file.entry(*ids_by_group, entry.key) : nullptr;
            std::string group_key = key + ".channels." + entry.key;
            device.channels.push_back(read_channels(file, entry, group_key, ids, context));
            // Can be checked here because the device's own properties are complete before the
            // first group is read.
            if (!device.channels.back().can_select && !device.selected_channel) {
                file.fail(*entry.value, group_key,
                          "channels that cannot select need the device's property "
                          "selected_channel");
            }
        }
    }
    return device;
}

// A file that a resource's `filename` names, read once.
struct OtherFile {
    // Owns the nodes that the reader's callers point into, so it has to stay in place until the
    // last resource is built. The map that holds these does not move its elements when more are
    // added.
    BaseDocument document;
    // A pointer, because the entry is made empty first and a reader cannot exist without its name
    // and references.
    std::unique_ptr<FileReader> reader;
};

// Keeps the slash, so a file name can be appended directly: "lab/bench.yaml" gives "lab/" and
// "bench.yaml" gives an empty text.
std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Has a device model of its own, even where two resources name the same device, since the
// terminators and channel ids depend on the resource.
struct Resource {
    std::string name; // as written
    ResourceName parsed;
    DeviceModel device;
};

} // namespace

// Must hold before a document is loaded here: the version check and the loader use the "spec" and
// "devices" nodes without testing that they exist.
bool is_pyvisa_file(const BaseDocument& document) {
    return document.root && document.root->kind == BaseNode::Kind::mapping &&
           document.root->find("spec") != nullptr && document.root->find("devices") != nullptr;
}

PyvisaInstrument load_pyvisa_instrument(const std::string& path, const BaseDocument& document,
                                        const std::string& choice) {
    PyvisaInstrument instrument;
    // The document's own warnings go in first; the reader then appends to this same list.
    instrument.warnings = document.warnings;
    std::size_t visited = 0;
    FileReader file(path, instrument.warnings, visited);
    const BaseNode& root = file.mapping(*document.root, "", {"spec", "devices", "resources"});
    check_version(file, root);
    const BaseNode& devices = file.mapping(*file.entry(root, "devices"), "devices");
    std::map<std::string, OtherFile> others;
    std::vector<Resource> resources;
    const BaseNode* resources_node = file.entry(root, "resources");
    if (resources_node != nullptr &&
        !(resources_node->kind == BaseNode::Kind::text && resources_node->text.empty())) {
        // Builds every resource, not just the one asked for, so an error in any of them stops the
        // loading whatever the choice is.
        for (const BaseNode::Entry& entry : file.mapping(*resources_node, "resources").entries) {
            std::string key = "resources." + entry.key;
            const BaseNode& node = file.mapping(file.visit(entry.value), key,
                                                {"device", "filename", "bundled", "channel_ids"});
            Resource resource{entry.key, {}, {}};
            if (std::optional<std::string> problem =
                    parse_resource_name(entry.key, resource.parsed)) {
                file.fail(node, key, *problem);
            }
            if (const BaseNode* bundled = file.entry(node, "bundled")) {
                file.fail(*bundled, key + ".bundled",
                          "pyvisa-sim's own bundled files are not part of the bench");
            }
            const BaseNode* device_name = file.entry(node, "device");
            if (device_name == nullptr) {
                file.fail(node, key, "a resource needs its device");
            }
            const std::string& name = file.text(*device_name, key + ".device");
            // The device is looked up in this file unless a filename moves both pointers to
            // another one.
            const FileReader* holder = &file;
            const BaseNode* holder_devices = &devices;
            if (const BaseNode* filename = file.entry(node, "filename")) {
                const std::string& given = file.text(*filename, key + ".filename");
                // A relative name starts from the directory of this file, not from the process's:
                // "psu.yaml" named in "lab/bench.yaml" is "lab/psu.yaml". An absolute one is used
                // as it is.
                std::string other = given.rfind('/', 0) == 0 ? given : directory_of(path) + given;
                // Several resources may name one file. It is loaded and checked the first time, so
                // its loading warnings are listed once.
                if (others.count(other) == 0) {
                    OtherFile& read = others[other];
                    try {
                        read.document = load_base_yaml_file(other);
                    } catch (const YamlError& error) {
                        // Thrown anew with the place of the filename, so the message shows both
                        // which resource asked for the file and what went wrong in it.
                        file.fail(*filename, key + ".filename", error.what());
                    }
                    instrument.warnings.insert(instrument.warnings.end(),
                                               read.document.warnings.begin(),
                                               read.document.warnings.end());
                    // Given the same count as the first file's reader, so the node limit is for
                    // all the files together.
                    read.reader = std::make_unique<FileReader>(other, instrument.warnings, visited);
                    if (!is_pyvisa_file(read.document)) {
                        file.fail(*filename, key + ".filename",
                                  other + " is not a pyvisa-sim device file");
                    }
                    check_version(*read.reader, *read.document.root);
                }
                holder = others[other].reader.get();
                holder_devices = &holder->mapping(
                    *holder->entry(*others[other].document.root, "devices"), "devices");
            }
            const BaseNode* device = holder->entry(*holder_devices, name);
            if (device == nullptr) {
                file.fail(*device_name, key + ".device",
                          "no device " + name + " under devices in " + holder->name());
            }
            EomChoice eom{true, lower(resource.parsed.interface_type),
                          resource.parsed.resource_class};
            resource.device = read_device(*holder, *device, "devices." + name,
                                          file.entry(node, "channel_ids"), eom);
            resources.push_back(std::move(resource));
        }
    }
    // Points into `resources` or at `by_key`, neither of which changes any more once it is set.
    const DeviceModel* chosen = nullptr;
    ResourceName wanted;
    // A choice that does not parse as a resource name is no error yet, as it may be a device's
    // key. Comparing canonical names lets different spellings of one resource match.
    if (!choice.empty() && !parse_resource_name(choice, wanted)) {
        for (const Resource& resource : resources) {
            if (resource.parsed.canonical == wanted.canonical) {
                chosen = &resource.device; // the last of one name, as pyvisa-sim keeps it
            }
        }
    }
    // Declared outside the block that fills it, because `chosen` points at it until the copy near
    // the end.
    DeviceModel by_key;
    std::string key = choice;
    // With no choice given, one is made only where there is no doubt: the single resource, or the
    // single device of a file without resources. Two resources, or two devices and no resource,
    // lead to the error below.
    if (chosen == nullptr && choice.empty() && resources.size() == 1) {
        chosen = &resources.front().device;
    } else if (chosen == nullptr && choice.empty() && resources.empty() &&
               devices.entries.size() == 1) {
        key = devices.entries.front().key;
    }
    if (chosen == nullptr) {
        std::string names;
        for (const Resource& resource : resources) {
            names += (names.empty() ? "" : ", ") + resource.name;
        }
        for (const BaseNode::Entry& entry : devices.entries) {
            names += (names.empty() ? "" : ", ") + entry.key;
        }
        // Reached with a choice too when no resource matched it, so a resource goes before a
        // device of the same name.
        const BaseNode* device = key.empty() ? nullptr : file.entry(devices, key);
        if (device == nullptr) {
            // Lists resources and devices alike, as a name of either kind is accepted as the
            // choice.
            file.fail_at(root.find("devices")->line, choice.empty() ? "devices" : choice,
                         (choice.empty() ? "the file holds several instruments; choose one of "
                                         : "no resource or device of this name; the file holds ") +
                             names);
        }
        // Without a resource there are no channel ids to pass on, and the default EomChoice
        // selects the rule for devices named by their key.
        by_key = read_device(file, *device, "devices." + key, nullptr, EomChoice{});
        chosen = &by_key;
    }
    instrument.device = *chosen;
    // The identity is the reply as it would be sent, terminator included: "A,B" with LF becomes
    // "A,B" and LF. It is taken from a dialogue with exactly this query; without one, or where
    // that dialogue has no reply, the identity is left as it was.
    if (auto idn = chosen->own.dialogues.find("*IDN?");
        idn != chosen->own.dialogues.end() && idn->second.reply) {
        instrument.identity = *idn->second.reply + chosen->reply_terminator;
    }
    return instrument;
}

// Takes the instrument by value and moves its parts out. Its warnings do not go into the config,
// so a caller that wants to show them has to do so before handing the instrument over.
InstrumentConfig pyvisa_config(PyvisaInstrument instrument, const std::string& path,
                               const std::string& choice) {
    InstrumentConfig config;
    config.identity = std::move(instrument.identity);
    config.responder = std::make_shared<PyvisaDevice>(std::move(instrument.device));
    config.pyvisa = PyvisaSource{path, choice};
    return config;
}

} // namespace sim
