// bench-page: the bench's differences from the driver, from their one list, for
// setwave-bench's documentation.
//   bench-page man OUT DIFFERENCES     writes the manual page's section, as a
//                                      help2man include file
//   bench-page table PAGE DIFFERENCES  checks the Markdown page's table of them
#include "differences.h"
#include "yaml_checked.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string table_start =
    "<!-- The differences from the driver, made from docs/differences.yaml -->";
const std::string table_end = "<!-- End of the differences -->";

// Keeps roff from reading the text's backslashes as escapes and its hyphens as typographic ones:
// a-b\c becomes a\-b\ec.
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
        // The 1 is the joining space: after 66 characters a word of 5 still fits, making 72, and
        // one of 6 starts a new line. A longer word than 72 gets a line to itself, uncut.
        if (!line.empty() && line.size() + 1 + word.size() > 72) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The loop only flushes a line when another word overflows it, so the last one is added here.
    return out + line + "\n";
}

// A difference under one of the bench's transports only says which --nodes it is.
std::string nodes_only(const sim::Difference& d) {
    if (d.transports == sim::bench_transports) {
        return "";
    }
    return std::string("With --nodes ") + (d.transports[0] == "fuse" ? "files" : "cuse") +
           " only: ";
}

std::string man_section(const std::vector<sim::Difference>& differences) {
    std::string section = "[DIFFERENCES FROM THE DRIVER]\n" +
                          filled("Measured against the kernel's usbtmc driver with the same "
                                 "instrument model behind it, the bench's nodes differ in these "
                                 "ways:");
    for (const sim::Difference& d : differences) {
        section += ".IP \\(bu 2\n" + filled(roff_text(nodes_only(d) + d.difference + ". " +
                                                      d.reason + ". " + d.user_sees + "."));
    }
    return section;
}

int write_section(const std::string& path, const std::vector<sim::Difference>& differences) {
    std::ofstream out(path, std::ios::trunc);
    out << man_section(differences);
    // The flush brings out errors still hidden by buffering; a file that failed to open fails here
    // too.
    if (!out.flush()) {
        std::cerr << "bench-page: cannot write " << path << "\n";
        return 1;
    }
    return 0;
}

// The table between the page's markers must be the one the list makes.
int check_table(const std::string& path, const std::vector<sim::Difference>& differences) {
    std::ifstream in(path);
    std::ostringstream page;
    page << in.rdbuf();
    // Fails when the page cannot be opened. An empty page passes here and is turned down below for
    // lacking the table.
    if (!in) {
        std::cerr << "bench-page: cannot read " << path << "\n";
        return 1;
    }
    // The comparison is exact, markers and line breaks included, so a changed list fails until the
    // page is updated. The table ends in a newline, which puts the end marker on its own line.
    std::string expected = table_start + "\n" + sim::differences_markdown(differences) + table_end;
    if (page.str().find(expected) == std::string::npos) {
        std::cerr << "bench-page: " << path << " must hold, as made from the list:\n"
                  << expected << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() != 3 || (args[0] != "man" && args[0] != "table")) {
        std::cerr << "usage: bench-page man OUT DIFFERENCES\n"
                     "       bench-page table PAGE DIFFERENCES\n";
        return 2;
    }
    try {
        // Loaded before either command runs, so a faulty list leaves an existing OUT untouched.
        std::vector<sim::Difference> differences = sim::load_differences(args[2]);
        return args[0] == "man" ? write_section(args[1], differences)
                                : check_table(args[1], differences);
    } catch (const sim::YamlError& error) {
        std::cerr << "bench-page: " << error.what() << "\n";
        return 1;
    }
}
