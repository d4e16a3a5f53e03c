/*
 * Reads the parts of a YAML case file that its suites share, turning each into a checked field of
 * a Case or an exception that names the place. Named texts come first: read_texts fills texts_,
 * where waveform commands and the stock instruments' models are looked up, so it has to run before
 * read_case. After that, read_received adds the expected traffic and choose_transports settles
 * where the case runs. texts_ and names_ live as long as the reader, which is how a name used
 * twice in a file is caught.
 */
#include "case_yaml.h"

#include "base_yaml.h"
#include "description.h"
#include "nodes.h"
#include "pyvisa_file.h"

#include <algorithm>
#include <filesystem>

namespace scenario {

namespace {

// The texts the reader itself needs: the stock instruments' models, and the
// waveform command before its word, which {waveform: WORD} completes.
const char* const stock_model_texts[] = {"generator_model", "oscilloscope_model"};
const std::string waveform_command_text = "waveform_command";
// An instrument's key that names a pyvisa-sim file in place of a description.
const std::string pyvisa_key = "pyvisa-sim";

// The largest count of a {repeat} item: a text of a few mebibytes is plenty.
const sim::Range repeat_range{0, 1 << 24};
const sim::Range read_timeouts_range{0, 100};

} // namespace

// An empty name is refused too, and so are capitals and hyphens: "sweep_2" passes, "Sweep-2" does
// not.
bool is_name(const std::string& name) {
    return !name.empty() &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos;
}

// Goes through the instruments and their faults in order and describes the first one the transport
// cannot show; nullopt means it can show them all.
std::optional<std::string> unshown_fault(const Case& c, Transport transport) {
    bool usb = transport == Transport::driver;
    for (const sim::InstrumentConfig& instrument : c.instruments) {
        for (const sim::Fault& fault : instrument.faults) {
            // The driver rig shows an absent instrument by never plugging it in.
            bool not_plugged_in = usb && fault.kind == sim::Fault::Kind::absent;
            // A set of transport bits: masking it with this transport's bit gives zero where the
            // fault does not show there.
            unsigned shown_by = sim::info(fault.kind).transports;
            if ((shown_by & (usb ? sim::usb_transport : sim::fuse_transport)) == 0 &&
                !not_plugged_in) {
                return std::string(usb ? "USB" : "the bench") + " cannot show the fault " +
                       sim::fault_text(fault);
            }
        }
    }
    return std::nullopt;
}

// Does not return, so callers go on as if their check had passed and need no return after it.
void CaseReader::fail(const YAML::Node& node, const std::string& what) const {
    throw sim::YamlError(sim::where(node, file_) + ": " + what);
}

YAML::Node CaseReader::sequence(const YAML::Node& node, const std::string& key) const {
    if (!node.IsSequence()) {
        fail(node, key + ": a list is expected here");
    }
    return node;
}

std::string CaseReader::scalar(const YAML::Node& node, const std::string& key) const {
    if (!node.IsScalar()) {
        fail(node, key + ": a word is expected here");
    }
    return node.Scalar();
}

// scalar refuses a list or mapping before parse_count sees the word; parse_count fills in value,
// or gives the problem that is reported at the node.
unsigned long long CaseReader::number(const YAML::Node& node, const std::string& key,
                                      sim::Range range) const {
    unsigned long long value = 0;
    if (auto problem = sim::parse_count(key, scalar(node, key), range, value)) {
        fail(node, *problem);
    }
    return value;
}

// A mapping goes to built, which calls back here for its parts, so the forms nest: a {slice} may
// cut a {join} whose parts are {repeat} items.
std::string CaseReader::text(const YAML::Node& node) const {
    return node.IsMap() ? built(node) : sim::bytes_of(node, file_);
}

// The first key found, in the order tested here, decides the form, and that form's own key list is
// then what check_keys is given.
std::string CaseReader::built(const YAML::Node& node) const {
    if (node["join"]) {
        sim::check_keys(node, {"join"}, file_);
        std::string joined;
        for (const YAML::Node& part : sequence(node["join"], "join")) {
            joined += text(part);
        }
        return joined;
    }
    if (node["repeat"]) {
        return repeated(node);
    }
    if (node["slice"]) {
        return sliced(node);
    }
    if (node["waveform"]) {
        sim::check_keys(node, {"waveform"}, file_);
        // The word follows the stored command directly, so any separator between them has to be
        // part of the command's text.
        return waveform_command(node) + text(node["waveform"]);
    }
    if (node["stock-identity"]) {
        return stock_identity(node);
    }
    fail(node, "a text is a string, !!binary, {join}, {repeat, count}, {slice, from, to}, "
               "{waveform} or {stock-identity, maker, model, rest}");
}

std::string CaseReader::repeated(const YAML::Node& node) const {
    sim::check_keys(node, {"repeat", "count"}, file_);
    if (!node["count"]) {
        fail(node, "repeat: needs its count");
    }
    // The part may itself be a built text; it is built once and then copied, however large the
    // count.
    std::string part = text(node["repeat"]);
    std::size_t count = number(node["count"], "count", repeat_range);
    // By doubling: a mebibyte of one byte takes twenty appends, not a million, and
    // every test that lists the cases loads them.
    std::size_t size = part.size() * count;
    std::string whole;
    whole.reserve(size);
    // With "ab" five times the size is 10, and the text grows 2, 4, 8, 10 bytes: the last append
    // is cut to the 2 still missing. A count of 0 or an empty part makes the size 0, and the loop
    // does not run.
    whole = count == 0 ? "" : part;
    while (whole.size() < size) {
        whole.append(whole, 0, std::min(whole.size(), size - whole.size()));
    }
    return whole;
}

// Bytes FROM up to TO of a text; FROM is its start and TO its end when left out.
std::string CaseReader::sliced(const YAML::Node& node) const {
    sim::check_keys(node, {"slice", "from", "to"}, file_);
    std::string whole = text(node["slice"]);
    // Both bounds are checked against the finished text's length in bytes, so the text has to be
    // built before they are read.
    sim::Range within{0, whole.size()};
    std::size_t from = node["from"] ? number(node["from"], "from", within) : 0;
    std::size_t to = node["to"] ? number(node["to"], "to", within) : whole.size();
    // The sizes are unsigned, so without this check to - from would wrap round to a huge length.
    // From 2 to 5 of "abcdef" gives "cde"; equal bounds give an empty text.
    if (from > to) {
        fail(node, "slice: from " + std::to_string(from) + " is past to " + std::to_string(to));
    }
    return whole.substr(from, to - from);
}

// What a stock instrument of the model answers to "*IDN?", with any of its parts
// given instead: the maker (its first field), the model (its second) or the rest
// (all after the model, its comma included).
std::string CaseReader::stock_identity(const YAML::Node& node) const {
    sim::check_keys(node, {"stock-identity", "maker", "model", "rest"}, file_);
    std::string stock = sim::default_identity(text(node["stock-identity"]));
    // For an identity "A,B,C,D" first is 1 and second is 3: the maker is "A", the model "B" and
    // the rest ",C,D".
    std::size_t first = stock.find(',');
    std::size_t second = stock.find(',', first + 1);
    std::string maker = node["maker"] ? text(node["maker"]) : stock.substr(0, first);
    std::string model =
        node["model"] ? text(node["model"]) : stock.substr(first + 1, second - first - 1);
    std::string rest = node["rest"] ? text(node["rest"]) : stock.substr(second);
    // Only the comma after the maker is added here. The rest brings its own, so a rest given in
    // the case has to begin with a comma to stay apart from the model.
    return maker + "," + model + rest;
}

// The reference points into texts_, so it holds for as long as the reader does. Only texts already
// read are found: a {waveform} item has to come after the command's own entry.
const std::string& CaseReader::waveform_command(const YAML::Node& node) const {
    auto found = texts_.find(waveform_command_text);
    if (found == texts_.end()) {
        fail(node, "waveform: no text " + waveform_command_text + " defined before it");
    }
    return found->second;
}

// A key that is left out gives the same empty result as an empty list; anything but a list under
// it fails.
std::vector<std::string> CaseReader::texts_of(const YAML::Node& node,
                                              const std::string& key) const {
    std::vector<std::string> texts;
    if (node[key]) {
        for (const YAML::Node& item : sequence(node[key], key)) {
            texts.push_back(text(item));
        }
    }
    return texts;
}

// The reader's texts_ is added to across calls, so a name taken by one mapping cannot be used
// again in the next. The returned values leave out the names.
std::vector<std::string> CaseReader::read_texts(const YAML::Node& node, const std::string& key) {
    if (!node.IsMap()) {
        fail(node, key + ": a mapping of names to texts is expected");
    }
    std::vector<std::string> values;
    for (const auto& pair : node) {
        std::string name = pair.first.Scalar();
        if (!is_name(name)) {
            fail(pair.first, key + ": a name is made of a-z, 0-9 and _: " + name);
        }
        values.push_back(text(pair.second));
        // Each text is stored as soon as it is read, which lets later entries of the same mapping
        // build on waveform_command. emplace leaves an existing entry as it was and reports false.
        if (!texts_.emplace(name, values.back()).second) {
            fail(pair.first, key + ": " + name + " is named under texts and errors both");
        }
    }
    return values;
}

// Instrument N as the case describes it, starting from the stock one.
sim::InstrumentConfig CaseReader::instrument(const YAML::Node& node, std::size_t n) const {
    std::string key = sim::node_name(static_cast<int>(n));
    // n also indexes stock_model_texts, which has two entries, so it must be 0 or 1. The model's
    // text is required even when the case describes the instrument itself, since the stock one is
    // the starting point for a description.
    auto model = texts_.find(stock_model_texts[n]);
    if (model == texts_.end()) {
        fail(node, key + ": no text " + stock_model_texts[n] + " for the stock instrument");
    }
    sim::InstrumentConfig stock{sim::default_identity(model->second), {}, {}};
    if (!node[key]) {
        return stock;
    }
    // The mapping test has to come first: yaml-cpp throws an exception of its own when a plain
    // word is indexed by a key, and that would lack the file and key that fail reports.
    if (node[key].IsMap() && node[key][pyvisa_key]) {
        return pyvisa_instrument(node[key], key);
    }
    // Hands the description parser this reader's text language, so that {join}, {repeat} and the
    // other forms work inside an instrument's description as well.
    auto read = [this](const YAML::Node& item, const std::string&) { return text(item); };
    return sim::parse_description(node[key], file_, stock, read);
}

// The instrument of a pyvisa-sim file named from the case's file's folder, read
// strictly: what pyvisa-sim would pass over with a warning fails the case.
sim::InstrumentConfig CaseReader::pyvisa_instrument(const YAML::Node& node,
                                                    const std::string& key) const {
    sim::check_keys(node, {pyvisa_key, "device"}, file_);
    std::filesystem::path path = scalar(node[pyvisa_key], pyvisa_key);
    // Makes the case file mean the same whatever the working directory: "sim/a.yaml" named in
    // "cases/all.yaml" becomes "cases/sim/a.yaml". An absolute path is kept.
    if (path.is_relative()) {
        path = std::filesystem::path(file_).parent_path() / path;
    }
    std::string device = node["device"] ? scalar(node["device"], "device") : "";
    sim::PyvisaInstrument loaded;
    // Errors from the pyvisa-sim file, the one thrown just below included, are caught and raised
    // again through fail, so the message leads with the place in the case file that names it.
    try {
        sim::BaseDocument document = sim::load_base_yaml_file(path.string());
        if (!sim::is_pyvisa_file(document)) {
            throw sim::YamlError(path.string() + " is not a pyvisa-sim file (spec and devices)");
        }
        loaded = sim::load_pyvisa_instrument(path.string(), document, device);
    } catch (const sim::YamlError& error) {
        fail(node, key + ": " + error.what());
    }
    // Checked before loaded is moved from at the return. Only the first warning is reported, as
    // one is enough to fail the case.
    if (!loaded.warnings.empty()) {
        fail(node, key + ": " + loaded.warnings.front());
    }
    return sim::pyvisa_config(std::move(loaded), path.string(), device);
}

// The name is read first because later messages quote it. The instruments take their stock models
// from texts_, so the file's texts must already be in.
void CaseReader::read_case(const YAML::Node& node, Case& c) {
    if (!node["name"]) {
        fail(node, "name: a case needs its name");
    }
    c.name = scalar(node["name"], "name");
    if (!is_name(c.name)) {
        fail(node["name"], "name: a name is made of a-z, 0-9 and _: " + c.name);
    }
    // names_ holds the names of all cases this reader has read, so a second insert of the same
    // name fails here, at the repeated name.
    if (!names_.insert(c.name).second) {
        fail(node["name"], "name: case " + c.name + " is given twice");
    }
    // scalar refuses a list or mapping here, which is why the value can be taken below without a
    // further check.
    if (!node["shows"] || scalar(node["shows"], "shows").empty()) {
        fail(node, "shows: case " + c.name + " says nothing it shows");
    }
    c.shows = node["shows"].Scalar();
    for (std::size_t n = 0; n < sim::instrument_count; ++n) {
        c.instruments[n] = instrument(node, n);
    }
}

// Builds the keys from the instrument's number: received0 and read-timeouts0 belong to instrument
// 0. Without its key an instrument keeps an empty list of messages and the timeout count it had.
void CaseReader::read_received(const YAML::Node& node, Case& c) const {
    for (std::size_t n = 0; n < sim::instrument_count; ++n) {
        c.received[n] = texts_of(node, "received" + std::to_string(n));
        std::string timeouts = "read-timeouts" + std::to_string(n);
        if (node[timeouts]) {
            // The range ends at 100, so narrowing to unsigned loses nothing.
            c.read_timeouts[n] =
                static_cast<unsigned>(number(node[timeouts], timeouts, read_timeouts_range));
        }
    }
}

// Works in two passes: the first records the opt-outs with their reasons, the second gives the
// case each transport that can show it and has no opt-out. The second relies on opt_outs being
// complete.
void CaseReader::choose_transports(
    const YAML::Node& node, Case& c,
    const std::function<std::optional<std::string>(Transport)>& cannot_show) const {
    if (const YAML::Node opt_out = node["opt-out"]) {
        if (!opt_out.IsMap() || opt_out.size() == 0) {
            fail(opt_out, "opt-out: a map of transport to why is expected here");
        }
        for (const auto& entry : opt_out) {
            Transport transport = choice(entry.first, "opt-out", transport_names);
            // An opt-out is only for a transport that could otherwise run the case; where
            // cannot_show already gives a reason, the entry is refused as redundant.
            if (auto unshown = cannot_show(transport)) {
                fail(entry.first,
                     "opt-out: " + entry.first.Scalar() + " cannot show it anyway: " + *unshown);
            }
            std::string why = scalar(entry.second, "opt-out");
            if (why.empty()) {
                fail(entry.second, "opt-out: say why");
            }
            c.opt_outs[transport] = why;
        }
    }
    std::string why_not;
    // A copy, sorted by name, so that the reasons in the message below come in a fixed order and
    // the shared table keeps its own.
    Names<Transport> in_order = transport_names;
    std::sort(in_order.begin(), in_order.end(),
              [](const auto& a, const auto& b) { return std::string(a.second) < b.second; });
    for (const auto& [transport, name] : in_order) {
        auto opted_out = c.opt_outs.find(transport);
        std::optional<std::string> unshown = cannot_show(transport);
        if (unshown || opted_out != c.opt_outs.end()) {
            // Each reason begins with "; " because the whole string is appended to "runs on no
            // transport". It is used only if no transport is left.
            why_not += std::string("; ") + name + ": " + (unshown ? *unshown : opted_out->second);
        } else {
            c.transports.insert(transport);
        }
    }
    if (c.transports.empty()) {
        fail(node, "case " + c.name + " runs on no transport" + why_not);
    }
}

// Takes a single word or a list of words and gives a vector either way, in the order written.
std::vector<std::string> CaseReader::difference_names(const YAML::Node& node) const {
    if (!node["difference"]) {
        fail(node, "on-bench: name the listed difference that makes it so");
    }
    std::vector<std::string> names;
    const YAML::Node given = node["difference"];
    // Both forms go through this one check, so a lone word meets the same rules as a list's item,
    // and a mapping in either place is refused by scalar.
    auto add = [&](const YAML::Node& item) {
        names.push_back(scalar(item, "difference"));
        if (!is_name(names.back())) {
            fail(item, "difference: a name is made of a-z, 0-9 and _: " + names.back());
        }
    };
    if (given.IsSequence()) {
        for (const YAML::Node& item : given) {
            add(item);
        }
    } else {
        add(given);
    }
    return names;
}

} // namespace scenario
