#include "description.h"

#include "bytes.h"
#include "instrument_options.h"
#include "yaml_checked.h"

namespace sim {

namespace {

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
        if (std::optional<std::string> problem =
                add_reply(config, query, text(pair.second, name))) {
            fail(pair.first, name, "replies", *problem + ": " + query);
        }
    }
}

void read_faults(const YAML::Node& faults, const std::string& name, InstrumentConfig& config) {
    if (!faults.IsSequence()) {
        fail(faults, name, "faults", "a list of faults is expected");
    }
    for (const YAML::Node& item : faults) {
        Fault fault{Fault::Kind::absent};
        if (std::optional<std::string> problem = parse_fault(bytes_of(item, name), fault)) {
            fail(item, name, "faults", *problem);
        }
        config.faults.push_back(fault);
    }
}

// A text as YAML: double-quoted with every byte that is not printable ASCII
// escaped, so that the file reads the same to every YAML reader.
void emit_text(YAML::Emitter& out, const std::string& bytes) {
    if (is_utf8(bytes)) {
        out << YAML::DoubleQuoted << bytes;
    } else {
        out << YAML::Binary(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
}

} // namespace

InstrumentConfig parse_description(const YAML::Node& node, const std::string& name,
                                   InstrumentConfig base, const TextReader& text) {
    check_keys(node, {"identity", "model", "replies", "faults"}, name);
    const TextReader& read = text ? text : TextReader(bytes_of);
    bool identified = false;
    for (const auto& pair : node) {
        std::string key = pair.first.Scalar();
        if (key == "identity" || key == "model") {
            if (identified) {
                fail(pair.first, name, key, "give identity or model, not both");
            }
            identified = true;
            std::string value = read(pair.second, name);
            base.identity = key == "model" ? default_identity(value) : value;
        } else if (key == "replies") {
            read_replies(pair.second, name, read, base);
        } else {
            read_faults(pair.second, name, base);
        }
    }
    return base;
}

InstrumentConfig load_description(const std::string& path, InstrumentConfig base) {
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
    if (!config.faults.empty()) {
        out << YAML::Key << "faults" << YAML::Value << YAML::Flow << YAML::BeginSeq;
        for (const Fault& fault : config.faults) {
            out << YAML::DoubleQuoted << fault_text(fault);
        }
        out << YAML::EndSeq;
    }
    out << YAML::EndMap;
    return std::string(out.c_str()) + "\n";
}

} // namespace sim
