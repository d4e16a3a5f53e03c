/*
 * Loads a case's result from the file a guest left, picks out the node records whose node existed,
 * and puts into words what is wrong with one such record.
 */
#include "rig_results.h"

#include "nodes.h"
#include "process.h"

#include <sstream>
#include <stdexcept>

namespace runner {

Result result_in(const std::string& file) {
    std::string json = read_file(file);
    // read_file gives an empty string for an unreadable file as well as an empty one, so both stop
    // here, before the parser.
    if (json.empty()) {
        throw std::runtime_error("the guest left no result in " + file);
    }
    return parse_result(json);
}

std::vector<std::string> node_problems(const NodeFacts& node, scenario::Transport transport) {
    std::vector<std::string> problems;
    if (node.type != "character device") {
        problems.push_back("not a character device: " + node.type);
    }
    if (node.group != "plugdev") {
        problems.push_back("group " + node.group + ", not plugdev");
    }
    // Compared and printed in octal: a node left at 0600 gives "mode 600, not 660".
    if (node.mode != 0660) {
        std::ostringstream mode;
        mode << "mode " << std::oct << node.mode << ", not 660";
        problems.push_back(mode.str());
    }
    // The colons on both sides make only the whole tag match: ":seat:uaccess:" passes,
    // ":uaccess2:" does not.
    if (transport == scenario::Transport::driver &&
        node.tags.find(":uaccess:") == std::string::npos) {
        problems.push_back("not tagged uaccess: tags " + node.tags);
    }
    return problems;
}

std::vector<std::pair<std::string, NodeFacts>> nodes_there(const Result& result) {
    std::vector<std::pair<std::string, NodeFacts>> there;
    for (std::size_t index = 0; index < sim::instrument_count; ++index) {
        for (const NodeFacts& node : result.nodes[index]) {
            if (node.exists) {
                there.emplace_back(sim::node_name(static_cast<int>(index)) + " " + node.when, node);
            }
        }
    }
    return there;
}

} // namespace runner
