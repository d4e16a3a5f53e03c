/*
 * Turns the YAML list into Difference records and those into a Markdown table. Loading stops at
 * the first fault by throwing, so a caller never gets part of a list; both steps keep the list's
 * order, which is therefore the order of the table's rows.
 */
#include "differences.h"

#include "yaml_checked.h"

namespace sim {

namespace {

std::string text_of(const YAML::Node& entry, const char* key, const std::string& path) {
    const YAML::Node value = entry[key];
    // Looking up an absent key in a const node yields an undefined node and adds nothing to the
    // entry.
    if (!value) {
        throw YamlError(where(entry, path) + ": " + key + ": missing");
    }
    return bytes_of(value, path);
}

} // namespace

std::vector<Difference> load_differences(const std::string& path) {
    const YAML::Node list = load_yaml_file(path);
    if (!list.IsSequence()) {
        throw YamlError(where(list, path) + ": the differences are a list");
    }
    std::vector<Difference> differences;
    for (const YAML::Node& entry : list) {
        check_keys(entry, {"name", "difference", "reason", "user_sees", "shown_by"}, path);
        // The values follow the order of the struct's fields. Only shown_by may be absent, and is
        // then empty.
        differences.push_back({text_of(entry, "name", path), text_of(entry, "difference", path),
                               text_of(entry, "reason", path), text_of(entry, "user_sees", path),
                               entry["shown_by"] ? text_of(entry, "shown_by", path) : ""});
    }
    return differences;
}

std::string differences_markdown(const std::vector<Difference>& differences) {
    std::string table = std::to_string(differences.size()) +
                        " listed differences:\n\n| difference | why | what a user sees |\n"
                        "|---|---|---|\n";
    for (const Difference& d : differences) {
        table += "| " + d.difference + " | " + d.reason + " | " + d.user_sees + " |\n";
    }
    return table;
}

} // namespace sim
