#pragma once

#include <string>
#include <vector>

namespace sim {

// One way the bench's nodes differ from the usbtmc driver's, and why it stays. The
// probes that show it name it where the bench's outcome is another than the
// driver's, as measured in the driver rig.
struct Difference {
    std::string name;
    std::string difference;
    std::string reason;
    std::string user_sees;
    // Where no probe can show it: the test that does, "FILE: SUITE.NAME".
    std::string shown_by;
    // The bench's transports it occurs under: fuse (its FUSE files, --nodes files),
    // cuse (its CUSE character devices, --nodes cuse) or both, in that order.
    std::vector<std::string> transports;
};

// The bench's transports, as the list names them, in order.
inline const std::vector<std::string> bench_transports = {"fuse", "cuse"};

// The list in the file (docs/differences.yaml). Throws YamlError on anything wrong.
std::vector<Difference> load_differences(const std::string& path);

// The list as the table in docs/fidelity.md.
std::string differences_markdown(const std::vector<Difference>& differences);

} // namespace sim
