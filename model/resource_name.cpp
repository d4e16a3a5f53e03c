/*
 * Turns a resource name into its full canonical spelling, or into a sentence saying what is wrong
 * with it. parse_resource_name recognises the interface type in front, splits the rest at "::" and
 * uses the last part to pick a row of the class table. fill_parts then lines the remaining parts
 * up with that row and puts in the defaults. The caller's result is written only after the last
 * check has passed, so a problem leaves it untouched.
 */
#include "resource_name.h"

#include <vector>

namespace sim {

namespace {

// A part of a resource name, and its value when left out; one without is required.
struct Part {
    const char* name;
    // An empty string marks a required part. fill_parts looks at the first character, so this must
    // not be null.
    const char* left_out;
};

// One class of resource of an interface type, with its parts after the type.
struct ResourceClass {
    const char* interface_type;
    const char* resource_class;
    bool class_optional; // the class pyvisa takes when the name ends without one
    std::vector<Part> parts;
};

// The callers rely on two rules of this table: every row begins with a board that has a default,
// and each interface type has one row with class_optional set. Without the second,
// parse_resource_name could be left with no row to dereference.
const std::vector<ResourceClass>& resource_classes() {
    static const std::vector<ResourceClass> classes = {
        {"GPIB",
         "INSTR",
         true,
         {{"board", "0"}, {"primary address", ""}, {"secondary address", "0"}}},
        {"GPIB", "INTFC", false, {{"board", "0"}}},
        {"ASRL", "INSTR", true, {{"board", "0"}}},
        {"TCPIP",
         "INSTR",
         true,
         {{"board", "0"}, {"host address", ""}, {"LAN device name", "inst0"}}},
        {"TCPIP", "SOCKET", false, {{"board", "0"}, {"host address", ""}, {"port", ""}}},
        {"USB",
         "INSTR",
         true,
         {{"board", "0"},
          {"manufacturer ID", ""},
          {"model code", ""},
          {"serial number", ""},
          {"USB interface number", "0"}}},
        {"USB",
         "RAW",
         false,
         {{"board", "0"},
          {"manufacturer ID", ""},
          {"model code", ""},
          {"serial number", ""},
          {"USB interface number", "0"}}},
    };
    return classes;
}

// Gives at least one part, even for empty text. After "GPIB" is cut from "GPIB::1::INSTR" the
// parts are "", "1" and "INSTR": the empty first one is the board left out.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (std::size_t next; (next = text.find("::", at)) != std::string::npos; at = next + 2) {
        parts.push_back(text.substr(at, next - at));
    }
    parts.push_back(text.substr(at));
    return parts;
}

std::string upper(std::string text) {
    for (char& c : text) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return text;
}

// The parts' values: the first (the board) may be empty and take its default;
// parts with defaults are left out from the end first, as pyvisa fills them.
std::optional<std::string> fill_parts(const ResourceClass& kind, std::vector<std::string> given,
                                      std::vector<std::string>& values) {
    const std::vector<Part>& parts = kind.parts;
    std::size_t with_defaults = 0;
    for (const Part& part : parts) {
        with_defaults += *part.left_out != 0;
    }
    // Every row has a default for its board, so passing this check also means that given[0]
    // exists.
    if (given.size() < with_defaults) {
        return "not enough parts";
    }
    if (given.size() > parts.size()) {
        return "too many parts";
    }
    values.assign(1, given[0].empty() ? parts[0].left_out : given[0]);
    std::size_t next = 1;
    std::size_t pending = given.size() - 1;
    std::size_t part = 1;
    // While fewer parts are pending than places remain, a place with a default takes it and a
    // required one uses up a given part. For "GPIB::1" one part is pending for two places: the
    // primary address takes "1", then nothing is pending and the secondary address becomes "0".
    for (; pending < parts.size() - part; ++part) {
        if (*parts[part].left_out != 0) {
            values.push_back(parts[part].left_out);
            continue;
        }
        if (pending == 0 || given[next].empty()) {
            return std::string("the ") + parts[part].name + " is required";
        }
        values.push_back(given[next++]);
        --pending;
    }
    // Now as many parts are pending as places remain, so they pair up one to one. An empty one is
    // caught by the check that follows.
    for (; part < parts.size(); ++part) {
        values.push_back(given[next++]);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i].empty()) {
            return std::string("the ") + parts[i].name + " is required";
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> parse_resource_name(const std::string& name, ResourceName& parsed) {
    std::string type;
    for (const char* known : {"GPIB", "ASRL", "TCPIP", "USB"}) {
        // The type is matched in any case, but the class below must be in capitals.
        if (upper(name).rfind(known, 0) == 0) {
            type = known;
        }
    }
    if (type.empty()) {
        return name + ": not a resource name of GPIB, USB, TCPIP or ASRL";
    }
    // split would turn an empty rest into one empty part, so a bare "GPIB" gets an empty list
    // instead and is refused below.
    std::vector<std::string> given =
        name.size() == type.size() ? std::vector<std::string>{} : split(name.substr(type.size()));
    const ResourceClass* kind = nullptr;
    for (const ResourceClass& candidate : resource_classes()) {
        if (candidate.interface_type == type &&
            (given.empty() ? false : given.back() == candidate.resource_class)) {
            kind = &candidate;
        }
    }
    if (kind != nullptr) {
        given.pop_back();
    } else {
        // The last part names no class of this type, so it stays in the list as an ordinary part
        // and the type's default class is taken.
        for (const ResourceClass& candidate : resource_classes()) {
            if (candidate.interface_type == type && candidate.class_optional) {
                kind = &candidate;
            }
        }
    }
    std::vector<std::string> values;
    if (given.empty()) {
        return name + ": not enough parts";
    }
    if (std::optional<std::string> problem = fill_parts(*kind, given, values)) {
        return name + ": " + *problem;
    }
    parsed.interface_type = type;
    parsed.resource_class = kind->resource_class;
    parsed.canonical = type;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The board follows the type directly, as in "GPIB0"; the separator comes before each
        // later part.
        parsed.canonical += (i == 0 ? "" : "::") + values[i];
    }
    parsed.canonical += std::string("::") + kind->resource_class;
    return std::nullopt;
}

} // namespace sim
