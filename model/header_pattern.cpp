/*
 * Turns a written pattern into a list of nodes, each with a short and a long form in upper case,
 * and checks headers against that list. Parsing takes off the query mark, checks brackets and
 * mnemonics, and stores the nodes only when all of it is good. Matching brings the header to upper
 * case, splits it at the colons and walks words and nodes together, trying an optional node both
 * left out and present.
 */
#include "header_pattern.h"

#include "bytes.h"

#include <stdexcept>

namespace sim {

namespace {

bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}

bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}

std::string upper(std::string text) {
    for (char& c : text) {
        c = is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return text;
}

// Capitals, then small letters, then digits: "FREQuency", "C1", "OUTPut2".
bool is_mnemonic(const std::string& node) {
    // One index runs through the three groups in order, so a node is good only if they use it up:
    // "FREQ2x" stops at the x.
    std::size_t i = 0;
    for (; i < node.size() && is_upper(node[i]); ++i) {
    }
    if (i == 0) {
        return false;
    }
    for (; i < node.size() && is_lower(node[i]); ++i) {
    }
    for (; i < node.size() && is_digit(node[i]); ++i) {
    }
    return i == node.size();
}

// Digits stay, as they tell channels apart: "OUTPut2" gives "OUTP2".
std::string short_form(const std::string& node) {
    std::string form;
    for (char c : node) {
        form += is_lower(c) ? "" : std::string(1, c);
    }
    return form;
}

// Empty parts are kept: "A::B" gives three and an empty text gives one. Parsing relies on this to
// notice a missing node.
std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == at) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// The nodes of a pattern's body ("SYSTem:ERRor[:NEXT]") with whether each is in
// brackets, or nothing when the brackets are not one node each.
struct Marked {
    std::string node;
    bool optional;
};

std::optional<std::vector<Marked>> marked_nodes(const std::string& body) {
    std::vector<Marked> nodes;
    std::string node;
    bool bracketed = false;
    unsigned in_brackets = 0;
    auto end_node = [&]() {
        if (!node.empty()) {
            nodes.push_back({node, bracketed});
            in_brackets += bracketed ? 1 : 0;
            node.clear();
        }
    };
    for (char c : body) {
        if (c == '[' || c == ']') {
            // Ends the node while `bracketed` still has its old value, so the NEXT of "[:NEXT]" is
            // marked optional and counted.
            end_node();
            // Refuses a bracket opened inside another, one closed but never opened, and a pair
            // holding no node or several, as "[A:B]".
            if (bracketed == (c == '[') || (c == ']' && in_brackets != 1)) {
                return std::nullopt;
            }
            bracketed = c == '[';
            in_brackets = 0;
        } else if (c == ':') {
            end_node();
        } else {
            node += c;
        }
    }
    end_node();
    if (bracketed) {
        return std::nullopt;
    }
    return nodes;
}

const char* const notation =
    "a header pattern is nodes such as FREQuency joined by ':', an optional one in "
    "brackets, and '?' ending a query, as SYSTem:ERRor[:NEXT]? or *IDN?";

} // namespace

std::optional<std::string> parse_header_pattern(const std::string& text, HeaderPattern& pattern) {
    std::string problem = std::string(notation) + ": " + text;
    HeaderPattern read;
    read.text_ = text;
    std::string body = text;
    read.query_ = !body.empty() && body.back() == '?';
    if (read.query_) {
        body.pop_back();
    }
    // The star stays in both forms, and the name must be all capitals because a common command has
    // no shorter spelling.
    if (!body.empty() && body[0] == '*') {
        if (!is_mnemonic(body.substr(1)) || upper(body) != body) {
            return problem;
        }
        read.nodes_.push_back({body, body, false});
        pattern = read;
        return std::nullopt;
    }
    if (!body.empty() && body[0] == ':') {
        body.erase(0, 1);
    }
    std::string unbracketed;
    for (char c : body) {
        unbracketed += c == '[' || c == ']' ? "" : std::string(1, c);
    }
    std::vector<std::string> parts = split(unbracketed, ':');
    std::optional<std::vector<Marked>> nodes = marked_nodes(body);
    // marked_nodes drops empty nodes and ends one at a bracket, while split does neither, so
    // differing counts show a bad colon: "A::B" gives 2 against 3, "SYST[ERR]" gives 2 against 1.
    if (!nodes || nodes->size() != parts.size()) {
        return problem;
    }
    bool required = false;
    for (const Marked& node : *nodes) {
        if (!is_mnemonic(node.node)) {
            return problem;
        }
        required = required || !node.optional;
        read.nodes_.push_back({short_form(node.node), upper(node.node), node.optional});
    }
    if (!required) {
        return problem;
    }
    pattern = read;
    return std::nullopt;
}

HeaderPattern header_pattern(const std::string& text) {
    HeaderPattern pattern;
    if (std::optional<std::string> problem = parse_header_pattern(text, pattern)) {
        throw std::logic_error(*problem);
    }
    return pattern;
}

// Compares the text as written, so "C1:BSWV" and ":C1:BSWV" differ though they have the same
// nodes.
bool operator==(const HeaderPattern& a, const HeaderPattern& b) {
    return a.text() == b.text();
}

// Every node in its long form after a colon, and the query's mark: no header
// longer than that is one of the pattern's.
std::size_t HeaderPattern::longest_spelling() const {
    // For "C1:BSWV" this is 3 + 5 = 8, one more than the header needs, as the first node's colon
    // is counted too.
    std::size_t length = query_ ? 1 : 0;
    for (const Node& n : nodes_) {
        length += 1 + n.long_form.size();
    }
    return length;
}

bool HeaderPattern::matches(const std::string& header) const {
    // A message of any length may arrive, and each pattern looks at its header:
    // one too long to be this pattern's costs no copy.
    if (header.size() > longest_spelling()) {
        return false;
    }
    std::string body = upper(header);
    bool query = !body.empty() && body.back() == '?';
    if (query != query_) {
        return false;
    }
    if (query) {
        body.pop_back();
    }
    std::vector<std::string> words =
        !body.empty() && body[0] == '*' ? std::vector<std::string>{body} : split(body, ':');
    return matches_from(words, 0, 0);
}

bool HeaderPattern::matches_from(const std::vector<std::string>& words, std::size_t word,
                                 std::size_t node) const {
    if (node == nodes_.size()) {
        return word == words.size();
    }
    const Node& n = nodes_[node];
    // Tries first without the optional node, then lets it take the current word. "SYST:ERR"
    // against SYSTem:ERRor[:NEXT] uses both words on the first two nodes, skips NEXT and ends with
    // no word left over, so it matches.
    if (n.optional && matches_from(words, word, node + 1)) {
        return true;
    }
    return word < words.size() && (words[word] == n.short_form || words[word] == n.long_form) &&
           matches_from(words, word + 1, node + 1);
}

} // namespace sim
