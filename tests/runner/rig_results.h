#pragma once

// What the driver rig's guest recorded, as the host's tests judge it: a case's result
// file, and what must hold of a node udev left under the package's rule.
#include "result.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace runner {

// The kernel's usbtmc driver times a read out after 5 s.
inline const std::chrono::milliseconds driver_timeout{5000};
// The CUSE bench's read timeout in the guest, as on the FUSE bench's tests.
inline const std::chrono::milliseconds cuse_timeout{2000};

// The result the guest left in the file; throws std::runtime_error where it left none.
Result result_in(const std::string& file);

// What is wrong with a node as the transport left it: the operator's, through
// plugdev, and on the driver tagged by udev for the user at the seat.
std::vector<std::string> node_problems(const NodeFacts& node, scenario::Transport transport);

// The nodes that were there, each named by its instrument and moment.
std::vector<std::pair<std::string, NodeFacts>> nodes_there(const Result& result);

} // namespace runner
