/*
 * Derives an instrument's node name and /dev path from its index.
 */
#include "nodes.h"

namespace sim {

std::string node_name(int index) {
    return "usbtmc" + std::to_string(index);
}

std::string node_path(int index) {
    return "/dev/" + node_name(index);
}

} // namespace sim
