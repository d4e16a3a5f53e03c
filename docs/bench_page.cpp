// bench-page: the bench's differences from the driver, from their one list, for
// setwave-bench's documentation.
//   bench-page man OUT DIFFERENCES        writes the manual page's section, as a
//                                         help2man include file
//   bench-page readme README DIFFERENCES  checks the README's table of them
#include "differences.h"
#include "yaml_checked.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string readme_start =
    "<!-- The differences from the driver, made from docs/differences.yaml -->";
const std::string readme_end = "<!-- End of the differences -->";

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
        if (!line.empty() && line.size() + 1 + word.size() > 72) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line + "\n";
}

std::string man_section(const std::vector<sim::Difference>& differences) {
    std::string section = "[DIFFERENCES FROM THE DRIVER]\n" +
                          filled("Measured against the kernel's usbtmc driver with the same "
                                 "instrument model behind it, the bench's nodes differ in these "
                                 "ways:");
    for (const sim::Difference& d : differences) {
        section += ".IP \\(bu 2\n" +
                   filled(roff_text(d.difference + ". " + d.reason + ". " + d.user_sees + "."));
    }
    return section;
}

int write_section(const std::string& path, const std::vector<sim::Difference>& differences) {
    std::ofstream out(path, std::ios::trunc);
    out << man_section(differences);
    if (!out.flush()) {
        std::cerr << "bench-page: cannot write " << path << "\n";
        return 1;
    }
    return 0;
}

// The table between the README's markers must be the one the list makes.
int check_readme(const std::string& path, const std::vector<sim::Difference>& differences) {
    std::ifstream in(path);
    std::ostringstream readme;
    readme << in.rdbuf();
    if (!in) {
        std::cerr << "bench-page: cannot read " << path << "\n";
        return 1;
    }
    std::string expected =
        readme_start + "\n" + sim::differences_markdown(differences) + readme_end;
    if (readme.str().find(expected) == std::string::npos) {
        std::cerr << "bench-page: " << path << " must hold, as made from the list:\n"
                  << expected << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() != 3 || (args[0] != "man" && args[0] != "readme")) {
        std::cerr << "usage: bench-page man OUT DIFFERENCES\n"
                     "       bench-page readme README DIFFERENCES\n";
        return 2;
    }
    try {
        std::vector<sim::Difference> differences = sim::load_differences(args[2]);
        return args[0] == "man" ? write_section(args[1], differences)
                                : check_readme(args[1], differences);
    } catch (const sim::YamlError& error) {
        std::cerr << "bench-page: " << error.what() << "\n";
        return 1;
    }
}
