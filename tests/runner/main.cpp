// setwave-runner: runs a case of the setwave scenarios or of the probes on a
// transport and writes what happened as one result file.
#include "commands.h"

#include <cstring>
#include <iostream>

namespace {

// One row of the table that both the dispatch in main and the usage text are made from, so a new
// subcommand needs no more here than its row.
struct Subcommand {
    const char* name;
    int (*run)(int argc, char** argv); // argv[0] is the subcommand's name
    const char* usage;
};

// Each usage text follows "  setwave-runner " on its first line, and its further lines bring their
// own indentation of four spaces. The last line has no newline, as usage adds it.
const Subcommand subcommands[] = {
    {"fuse", runner::fuse_command,
     "fuse --bench SETWAVE-BENCH (--scenarios FILE --setwave SETWAVE [--tool WORD]... | "
     "--probes FILE) --case NAME --result FILE [--nodes files|cuse] [--timeout MS] "
     "[--start-up MS]\n"
     "    runs the scenario or probe NAME on setwave-bench, its nodes FUSE files (the\n"
     "    fuse transport) or CUSE character devices (cuse), with this runner's execute\n"
     "    inside it"},
    {"execute", runner::execute_command,
     "execute (--scenarios FILE --setwave SETWAVE [--tool WORD]... | --probes FILE) --case NAME "
     "--timeout MS --start-up MS\n"
     "    runs the scenario or probe NAME here, where the instruments are, and prints its\n"
     "    result"},
    {"driver", runner::driver_command,
     "driver --gadget USBTMC-GADGET --setwave SETWAVE --scenarios FILE --probes FILE "
     "--results DIR [--case NAME] [--rule present|absent] [--timeout MS] [--start-up MS]\n"
     "    in the driver rig's guest: runs every scenario and probe the driver runs (or\n"
     "    NAME) for the package's udev rule present or masked, one result\n"
     "    DIR/NAME.json each, with usbtmc-gadget instruments bound to dummy_udc.N"},
    {"cuse", runner::cuse_command,
     "cuse --bench SETWAVE-BENCH --setwave SETWAVE --scenarios FILE --probes FILE "
     "--results DIR [--case NAME] [--timeout MS] [--start-up MS]\n"
     "    in the driver rig's guest: runs every scenario and probe the cuse transport\n"
     "    runs (or NAME) on setwave-bench --nodes cuse, one result DIR/NAME.json each"},
    {"kill-bench", runner::kill_bench_command,
     "kill-bench --bench SETWAVE-BENCH --result FILE\n"
     "    in the driver rig's guest: SIGKILLs setwave-bench --nodes cuse while its\n"
     "    command holds /dev/usbtmc0 open, and records what the bench left"},
    {"hold-node", runner::hold_node_command,
     "hold-node --dir DIR\n"
     "    inside kill-bench's bench: holds /dev/usbtmc0 open until the bench ends"},
    {"plugged", runner::plugged_command,
     "plugged --gadget USBTMC-GADGET --work DIR [--transcripts DIR] -- COMMAND...\n"
     "    in the driver rig's guest: runs COMMAND with the stock bench's instruments\n"
     "    plugged in as for a case, and keeps their transcripts as DIR/t0 and DIR/t1"},
};

// Writes to standard error, which leaves standard output to the subcommands' results, and gives
// the exit status for a wrong command line.
int usage() {
    std::cerr << "Usage: setwave-runner SUBCOMMAND [OPTION]...\n";
    for (const Subcommand& subcommand : subcommands) {
        std::cerr << "  setwave-runner " << subcommand.usage << "\n";
    }
    return 2;
}

} // namespace

// Without a subcommand there is no argv[1] to compare, so the count is checked first.
int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    // Names must match in full: "kill" does not find "kill-bench". An unknown word, "--help"
    // included, falls through to the usage and status 2.
    for (const Subcommand& subcommand : subcommands) {
        if (std::strcmp(argv[1], subcommand.name) == 0) {
            // Shifts the arguments by one: "setwave-runner hold-node --dir D" has argc 4, and the
            // subcommand gets argc 3 with "hold-node" as its argv[0]. What it returns becomes the
            // exit status.
            return subcommand.run(argc - 1, argv + 1);
        }
    }
    return usage();
}
