#pragma once

// What a SIGKILLed CUSE bench leaves behind in the rig's guest: its devices, its
// entries in /sys/class/cuse and any mount must go with it, though its command holds
// a node open, and the node a client outside still holds must fail.
#include <string>
#include <vector>

namespace runner {

struct KilledBench {
    int test_c = -1;         // `test -c /dev/usbtmc0`'s status inside the bench
    unsigned node_major = 0; // /dev/usbtmc0's major device number inside the bench
    // What the running bench added to the machine's /dev, /sys/class/cuse and
    // mounts, and what of it was still there once the bench was killed.
    std::vector<std::string> served, left;
    // errno's names for a write and a read on the node a client outside the bench
    // opened through the command's /dev and held, made after the kill; empty where
    // the call succeeded.
    std::string held_write, held_read;
    std::vector<std::string> problems; // what the check itself hit
};

std::string killed_bench_json(const KilledBench& killed);
// Throws std::runtime_error on anything that is no such record.
KilledBench parse_killed_bench(const std::string& json);

// Starts `bench --nodes cuse` with this runner's `hold-node` inside it, opens the
// command's /dev/usbtmc0 from outside once the command holds it open, SIGKILLs the
// bench and looks at what is left; `dir` is an empty directory the two share.
KilledBench kill_bench(const std::string& bench, const std::string& runner, const std::string& dir);

// Inside the bench: opens /dev/usbtmc0, says in DIR/held what `test -c` and stat(2)
// make of it, and holds it open until the bench's end ends this process.
[[noreturn]] void hold_node(const std::string& dir);

} // namespace runner
