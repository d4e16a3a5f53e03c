#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One long option of a program, as the program's table lists it. getopt_long's
// table, the help text and the handling of each value are all made from the
// entries, so that an option is added by adding its entry.
struct Option {
    std::string name;     // "timeout", without the dashes
    std::string argument; // what its value is, as help names it ("MS"); empty if it takes none
    std::string help;     // what it does
    // Takes the option's value (empty for one without) for the given instance:
    // nothing, or what is wrong with the value.
    std::function<std::optional<std::string>(unsigned instance, const std::string& value)> apply;
    // More than one: an option for each instance, the number after the name
    // ("reply0", "reply1"), which help shows as N ("--replyN").
    unsigned instances = 1;
    // Taken as soon as it is read, before the others, which are taken in order
    // once the whole command line is read: for an option others start from, or
    // one that ends the program.
    bool at_once = false;
    char short_name = 0; // its one-letter form, if it has one
};

// Options that help lists together under a heading ("Options:").
struct OptionGroup {
    std::string heading;
    std::vector<Option> options;
    // Once every option is taken: nothing, or what is wrong with those of the group.
    std::function<std::optional<std::string>()> check = {};
};

using OptionTable = std::vector<OptionGroup>;

// The option as the command line spells it: "--reply1".
std::string spelled(const Option& option, unsigned instance);
std::string spelled(const std::string& name, unsigned instances, unsigned instance);

// For an option whose value names a file: nothing, or that an empty string names
// none.
std::optional<std::string> missing_file_name(const std::string& spelled_option,
                                             const std::string& value);

// How help names the option: "--replyN QUERY=TEXT", "-h, --help".
std::string label(const Option& option);

// Each group's heading and its options' labels and help, groups apart by an empty
// line.
std::string table_help(const OptionTable& table);

struct ParsedOptions {
    int operands = 0; // the index in argv of the first argument that is not an option
    // Why the command line was refused: empty when getopt_long has said so itself.
    std::optional<std::string> refused;
};

// Reads the options of argv by the table and takes each, up to the first argument
// that is not an option, then runs the groups' checks; getopt_long reports unknown options and
// missing or unwanted values on standard error, as argv[0].
ParsedOptions parse_options(int argc, char** argv, const OptionTable& table);

// An item of help text (an option, a fault) with its text beside it, wrapped for
// an 80-column terminal.
std::string help_item(const std::string& tag, const std::string& text);

} // namespace sim
