#pragma once

// One table of names for each enum a case file names: the loader reads the names
// through it, and the runner's JSON writes and reads them through it.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scenario {

template <typename T> using Names = std::vector<std::pair<T, const char*>>;

template <typename T> const char* name_of(const Names<T>& names, T value) {
    auto found = std::find_if(names.begin(), names.end(),
                              [&](const auto& entry) { return entry.first == value; });
    return found == names.end() ? "" : found->second;
}

template <typename T> std::optional<T> value_named(const Names<T>& names, const std::string& name) {
    for (const auto& [value, known] : names) {
        if (name == known) {
            return value;
        }
    }
    return std::nullopt;
}

// The names in alphabetical order, `separator` between them.
template <typename T> std::string names_list(const Names<T>& names, const std::string& separator) {
    std::vector<std::string> sorted;
    for (const auto& entry : names) {
        sorted.emplace_back(entry.second);
    }
    std::sort(sorted.begin(), sorted.end());
    std::string list;
    for (const std::string& name : sorted) {
        list += (list.empty() ? "" : separator) + name;
    }
    return list;
}

} // namespace scenario
