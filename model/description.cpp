/*
 * Reads a YAML description into an InstrumentConfig and writes a config back as YAML.
 * parse_description checks the top-level keys, then hands each value to the reader for its key,
 * which changes the config passed along; load_description does the same for a file. Identity and
 * reply texts go through the caller's TextReader, while queries, header patterns, faults and
 * numbers are read with bytes_of. The readers report the problems they find by throwing through
 * fail, so no half-read config is returned. description_yaml goes the other way and leaves out
 * what a default config already has.
 */
#include "description.h"

#include "bytes.h"
#include "instrument_options.h"
#include "numbers.h"
#include "yaml_checked.h"

#include <algorithm>
#include <limits>

namespace sim {

namespace {

// Callers rely on this not returning: after a failed check they go on to use the parsed value
// without testing it again.
[[noreturn]] void fail(const YAML::Node& node, const std::string& name, const std::string& key,
                       const std::string& what) {
    throw YamlError(where(node, name) + ": " + key + ": " + what);
}

void read_replies(const YAML::Node& replies, const std::string& name, const TextReader& text,
                  InstrumentConfig& config) {
    if (!replies.IsMap()) {
        fail(replies, name, "replies", "a mapping of query headers to replies is expected");
    }
    for (const auto& pair : replies) {
        std::string query = bytes_of(pair.first, name);
        // add_reply decides whether the query can be taken, and its message is placed at the key's
        // node, since the header is what was refused, not the reply.
        if (std::optional<std::string> problem =
                add_reply(config, query, text(pair.second, name))) {
            fail(pair.first, name, "replies", *problem + ": " + query);
        }
    }
}

// A definite-length block of IEEE 488.2, "#<digits><length><bytes>", and the
// newline that ends its response message.
std::string block_reply(const std::string& bytes) {
    // Five bytes "hello" have the length "5", which has one digit, so the reply is "#15hello" and
    // a newline; 1000 bytes start with "#41000". The digit count must itself be one digit, which
    // holds for lengths below 1000000000.
    std::string length = std::to_string(bytes.size());
    return "#" + std::to_string(length.size()) + length + bytes + "\n";
}

// A block's bytes: a text, or {repeat: TEXT, count: N}.
std::string block_bytes(const YAML::Node& block, const std::string& name, const TextReader& text) {
    const std::string key = "dialogues.block";
    // A plain text is returned without a size check; read_dialogue bounds it afterwards.
    if (!block.IsMap()) {
        return text(block, name);
    }
    check_keys(block, {"repeat", "count"}, name);
    if (!block["repeat"] || !block["count"]) {
        fail(block, name, key, "a repeat needs its text, repeat, and its count");
    }
    std::string unit = text(block["repeat"], name);
    unsigned long long count = 0;
    if (std::optional<std::string> problem =
            parse_count("the count", bytes_of(block["count"], name),
                        {0, std::numeric_limits<unsigned>::max()}, count)) {
        fail(block["count"], name, key, *problem);
    }
    // Dividing the limit avoids a product that could overflow, and rounding down loses nothing:
    // with a unit of 3 bytes and a limit of 10, a count of 3 passes (9 bytes) and 4 is refused (12
    // bytes). The test for an empty unit also keeps the division from dividing by zero. It must
    // come before the reserve below, which trusts the product.
    if (!unit.empty() && count > largest_block / unit.size()) {
        fail(block, name, key,
             "the block would hold more than " + std::to_string(largest_block) + " bytes");
    }
    std::string bytes;
    bytes.reserve(unit.size() * count);
    // An empty text takes no time however often it is repeated.
    for (unsigned long long i = 0; i < count && !unit.empty(); ++i) {
        bytes += unit;
    }
    return bytes;
}

Dialogue read_dialogue(const YAML::Node& item, const std::string& name, const TextReader& text) {
    const std::string key = "dialogues";
    check_keys(item, {"q", "r", "block", "delay"}, name);
    if (!item["q"]) {
        fail(item, name, key, "a dialogue needs its query, q");
    }
    // Each negation turns a node into a bool, so the two are equal when both keys are given as
    // well as when neither is; either case is refused.
    if (!item["r"] == !item["block"]) {
        fail(item, name, key, "a dialogue needs its reply: r, or a block");
    }
    Dialogue dialogue;
    std::string query = bytes_of(item["q"], name);
    // The checks below run only while no problem has been found, so the first one is reported, and
    // all of them point at the q node.
    std::optional<std::string> problem = parse_header_pattern(query, dialogue.query);
    if (!problem && query.back() != '?') {
        problem = "a dialogue's query ends in '?': " + query;
    }
    // The comparison ignores case, so "*idn?" is refused as well. That reply comes from the
    // identity or model key.
    if (!problem && same_header(query, identity_query)) {
        problem = "the reply to *IDN? is the identity: " + query;
    }
    if (problem) {
        fail(item["q"], name, key + ".q", *problem);
    }
    if (item["r"]) {
        dialogue.reply = text(item["r"], name);
    } else {
        std::string bytes = block_bytes(item["block"], name, text);
        // This catches a plain text that is too long; a repeated one was bounded before it was
        // built. The limit counts the content alone, without the "#" header and the final newline.
        if (bytes.size() > largest_block) {
            fail(item["block"], name, key + ".block",
                 "the block holds more than " + std::to_string(largest_block) + " bytes");
        }
        dialogue.reply = block_reply(bytes);
    }
    // Without the key the dialogue keeps the delay it was constructed with.
    if (item["delay"]) {
        if (std::optional<std::string> problem =
                parse_seconds("the delay", bytes_of(item["delay"], name), dialogue.delay)) {
            fail(item["delay"], name, key + ".delay", *problem);
        }
    }
    return dialogue;
}

void read_dialogues(const YAML::Node& dialogues, const std::string& name, const TextReader& text,
                    InstrumentConfig& config) {
    if (!dialogues.IsSequence()) {
        fail(dialogues, name, "dialogues", "a list of dialogues is expected");
    }
    for (const YAML::Node& item : dialogues) {
        // Dialogues are appended after those the base already has, in the order of the list, and
        // repeated queries are not looked for here.
        config.dialogues.push_back(read_dialogue(item, name, text));
    }
}

// Seconds, as the description gives them.
std::string seconds_text(std::chrono::milliseconds delay) {
    // The remainder is padded to three digits: 1050 ms gives 1 and "50", hence "1.050". The delay
    // must not be negative, or the sign would spoil the padding width.
    std::string milliseconds = std::to_string(delay.count() % 1000);
    return std::to_string(delay.count() / 1000) + "." + std::string(3 - milliseconds.size(), '0') +
           milliseconds;
}

void read_faults(const YAML::Node& faults, const std::string& name, InstrumentConfig& config) {
    if (!faults.IsSequence()) {
        fail(faults, name, "faults", "a list of faults is expected");
    }
    for (const YAML::Node& item : faults) {
        // The kind is only a starting value: parse_fault overwrites it, and when it fails the
        // exception keeps this fault out of the config.
        Fault fault{Fault::Kind::absent};
        if (std::optional<std::string> problem = parse_fault(bytes_of(item, name), fault)) {
            fail(item, name, "faults", *problem);
        }
        config.faults.push_back(fault);
    }
}

void read_accepts(const YAML::Node& accepts, const std::string& name, InstrumentConfig& config) {
    if (!accepts.IsSequence()) {
        fail(accepts, name, "accepts", "a list of header patterns is expected");
    }
    for (const YAML::Node& item : accepts) {
        HeaderPattern pattern;
        if (std::optional<std::string> problem =
                parse_header_pattern(bytes_of(item, name), pattern)) {
            fail(item, name, "accepts", *problem);
        }
        // A pattern the base already accepts is not added twice, so naming a stock header again
        // leaves the list equal to the stock one.
        if (std::find(config.accepts.begin(), config.accepts.end(), pattern) ==
            config.accepts.end()) {
            config.accepts.push_back(pattern);
        }
    }
}

void read_capabilities(const YAML::Node& capabilities, const std::string& name,
                       InstrumentConfig& config) {
    check_keys(capabilities,
               {"interface_capabilities", "device_capabilities", "usb488_interface_capabilities",
                "usb488_device_capabilities"},
               name);
    for (const auto& pair : capabilities) {
        // The result is dereferenced without a test for the end, which relies on check_keys having
        // refused other names. The names listed above and those in capability_bytes() must
        // therefore stay the same.
        const CapabilityByte& byte = *std::find_if(
            capability_bytes().begin(), capability_bytes().end(),
            [&pair](const CapabilityByte& b) { return pair.first.Scalar() == b.name; });
        unsigned long long value = 0;
        // The range makes the value fit a byte; set_capability can still refuse one that is in
        // range.
        std::optional<std::string> problem =
            parse_count(byte.name, bytes_of(pair.second, name), {0, 255}, value);
        if (!problem) {
            problem = set_capability(config.capabilities, byte, static_cast<unsigned>(value));
        }
        if (problem) {
            fail(pair.second, name, "capabilities", *problem);
        }
    }
}

// A text as YAML: double-quoted with every byte that is not printable ASCII
// escaped, so that the file reads the same to every YAML reader.
void emit_text(YAML::Emitter& out, const std::string& bytes) {
    // The escaping of non-ASCII characters comes from the charset description_yaml sets on the
    // emitter, not from here. Bytes that are not UTF-8 cannot stand in a YAML string, so they are
    // written in base64 as !!binary.
    if (is_utf8(bytes)) {
        out << YAML::DoubleQuoted << bytes;
    } else {
        out << YAML::Binary(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
}

} // namespace

InstrumentConfig parse_description(const YAML::Node& node, const std::string& name,
                                   InstrumentConfig base, const TextReader& text) {
    check_keys(node,
               {"identity", "model", "replies", "dialogues", "faults", "accepts", "capabilities"},
               name);
    // The conditional makes a temporary TextReader, and binding it to this reference keeps it
    // alive until the function returns.
    const TextReader& read = text ? text : TextReader(bytes_of);
    bool identified = false;
    for (const auto& pair : node) {
        std::string key = pair.first.Scalar();
        if (key == "identity" || key == "model") {
            // One flag serves both keys, so whichever comes second is refused, in either order.
            if (identified) {
                fail(pair.first, name, key, "give identity or model, not both");
            }
            identified = true;
            std::string value = read(pair.second, name);
            // A model is expanded to a full identity with its newline; an identity is taken
            // exactly as read, with no newline added.
            base.identity = key == "model" ? default_identity(value) : value;
        } else if (key == "replies") {
            read_replies(pair.second, name, read, base);
        } else if (key == "dialogues") {
            read_dialogues(pair.second, name, read, base);
        } else if (key == "faults") {
            read_faults(pair.second, name, base);
        } else if (key == "accepts") {
            read_accepts(pair.second, name, base);
        } else {
            // Only capabilities is left for this branch. A key added to the check_keys list
            // without a branch of its own would end up here.
            read_capabilities(pair.second, name, base);
        }
    }
    return base;
}

InstrumentConfig load_description(const std::string& path, InstrumentConfig base) {
    // The path doubles as the name, so that errors point to the file, and without a TextReader the
    // texts are read as plain ones.
    return parse_description(load_yaml_file(path), path, std::move(base));
}

std::string description_yaml(const InstrumentConfig& config) {
    YAML::Emitter out;
    out.SetOutputCharset(YAML::EscapeNonAscii);
    out << YAML::BeginMap << YAML::Key << "identity" << YAML::Value;
    emit_text(out, config.identity);
    if (!config.replies.empty()) {
        out << YAML::Key << "replies" << YAML::Value << YAML::BeginMap;
        for (const auto& [query, reply] : config.replies) {
            out << YAML::Key << YAML::DoubleQuoted << query << YAML::Value;
            emit_text(out, reply);
        }
        out << YAML::EndMap;
    }
    if (!config.dialogues.empty()) {
        out << YAML::Key << "dialogues" << YAML::Value << YAML::BeginSeq;
        for (const Dialogue& dialogue : config.dialogues) {
            out << YAML::BeginMap << YAML::Key << "q" << YAML::Value << YAML::DoubleQuoted
                << dialogue.query.text() << YAML::Key << "r" << YAML::Value;
            // The config holds only the finished reply, so a dialogue read from a block is written
            // as r, with its "#" header and newline spelled out.
            emit_text(out, dialogue.reply);
            if (dialogue.delay.count() != 0) {
                out << YAML::Key << "delay" << YAML::Value << seconds_text(dialogue.delay);
            }
            out << YAML::EndMap;
        }
        out << YAML::EndSeq;
    }
    if (!config.faults.empty()) {
        out << YAML::Key << "faults" << YAML::Value << YAML::Flow << YAML::BeginSeq;
        for (const Fault& fault : config.faults) {
            out << YAML::DoubleQuoted << fault_text(fault);
        }
        out << YAML::EndSeq;
    }
    const InstrumentConfig stock;
    // The whole list is written, stock patterns included; on reading back, read_accepts skips
    // those the base already has.
    if (config.accepts != stock.accepts) {
        out << YAML::Key << "accepts" << YAML::Value << YAML::Flow << YAML::BeginSeq;
        for (const HeaderPattern& pattern : config.accepts) {
            out << YAML::DoubleQuoted << pattern.text();
        }
        out << YAML::EndSeq;
    }
    if (!(config.capabilities == stock.capabilities)) {
        out << YAML::Key << "capabilities" << YAML::Value << YAML::BeginMap;
        // Once one capability differs from stock, every byte in the table is written. The cast
        // makes the emitter print a number instead of a character.
        for (const CapabilityByte& byte : capability_bytes()) {
            out << YAML::Key << byte.name << YAML::Value
                << static_cast<unsigned>(config.capabilities.*byte.member);
        }
        out << YAML::EndMap;
    }
    out << YAML::EndMap;
    return std::string(out.c_str()) + "\n";
}

} // namespace sim
