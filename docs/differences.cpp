/*
 * Reads the list of differences from a YAML file and renders it as a Markdown table. Loading goes
 * entry by entry and a fault throws YamlError, so a caller gets the whole list or nothing.
 * bench-page looks for the rendered text in the documentation page character for character, so a
 * change to the table's wording or layout here means the page has to be changed with it.
 */
#include "differences.h"

#include "yaml_checked.h"

#include <algorithm>

namespace sim {

namespace {

std::string text_of(const YAML::Node& entry, const char* key, const std::string& path) {
    const YAML::Node value = entry[key];
    if (!value) {
        // The entry's position is reported, as a missing value has none of its own.
        throw YamlError(where(entry, path) + ": " + key + ": missing");
    }
    return bytes_of(value, path);
}

// The transports listed under `transports`: some of bench_transports, in their order.
std::vector<std::string> transports_of(const YAML::Node& entry, const std::string& path) {
    const YAML::Node list = entry["transports"];
    if (!list || !list.IsSequence() || list.size() == 0) {
        throw YamlError(where(entry, path) + ": transports: a list of fuse and cuse is expected");
    }
    std::vector<std::string> given;
    for (const YAML::Node& item : list) {
        given.push_back(bytes_of(item, path));
    }
    // Rebuilding the list in the order of bench_transports and comparing the two catches unknown
    // names, repeats and wrong order in one test: cuse, fuse is rebuilt as fuse, cuse, and fuse,
    // fuse as fuse alone, so both throw.
    std::vector<std::string> ordered;
    for (const std::string& transport : bench_transports) {
        if (std::find(given.begin(), given.end(), transport) != given.end()) {
            ordered.push_back(transport);
        }
    }
    if (ordered != given) {
        throw YamlError(where(list, path) +
                        ": transports: fuse, cuse or both, each once and in that order");
    }
    return ordered;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : ", ") + word;
    }
    return text;
}

} // namespace

std::vector<Difference> load_differences(const std::string& path) {
    const YAML::Node list = load_yaml_file(path);
    if (!list.IsSequence()) {
        throw YamlError(where(list, path) + ": the differences are a list");
    }
    std::vector<Difference> differences;
    for (const YAML::Node& entry : list) {
        check_keys(entry, {"name", "difference", "reason", "user_sees", "shown_by", "transports"},
                   path);
        // The values are matched to Difference's members by position, so the two orders must
        // change together. Only shown_by may be absent, which leaves it empty; text_of() and
        // transports_of() throw for the other keys.
        differences.push_back({text_of(entry, "name", path), text_of(entry, "difference", path),
                               text_of(entry, "reason", path), text_of(entry, "user_sees", path),
                               entry["shown_by"] ? text_of(entry, "shown_by", path) : "",
                               transports_of(entry, path)});
    }
    return differences;
}

std::string differences_markdown(const std::vector<Difference>& differences) {
    std::string table = std::to_string(differences.size()) +
                        " listed differences:\n\n| difference | under | why | what a user sees |\n"
                        "|---|---|---|---|\n";
    for (const Difference& d : differences) {
        table += "| " + d.difference + " | " + joined(d.transports) + " | " + d.reason + " | " +
                 d.user_sees + " |\n";
    }
    return table;
}

} // namespace sim
