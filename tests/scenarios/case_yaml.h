#pragma once

// What the setwave scenarios' file and the probes' file have in common: strict YAML,
// the text language, named texts, and a case's name, instruments, transports and
// what its instruments receive. Each suite's loader reads the rest of its cases.
#include "instrument.h"
#include "nodes.h"
#include "numbers.h"
#include "transport.h"
#include "yaml_checked.h"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace scenario {

// What every case of either suite has.
struct Case {
    std::string name, shows;
    // Every transport that can show all of it, less those it opts out of.
    std::set<Transport> transports;
    // Transports that could show it and do not run it, each with why: what it cannot
    // show there after all, or its measured cost there.
    std::map<Transport, std::string> opt_outs;
    std::array<sim::InstrumentConfig, sim::instrument_count> instruments;
    // Every message each instrument received during the case, in order.
    std::array<std::vector<std::string>, sim::instrument_count> received;
    // How many of each instrument's reads find nothing pending and time out.
    std::array<unsigned, sim::instrument_count> read_timeouts{};
};

// The instruments' nodes by name, as a case names them.
inline const Names<int> instrument_names = {{0, "usbtmc0"}, {1, "usbtmc1"}};

// What a transport cannot show of the case's instruments' faults, if anything.
// Through USB only the faults that the vocabulary gives the USB transport show; an
// absent instrument is one never plugged in.
std::optional<std::string> unshown_fault(const Case& c, Transport transport);

// Reads one file's texts and cases; throws sim::YamlError("FILE:LINE: KEY: ...") on
// the first thing wrong.
class CaseReader {
  public:
    explicit CaseReader(std::string file) : file_(std::move(file)) {}

    const std::string& file() const { return file_; }
    const std::map<std::string, std::string>& texts() const { return texts_; }

    [[noreturn]] void fail(const YAML::Node& node, const std::string& what) const;
    YAML::Node sequence(const YAML::Node& node, const std::string& key) const;
    std::string scalar(const YAML::Node& node, const std::string& key) const;
    unsigned long long number(const YAML::Node& node, const std::string& key,
                              sim::Range range) const;

    template <typename T>
    T choice(const YAML::Node& node, const std::string& key, const Names<T>& names) const {
        std::string word = scalar(node, key);
        std::optional<T> found = value_named(names, word);
        if (!found) {
            fail(node, key + ": " + names_list(names, "|") + " expected, not " + word);
        }
        return *found;
    }

    // A list of words from `names`, each at most once.
    template <typename T>
    std::set<T> choices_of(const YAML::Node& node, const std::string& key,
                           const Names<T>& names) const {
        std::set<T> chosen;
        for (const YAML::Node& item : sequence(node, key)) {
            if (!chosen.insert(choice(item, key, names)).second) {
                fail(item, key + ": " + item.Scalar() + " is given twice");
            }
        }
        return chosen;
    }

    // A text: a string, !!binary, or an item that builds it from parts.
    std::string text(const YAML::Node& node) const;
    // The list of texts under `key`, if any.
    std::vector<std::string> texts_of(const YAML::Node& node, const std::string& key) const;
    // Names the texts of the mapping under `key`; gives them in order.
    std::vector<std::string> read_texts(const YAML::Node& node, const std::string& key);

    // A case's name, what it shows and its instruments.
    void read_case(const YAML::Node& node, Case& c);
    // What its instruments receive, and how many of their reads time out.
    void read_received(const YAML::Node& node, Case& c) const;
    // Every transport that can show the whole case runs it, unless it opts out of
    // one, saying why; an opt-out of a transport that cannot show it anyway says
    // nothing.
    void choose_transports(
        const YAML::Node& node, Case& c,
        const std::function<std::optional<std::string>(Transport)>& cannot_show) const;
    // The listed differences an on-bench outcome names, one or a list of names.
    std::vector<std::string> difference_names(const YAML::Node& node) const;

  private:
    std::string built(const YAML::Node& node) const;
    std::string repeated(const YAML::Node& node) const;
    std::string sliced(const YAML::Node& node) const;
    std::string stock_identity(const YAML::Node& node) const;
    const std::string& waveform_command(const YAML::Node& node) const;
    sim::InstrumentConfig instrument(const YAML::Node& node, std::size_t n) const;
    sim::InstrumentConfig pyvisa_instrument(const YAML::Node& node, const std::string& key) const;

    std::string file_;
    std::map<std::string, std::string> texts_;
    std::set<std::string> names_;
};

// Whether the word is a name: made of a-z, 0-9 and _.
bool is_name(const std::string& name);

} // namespace scenario
