#pragma once

#include <string>
#include <vector>

namespace sim {

// One way the bench's nodes differ from the usbtmc driver's, and why it stays.
// Its probe, a shell command in which $BENCH is setwave-bench, shows it: the
// driver's output was measured in the driver rig, the bench's must stay another.
struct Difference {
    std::string name;
    std::string difference;
    std::string reason;
    std::string user_sees;
    std::string probe;
    std::string on_driver;
    std::string on_bench;
};

// The list in the file (sim/differences.yaml). Throws YamlError on anything wrong.
std::vector<Difference> load_differences(const std::string& path);

// The list as the README's table.
std::string differences_markdown(const std::vector<Difference>& differences);

} // namespace sim
