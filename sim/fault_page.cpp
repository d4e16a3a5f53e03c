// fault-page IN OUT: writes the manual page IN to OUT with its marker line replaced
// by the list of faults, made from the same vocabulary as setwave-bench's --help.
#include "fault.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

const std::string marker = ".\\\" The fault list goes here.";

// Each character is looked at once, so the backslash put before a '-' is not escaped in turn:
// refuse-open becomes refuse\-open, and a\b becomes a\eb.
std::string roff_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '-' ? "\\-" : c == '\\' ? "\\e" : std::string(1, c);
    }
    return out;
}

// Source lines stay short, as manual page sources do.
std::string filled(const std::string& text) {
    std::istringstream words(text);
    std::string out;
    std::string line;
    for (std::string word; words >> word;) {
        // Without the test for an empty line, a first word of 72 or more characters would put a
        // blank line before itself.
        if (!line.empty() && line.size() + 1 + word.size() > 72) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line + "\n";
}

std::string fault_list() {
    std::string list;
    for (const sim::FaultKindInfo& kind : sim::fault_kinds()) {
        if ((kind.transports & sim::fuse_transport) == 0) {
            continue;
        }
        list += ".TP\n\\fB" + roff_text(kind.name) + "\\fP";
        if (kind.takes_bytes) {
            list += "=\\fIB\\fP";
        }
        // So unplug shows as unplug@N, write-eio as write-eio[@N], and absent with no count.
        if (kind.counts != sim::Counted::nothing) {
            list += kind.needs_count ? "@\\fIN\\fP" : "[@\\fIN\\fP]";
        }
        list += "\n" + filled(roff_text(kind.help) + ".");
    }
    return list;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: fault-page IN OUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::ostringstream page;
    bool placed = false;
    for (std::string line; std::getline(in, line);) {
        // Stays set once the marker was seen. The marker may come more than once, and each one
        // gets the list.
        placed = placed || line == marker;
        page << (line == marker ? fault_list() : line + "\n");
    }
    // An input that could not be opened also ends here, as its loop stops without eof. The output
    // is not yet truncated then.
    if (!in.eof() || !placed) {
        std::cerr << "fault-page: " << argv[1] << " has no line '" << marker << "'\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::trunc);
    out << page.str();
    // The stream buffers, so a failed write may show only at the flush; a failed open shows here
    // too.
    if (!out.flush()) {
        std::cerr << "fault-page: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
