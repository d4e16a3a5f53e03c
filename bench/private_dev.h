#pragma once

#include "nodes.h"

#include <sys/types.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// What the instruments' nodes are: regular files of a FUSE file system, character
// devices of CUSE, or CUSE where the machine allows it and files otherwise.
enum class Nodes { files, cuse, automatic };

// The owner, group and mode the package's udev rule gives the driver's nodes:
// root's, readable and writable by the group too.
constexpr const char node_group_name[] = "plugdev";
constexpr mode_t node_mode = 0660;

// The CUSE devices that serve the instruments' nodes, by number; none for files.
using NodeNumbers = std::array<dev_t, instrument_count>;

// What the private /dev is to hold beside the usual nodes.
struct DevPlan {
    Nodes nodes = Nodes::files; // files or cuse
    int fuse_fd = -1;           // files: the FUSE connection that serves them
    gid_t group = 0;            // the group of the instruments' nodes
    std::array<bool, instrument_count> present{};
};

// Starts serving the instruments' nodes once they can be reached: for files, the
// FUSE file system is mounted; for cuse, it gives the devices' numbers. An empty
// string, or what went wrong.
using ServeNodes = std::function<std::string(NodeNumbers& numbers)>;

// A /dev made private to the calling process's mount namespace.
struct PrivateDev {
    std::string error;     // empty once it is whole
    int mounts_on_dev = 0; // what hides the earlier /dev, whole or not
    std::vector<int> held_terminals;
};

// Makes the calling process's mount namespace, new and its own, private: nothing
// mounted in it reaches another. Where its root is not a mount point, as in many
// a chroot, the root is first made one. An empty string, or what went wrong.
std::string make_mount_namespace_private();

// Mounts a /dev over the calling process's, in a mount namespace private to it:
// the usual nodes, the instruments' nodes, no other file, and a /dev/pts of its
// own where the terminals of the standard streams keep their names. The earlier
// /dev comes back once its mounts on /dev are taken away. It holds a terminal of the
// private /dev/pts for each number of the callers': they stay open while it is
// used.
PrivateDev make_private_dev(const DevPlan& plan, const ServeNodes& serve);

} // namespace sim
