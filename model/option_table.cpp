/*
 * Drives getopt_long from a table of options and lays out the help text from the same table.
 * parse_options first flattens the table into instances; an instance's position there ties
 * together its name, its getopt_long entry and the code that comes back for it. Values then go to
 * the options' own functions, some at once and the others after the whole command line is read,
 * and the groups' checks come last. Parsing uses getopt's global variables, so two calls must not
 * overlap.
 */
#include "option_table.h"

#include <getopt.h>

#include <sstream>
#include <utility>

namespace sim {

namespace {

// One option as the command line has it: an entry, and which of its instances.
struct Instance {
    // Points into the caller's table, which must stay in place and unchanged while the instances
    // are in use.
    const Option* option;
    unsigned number;
};

std::vector<Instance> instances_of(const OptionTable& table) {
    std::vector<Instance> instances;
    for (const OptionGroup& group : table) {
        for (const Option& option : group.options) {
            for (unsigned number = 0; number < option.instances; ++number) {
                instances.push_back({&option, number});
            }
        }
    }
    return instances;
}

// Codes getopt_long returns for long options: this one and up, by instance; below
// it the one-letter forms return their letter.
constexpr int first_long_code = 256;

// getopt_long's table over `names`, which must outlive it.
std::vector<option> getopt_table(const std::vector<Instance>& instances,
                                 const std::vector<std::string>& names) {
    std::vector<option> longs;
    for (std::size_t i = 0; i < instances.size(); ++i) {
        int has_arg = instances[i].option->argument.empty() ? no_argument : required_argument;
        // With a null flag, getopt_long returns the last member as its code, so the position can
        // be had back from it: the third instance returns 258, and 258 - 256 is index 2.
        longs.push_back(
            {names[i].c_str(), has_arg, nullptr, first_long_code + static_cast<int>(i)});
    }
    longs.push_back({nullptr, 0, nullptr, 0});
    return longs;
}

// "+": options end at the first argument that is not one.
std::string short_options(const std::vector<Instance>& instances) {
    std::string shorts = "+";
    for (const Instance& instance : instances) {
        if (char letter = instance.option->short_name; letter != 0) {
            shorts += instance.option->argument.empty() ? std::string(1, letter)
                                                        : std::string(1, letter) + ":";
        }
    }
    return shorts;
}

const Instance& instance_of_code(const std::vector<Instance>& instances, int code) {
    if (code >= first_long_code) {
        return instances[static_cast<std::size_t>(code - first_long_code)];
    }
    // A letter belongs to the entry, not to an instance, so for a numbered option it stands for
    // the first one, number 0.
    for (const Instance& instance : instances) {
        if (instance.option->short_name == code) {
            return instance;
        }
    }
    return instances.front(); // getopt_long returns only the letters it was given
}

// The entry must have its apply function set: calling an empty std::function throws.
std::optional<std::string> take(const Instance& instance, const std::string& value) {
    return instance.option->apply(instance.number, value);
}

// Lines of at most `width` columns, the first starting at column `indent` and the
// others indented to it.
std::string wrapped(const std::string& text, std::size_t indent, std::size_t width) {
    std::istringstream words(text);
    std::string out;
    std::string line;
    for (std::string word; words >> word;) {
        // The 1 is the space before the word. A word too long for a line is not cut but stands on
        // a line of its own, past the width. Line breaks in the text count as spaces, since words
        // are read by white space.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line + "\n";
}

// One column short of 80, so that a full line does not touch the terminal's edge.
const std::size_t help_width = 79;
// Where an item's text starts; a longer tag has its text on the next line.
const std::size_t item_text_column = 24;

} // namespace

std::string spelled(const Option& option, unsigned instance) {
    return spelled(option.name, option.instances, instance);
}

std::string spelled(const std::string& name, unsigned instances, unsigned instance) {
    return "--" + name + (instances > 1 ? std::to_string(instance) : "");
}

std::optional<std::string> missing_file_name(const std::string& spelled_option,
                                             const std::string& value) {
    if (!value.empty()) {
        return std::nullopt;
    }
    return spelled_option + " needs a file name, not an empty string";
}

std::string label(const Option& option) {
    std::string label = option.short_name != 0 ? std::string("-") + option.short_name + ", " : "";
    label += "--" + option.name + (option.instances > 1 ? "N" : "");
    return option.argument.empty() ? label : label + " " + option.argument;
}

std::string table_help(const OptionTable& table) {
    std::string help;
    for (const OptionGroup& group : table) {
        help += (help.empty() ? "" : "\n") + group.heading + "\n";
        for (const Option& option : group.options) {
            help += help_item(label(option), option.help);
        }
    }
    return help;
}

ParsedOptions parse_options(int argc, char** argv, const OptionTable& table) {
    std::vector<Instance> instances = instances_of(table);
    std::vector<std::string> names;
    for (const Instance& instance : instances) {
        // The dashes are cut off, as getopt_long wants bare names. The list must be complete
        // before getopt_table takes pointers into its strings: a later push_back could move them
        // and leave the pointers dangling.
        names.push_back(spelled(*instance.option, instance.number).substr(2));
    }
    std::vector<option> longs = getopt_table(instances, names);
    std::string shorts = short_options(instances);
    std::vector<std::pair<Instance, std::string>> later;
    optind = 0; // getopt_long starts afresh
    opterr = 1;
    for (int code; (code = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr)) != -1;) {
        // getopt_long has already printed the reason, as opterr is set. The empty string still
        // counts as a refusal; success is the absence of a string.
        if (code == '?') {
            return {optind, ""};
        }
        const Instance& instance = instance_of_code(instances, code);
        std::string value = optarg != nullptr ? optarg : "";
        if (!instance.option->at_once) {
            // An option taken at once has its effect even if a later argument is refused, while
            // the others have had none by then.
            later.emplace_back(instance, value);
        } else if (std::optional<std::string> problem = take(instance, value)) {
            return {optind, problem};
        }
    }
    // Command line order means that a repeated option is applied again, its last value last. The
    // first problem stops the loop, with the values before it already applied.
    for (const auto& [instance, value] : later) {
        if (std::optional<std::string> problem = take(instance, value)) {
            return {optind, problem};
        }
    }
    for (const OptionGroup& group : table) {
        // Checks see the final values, so they can compare options whatever order they were given
        // in. A group without a check is skipped, as calling an empty function would throw.
        if (std::optional<std::string> problem = group.check ? group.check() : std::nullopt) {
            return {optind, problem};
        }
    }
    return {optind, std::nullopt};
}

std::string help_item(const std::string& tag, const std::string& text) {
    std::string item = "  " + tag;
    // Keeps at least two spaces between tag and text. "-h, --help" makes an item of 12 characters
    // and gets 12 spaces; a tag of 20 characters still fits, one of 21 moves its text to the next
    // line.
    item += item.size() + 2 <= item_text_column ? std::string(item_text_column - item.size(), ' ')
                                                : "\n" + std::string(item_text_column, ' ');
    return item + wrapped(text, item_text_column, help_width);
}

} // namespace sim
