#pragma once

// What a SIGKILLed CUSE bench leaves behind in the rig's guest while the command it
// ran goes on holding a node open: its devices, its entries in /sys/class/cuse and
// any mount must go with it, and the node the command holds must fail.
#include <string>
#include <vector>

namespace runner {

struct KilledBench {
    int test_c = -1;         // `test -c /dev/usbtmc0`'s status inside the bench
    unsigned node_major = 0; // /dev/usbtmc0's major device number inside the bench
    // What the running bench added to the machine's /dev, /sys/class/cuse and
    // mounts, and what of it was still there once the bench was killed.
    std::vector<std::string> served, left;
    // errno's names for a write and a read on the node the command held open, made
    // after the kill; empty where the call succeeded.
    std::string held_write, held_read;
    std::vector<std::string> problems; // what the check itself hit
};

std::string killed_bench_json(const KilledBench& killed);
// Throws std::runtime_error on anything that is no such record.
KilledBench parse_killed_bench(const std::string& json);

// Starts `bench --nodes cuse` with this runner's `hold-node` inside it, SIGKILLs the
// bench once the command holds /dev/usbtmc0 open, and looks at what is left; `dir`
// is an empty directory the two share.
KilledBench kill_bench(const std::string& bench, const std::string& runner, const std::string& dir);

// Inside the bench: opens /dev/usbtmc0, says so in DIR/held, and once DIR/go is
// there writes and reads on it and says how they failed in DIR/outcome.
int hold_node(const std::string& dir);

} // namespace runner
