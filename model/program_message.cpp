#include "program_message.h"

#include "bytes.h"

#include <cctype>
#include <cstddef>

namespace sim {

namespace {

// White space and the terminator alike: 488.2's white space is every byte up to ' '.
bool is_space(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

std::size_t skip_space(const std::string& text, std::size_t at) {
    while (at < text.size() && is_space(text[at])) {
        ++at;
    }
    return at;
}

// Where the text that starts at `at` ends, when it is a quoted string or a block of
// bytes; otherwise `at` + 1. A quote doubled inside a string is one quote of it.
std::size_t end_of_item(const std::string& message, std::size_t at) {
    char c = message[at];
    if (c == '"' || c == '\'') {
        std::size_t close = message.find(c, at + 1);
        return close == std::string::npos ? message.size() : close + 1;
    }
    if (c != '#' || at + 1 >= message.size() || !is_digit(message[at + 1])) {
        return at + 1;
    }
    std::size_t digits = static_cast<std::size_t>(message[at + 1] - '0');
    if (digits == 0) {
        // A block of no stated length runs to the end of the message.
        return message.size();
    }
    std::size_t length = 0;
    std::size_t i = at + 2;
    for (; i < at + 2 + digits && i < message.size() && is_digit(message[i]); ++i) {
        length = length * 10 + static_cast<std::size_t>(message[i] - '0');
    }
    return i + length < message.size() ? i + length : message.size();
}

// The units' texts, each less the white space around it; a string or a block keeps
// all its bytes.
std::vector<std::string> unit_texts(const std::string& message) {
    std::vector<std::string> texts;
    std::size_t start = skip_space(message, 0);
    std::size_t end = start;
    std::size_t at = start;
    while (at < message.size()) {
        if (message[at] == ';') {
            texts.push_back(message.substr(start, end - start));
            start = end = at = skip_space(message, at + 1);
        } else if (is_space(message[at])) {
            ++at;
        } else {
            end = at = end_of_item(message, at);
        }
    }
    texts.push_back(message.substr(start, end - start));
    return texts;
}

// The path a header leaves for the next: all of it up to its last ':'.
std::string path_of(const std::string& header) {
    std::size_t colon = header.rfind(':');
    return colon == std::string::npos ? "" : header.substr(0, colon + 1);
}

} // namespace

std::vector<ProgramUnit> program_units(const std::string& message) {
    std::vector<ProgramUnit> units;
    std::string path;
    for (const std::string& unit : unit_texts(message)) {
        if (unit.empty()) {
            continue;
        }
        std::size_t space = 0;
        while (space < unit.size() && !is_space(unit[space])) {
            ++space;
        }
        std::string header = unit.substr(0, space);
        std::string arguments = unit.substr(skip_space(unit, space));
        if (header[0] == '*') {
            units.push_back({header, arguments});
            continue;
        }
        header = header[0] == ':' ? header.substr(1) : path + header;
        path = path_of(header);
        units.push_back({header, arguments});
    }
    return units;
}

} // namespace sim
