// bench-page: the parts of setwave-bench's documentation made from lists, the
// fault vocabulary (as in its --help) and the differences from the driver.
//   bench-page man IN OUT DIFFERENCES     writes the manual page IN to OUT with its
//                                         marker lines replaced by the lists
//   bench-page readme README DIFFERENCES  checks the README's table of differences
#include "differences.h"
#include "fault.h"
#include "yaml_checked.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// write_page compares whole lines with these markers, so an indent or a trailing blank keeps a
// line from matching.
const std::string fault_marker = ".\\\" The fault list goes here.";
const std::string difference_marker = ".\\\" The differences from the driver go here.";
const std::string readme_start =
    "<!-- The differences from the driver, made from sim/differences.yaml -->";
const std::string readme_end = "<!-- End of the differences -->";

// A backslash starts a roff escape and a bare '-' may be set as a hyphen, so both are written out:
// write-eio becomes write\-eio. Call it on plain text before markup is added, or the markup's own
// backslashes are escaped too.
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
        // The 1 is the joining space, and roff escapes count at their written length. After 69
        // characters a two-letter word just fits, at 72; after 70 it would make 73, so the line
        // goes out first.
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
        // Only the name and help are escaped, not the markup around them. The entry ends with the
        // newline from filled, so the list takes the marker's place as whole lines.
        list += ".TP\n\\fB" + roff_text(kind.name) + "\\fP";
        if (kind.takes_bytes) {
            list += "=\\fIB\\fP";
        }
        if (kind.from == sim::FromCount::optional) {
            list += "[@\\fIN\\fP]";
        } else if (kind.from == sim::FromCount::required) {
            list += "@\\fIN\\fP";
        }
        list += "\n" + filled(roff_text(kind.help) + ".");
    }
    return list;
}

std::string difference_list(const std::vector<sim::Difference>& differences) {
    std::string list;
    for (const sim::Difference& d : differences) {
        // The fields become sentences here, so one that came with its own full stop would show
        // two.
        list += ".IP \\(bu 2\n" +
                filled(roff_text(d.difference + ". " + d.reason + ". " + d.user_sees + "."));
    }
    return list;
}

bool read_file(const std::string& path, std::string& text) {
    std::ifstream in(path);
    std::ostringstream all;
    // An empty file sets the failure bit on the string stream, not on the input, so it still
    // counts as read. A file that did not open gives false.
    all << in.rdbuf();
    text = all.str();
    return static_cast<bool>(in);
}

int write_page(const std::string& in_path, const std::string& out_path,
               const std::vector<sim::Difference>& differences) {
    std::ifstream in(in_path);
    std::ostringstream page;
    int placed = 0;
    for (std::string line; std::getline(in, line);) {
        if (line == fault_marker || line == difference_marker) {
            ++placed;
            page << (line == fault_marker ? fault_list() : difference_list(differences));
        } else {
            page << line << "\n";
        }
    }
    // The loop must have ended at the end of the file: one that could not be opened stops it
    // without eof. This comes before OUT is opened, as opening truncates it, so a refused page
    // leaves an earlier OUT as it was.
    if (!in.eof() || placed != 2) {
        std::cerr << "bench-page: " << in_path << " needs the lines '" << fault_marker << "' and '"
                  << difference_marker << "'\n";
        return 1;
    }
    std::ofstream out(out_path, std::ios::trunc);
    out << page.str();
    if (!out.flush()) {
        std::cerr << "bench-page: cannot write " << out_path << "\n";
        return 1;
    }
    return 0;
}

// The table between the README's markers must be the one the list makes.
int check_readme(const std::string& path, const std::vector<sim::Difference>& differences) {
    std::string readme;
    if (!read_file(path, readme)) {
        std::cerr << "bench-page: cannot read " << path << "\n";
        return 1;
    }
    // The block must match byte for byte, both markers included, while the README's text around it
    // is free. On a mismatch the block is printed whole, ready to be put in.
    std::string expected =
        readme_start + "\n" + sim::differences_markdown(differences) + readme_end;
    if (readme.find(expected) == std::string::npos) {
        std::cerr << "bench-page: " << path << " must hold, as made from the list:\n"
                  << expected << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool man = args.size() == 4 && args[0] == "man";
    bool readme = args.size() == 3 && args[0] == "readme";
    if (!man && !readme) {
        std::cerr << "usage: bench-page man IN OUT DIFFERENCES\n"
                     "       bench-page readme README DIFFERENCES\n";
        return 2;
    }
    try {
        // The list is the last argument of both forms, and is loaded before anything is written.
        std::vector<sim::Difference> differences = sim::load_differences(args.back());
        return man ? write_page(args[1], args[2], differences) : check_readme(args[1], differences);
    } catch (const sim::YamlError& error) {
        std::cerr << "bench-page: " << error.what() << "\n";
        return 1;
    }
}
