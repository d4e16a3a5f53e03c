#include "yaml_checked.h"

#include <fstream>
#include <set>
#include <sstream>

namespace sim {

namespace {

const std::string binary_tag = "tag:yaml.org,2002:binary";
const std::string merge_tag = "tag:yaml.org,2002:merge";

[[noreturn]] void fail(const YAML::Node& node, const std::string& name, const std::string& what) {
    throw YamlError(where(node, name) + ": " + what);
}

void check_mappings(const YAML::Node& node, const std::string& name) {
    if (node.IsSequence()) {
        for (const YAML::Node& item : node) {
            check_mappings(item, name);
        }
        return;
    }
    if (!node.IsMap()) {
        return;
    }
    std::set<std::string> seen;
    for (const auto& pair : node) {
        const YAML::Node& key = pair.first;
        if (!key.IsScalar()) {
            fail(key, name, "a key must be a plain text");
        }
        std::string text = key.Scalar();
        if (key.Tag() == merge_tag || (text == "<<" && key.Tag() == "?")) {
            fail(key, name, "<<: the merge key is not supported; write the keys out");
        }
        if (!seen.insert(text).second) {
            fail(key, name, text + ": the key is given twice");
        }
        check_mappings(pair.second, name);
    }
}

YAML::Node checked(const std::string& text, const std::string& name) {
    YAML::Node document;
    try {
        document = YAML::Load(text);
    } catch (const YAML::Exception& error) {
        throw YamlError(name + ":" + std::to_string(error.mark.line + 1) + ": " + error.msg);
    }
    check_mappings(document, name);
    return document;
}

} // namespace

YAML::Node load_yaml_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw YamlError(path + ": cannot be read");
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        throw YamlError(path + ": cannot be read");
    }
    return checked(text.str(), path);
}

YAML::Node load_yaml_text(const std::string& text, const std::string& name) {
    return checked(text, name);
}

std::string where(const YAML::Node& node, const std::string& name) {
    return name + ":" + std::to_string(node.Mark().line + 1);
}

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
            fail(pair.first, name, key + ": unknown key (known: " + list + ")");
        }
    }
}

std::string bytes_of(const YAML::Node& node, const std::string& name) {
    if (!node.IsScalar()) {
        fail(node, name, "a text is expected here");
    }
    if (node.Tag() != binary_tag) {
        return node.Scalar();
    }
    try {
        YAML::Binary binary = node.as<YAML::Binary>();
        return std::string(reinterpret_cast<const char*>(binary.data()), binary.size());
    } catch (const YAML::Exception&) {
        fail(node, name, "!!binary holds no valid base64");
    }
}

} // namespace sim
