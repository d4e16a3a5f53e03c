#pragma once

// The headers an instrument knows, written as SCPI manuals write them:
// "SYSTem:ERRor[:NEXT]?" is SYST:ERR?, SYSTEM:ERROR:NEXT? and the forms between, in
// any case; each node's capitals are its short form, the whole node its long form, a
// bracketed node may be left out, and a trailing '?' makes it a query. "*IDN?" is a
// common one.
#include <optional>
#include <string>
#include <vector>

namespace sim {

class HeaderPattern {
  public:
    // Whether a header as program_units resolves it ("SYST:ERR?") is one of this pattern's.
    bool matches(const std::string& header) const;
    const std::string& text() const { return text_; }

  private:
    struct Node {
        std::string short_form; // upper case
        std::string long_form;  // upper case
        bool optional;
    };
    bool matches_from(const std::vector<std::string>& words, std::size_t word,
                      std::size_t node) const;
    std::size_t longest_spelling() const;

    std::string text_;
    std::vector<Node> nodes_;
    bool query_ = false;

    friend std::optional<std::string> parse_header_pattern(const std::string& text,
                                                           HeaderPattern& pattern);
};

bool operator==(const HeaderPattern& a, const HeaderPattern& b);

// Reads a pattern; on error returns what is wrong and leaves `pattern` alone.
std::optional<std::string> parse_header_pattern(const std::string& text, HeaderPattern& pattern);

// A pattern known to be good, for the instrument's own tables.
HeaderPattern header_pattern(const std::string& text);

} // namespace sim
