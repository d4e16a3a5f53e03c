/*
 * Loads scenarios from YAML and decides which transports run each case. Loader reads the texts,
 * then the errors, then the cases, because later parts look up texts that earlier ones defined.
 * Each case is read into a Scenario, checked as a whole and given its transports through
 * cannot_show; cases_for later picks the cases of one transport. A mistake found by the loader
 * throws a YamlError that names its place, so a caller gets the whole document or nothing.
 */
#include "scenario.h"

#include "description.h"
#include "numbers.h"
#include "yaml_checked.h"

#include <algorithm>
#include <utility>

namespace scenario {

namespace {

// The texts the loader itself needs: the stock instruments' models, and the
// waveform command before its word, which {waveform: WORD} completes.
const char* const stock_model_texts[] = {"generator_model", "oscilloscope_model"};
const std::string waveform_command_text = "waveform_command";

// The largest count of a {repeat} item: a text of a few mebibytes is plenty.
const sim::Range repeat_range{0, 1 << 24};
// An exit status as a parent process sees it fits in one byte.
const sim::Range status_range{0, 255};
const sim::Range read_timeouts_range{0, 100};

// A sorted map, so error messages list the words in alphabetical order and choose_transports looks
// at driver before fuse.
template <typename T> using Choices = std::map<std::string, T>;

const Choices<Transport> transports = {{"fuse", Transport::fuse}, {"driver", Transport::driver}};
const Choices<Stdin> stdin_kinds = {{"file", Stdin::file},
                                    {"pipe", Stdin::pipe},
                                    {"closed", Stdin::closed},
                                    {"directory", Stdin::directory},
                                    {"write-only", Stdin::write_only},
                                    {"terminal", Stdin::terminal}};
const Choices<User> users = {
    {"root", User::root}, {"operator", User::operator_member}, {"outsider", User::outsider}};
// The numbers index the two-element arrays of a Scenario, such as instruments and received.
const Choices<int> instrument_names = {{"usbtmc0", 0}, {"usbtmc1", 1}};

// Refuses the empty name, and slashes and dots too, so a case's name can serve as a directory
// name, as driver-cases uses it.
bool is_name(const std::string& name) {
    return !name.empty() &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos;
}

// Reads one document. The texts read so far and the case names seen so far live in the object, so
// each document needs a Loader of its own.
class Loader {
  public:
    explicit Loader(std::string file) : file_(std::move(file)) {}

    // The order of the three parts matters: a {waveform} looks up the waveform command among the
    // texts, and each case needs the stock models there. Unknown keys are refused first, so a
    // misspelt part is not silently skipped.
    Scenarios load(const YAML::Node& document) {
        sim::check_keys(document, {"texts", "errors", "cases"}, file_);
        if (document["texts"]) {
            read_texts(document["texts"], false);
        }
        if (document["errors"]) {
            read_texts(document["errors"], true);
        }
        if (document["cases"]) {
            read_cases(document["cases"]);
        }
        return scenarios_;
    }

  private:
    // Puts the node's place in the file before the message; as it never returns, callers can go on
    // as if the check had passed.
    [[noreturn]] void fail(const YAML::Node& node, const std::string& what) const {
        throw sim::YamlError(sim::where(node, file_) + ": " + what);
    }

    // Returns the node itself once it is known to be a list, so a caller can loop over the call
    // directly. The key only serves the message.
    YAML::Node sequence(const YAML::Node& node, const std::string& key) const {
        if (!node.IsSequence()) {
            fail(node, key + ": a list is expected here");
        }
        return node;
    }

    std::string scalar(const YAML::Node& node, const std::string& key) const {
        if (!node.IsScalar()) {
            fail(node, key + ": a word is expected here");
        }
        return node.Scalar();
    }

    unsigned long long number(const YAML::Node& node, const std::string& key,
                              sim::Range range) const {
        unsigned long long value = 0;
        // parse_count returns a problem when the word is no count in the range, and otherwise
        // fills value.
        if (auto problem = sim::parse_count(key, scalar(node, key), range, value)) {
            fail(node, *problem);
        }
        return value;
    }

    template <typename T>
    T choice(const YAML::Node& node, const std::string& key, const Choices<T>& choices) const {
        std::string word = scalar(node, key);
        auto found = choices.find(word);
        // The message lists what would have been accepted: an unknown transport x gives
        // "driver|fuse expected, not x".
        if (found == choices.end()) {
            std::string names;
            for (const auto& entry : choices) {
                names += (names.empty() ? "" : "|") + entry.first;
            }
            fail(node, key + ": " + names + " expected, not " + word);
        }
        return found->second;
    }

    // A list of words from `choices`, each at most once.
    template <typename T>
    std::set<T> choices_of(const YAML::Node& node, const std::string& key,
                           const Choices<T>& choices) const {
        std::set<T> chosen;
        for (const YAML::Node& item : sequence(node, key)) {
            // insert reports false for a value already in the set, which is how a repeated word is
            // caught.
            if (!chosen.insert(choice(item, key, choices)).second) {
                fail(item, key + ": " + item.Scalar() + " is given twice");
            }
        }
        return chosen;
    }

    // A text: a string, !!binary, or an item that builds it from parts.
    std::string text(const YAML::Node& node) const {
        // text and built call each other, so the parts of a built text can be built themselves,
        // such as a {repeat} inside a {join}.
        return node.IsMap() ? built(node) : sim::bytes_of(node, file_);
    }

    // The first of the four keys found decides the kind, and that kind's check_keys then refuses
    // foreign keys: a map with both join and repeat fails as a join with an unknown key.
    std::string built(const YAML::Node& node) const {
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
            // The command is looked up, but the word is itself a text and may be built from parts.
            return waveform_command(node) + text(node["waveform"]);
        }
        fail(node, "a text is a string, !!binary, {join}, {repeat, count}, {slice, from, to} or "
                   "{waveform}");
    }

    std::string repeated(const YAML::Node& node) const {
        sim::check_keys(node, {"repeat", "count"}, file_);
        if (!node["count"]) {
            fail(node, "repeat: needs its count");
        }
        std::string part = text(node["repeat"]);
        std::size_t count = number(node["count"], "count", repeat_range);
        // By doubling: a mebibyte of one byte takes twenty appends, not a million, and
        // every test that lists the scenarios loads them.
        std::size_t size = part.size() * count;
        std::string whole;
        whole.reserve(size);
        // A count of 0 must start from the empty string, as the loop only adds and would leave one
        // part standing.
        whole = count == 0 ? "" : part;
        while (whole.size() < size) {
            // Each round appends the string to itself, cut to what is still missing: "ab" five
            // times grows from 2 to 4, 8 and then 10 bytes. The lengths stay multiples of the
            // part, so the cut never falls inside one.
            whole.append(whole, 0, std::min(whole.size(), size - whole.size()));
        }
        return whole;
    }

    // Bytes FROM up to TO of a text; FROM is its start and TO its end when left out.
    std::string sliced(const YAML::Node& node) const {
        sim::check_keys(node, {"slice", "from", "to"}, file_);
        std::string whole = text(node["slice"]);
        // The range includes the size itself, so that "to" can name the end. Of "abcdef", from 1
        // to 4 gives "bcd".
        sim::Range within{0, whole.size()};
        std::size_t from = node["from"] ? number(node["from"], "from", within) : 0;
        std::size_t to = node["to"] ? number(node["to"], "to", within) : whole.size();
        // Equal ends are allowed and give an empty text; a start past its end would make the
        // length below wrap around.
        if (from > to) {
            fail(node, "slice: from " + std::to_string(from) + " is past to " + std::to_string(to));
        }
        return whole.substr(from, to - from);
    }

    // Texts are looked up as far as they have been read, so under texts the waveform command must
    // stand before the first {waveform} that uses it. The reference points into the map, whose
    // entries stay in place when others are added.
    const std::string& waveform_command(const YAML::Node& node) const {
        auto found = scenarios_.texts.find(waveform_command_text);
        if (found == scenarios_.texts.end()) {
            fail(node, "waveform: no text " + waveform_command_text + " defined before it");
        }
        return found->second;
    }

    // Serves both mappings. Errors go into the same map as texts, so one name cannot be used in
    // both, and their values are also kept in error_lines in the order of the file.
    void read_texts(const YAML::Node& node, bool errors) {
        std::string key = errors ? "errors" : "texts";
        if (!node.IsMap()) {
            fail(node, key + ": a mapping of names to texts is expected");
        }
        for (const auto& pair : node) {
            std::string name = pair.first.Scalar();
            if (!is_name(name)) {
                fail(pair.first, key + ": a name is made of a-z, 0-9 and _: " + name);
            }
            std::string value = text(pair.second);
            // emplace leaves an existing entry alone and reports false, so a name cannot quietly
            // replace a text that others already used.
            if (!scenarios_.texts.emplace(name, value).second) {
                fail(pair.first, key + ": " + name + " is named under texts and errors both");
            }
            if (errors) {
                scenarios_.error_lines.push_back(value);
            }
        }
    }

    void read_cases(const YAML::Node& node) {
        for (const YAML::Node& item : sequence(node, "cases")) {
            scenarios_.cases.push_back(read_case(item));
        }
    }

    // Instrument N as the case describes it, starting from the stock one.
    sim::InstrumentConfig instrument(const YAML::Node& node, std::size_t n) const {
        std::string key = "usbtmc" + std::to_string(n);
        // The model text is needed even when the case describes the instrument itself, because the
        // description starts from the stock one.
        auto model = scenarios_.texts.find(stock_model_texts[n]);
        if (model == scenarios_.texts.end()) {
            fail(node, key + ": no text " + stock_model_texts[n] + " for the stock instrument");
        }
        sim::InstrumentConfig stock{sim::default_identity(model->second), {}, {}};
        if (!node[key]) {
            return stock;
        }
        // Gives the description's parser this loader's own reading of texts, so {join}, {repeat}
        // and the others work inside an instrument too.
        auto read = [this](const YAML::Node& item, const std::string&) { return text(item); };
        return sim::parse_description(node[key], file_, stock, read);
    }

    // The name is read first because later messages quote it. check_case and choose_transports
    // come last, as they look at the streams, runs and instruments already filled in.
    Scenario read_case(const YAML::Node& node) {
        sim::check_keys(node,
                        {"name", "shows", "opt-out", "usbtmc0", "usbtmc1", "stdin", "input",
                         "streams", "user", "runs", "received0", "received1", "read-timeouts0",
                         "read-timeouts1"},
                        file_);
        Scenario s;
        read_name(node, s);
        for (std::size_t n = 0; n < 2; ++n) {
            s.instruments[n] = instrument(node, n);
        }
        read_stdin_and_streams(node, s);
        if (node["user"]) {
            s.user = choice(node["user"], "user", users);
        }
        read_runs(node, s);
        for (std::size_t n = 0; n < 2; ++n) {
            // Without the key the list stays empty.
            s.received[n] = texts_of(node, "received" + std::to_string(n));
            std::string timeouts = "read-timeouts" + std::to_string(n);
            if (node[timeouts]) {
                s.read_timeouts[n] =
                    static_cast<unsigned>(number(node[timeouts], timeouts, read_timeouts_range));
            }
        }
        check_case(node, s);
        choose_transports(node, s);
        return s;
    }

    // Every transport that can show the whole scenario runs it, unless it opts out
    // of one, saying why; an opt-out of a transport that cannot show it anyway says
    // nothing.
    void choose_transports(const YAML::Node& node, Scenario& s) const {
        if (const YAML::Node opt_out = node["opt-out"]) {
            if (!opt_out.IsMap() || opt_out.size() == 0) {
                fail(opt_out, "opt-out: a map of transport to why is expected here");
            }
            for (const auto& entry : opt_out) {
                Transport transport = choice(entry.first, "opt-out", transports);
                // Asks cannot_show first, so an opt-out is refused as soon as the transport could
                // not run the case in the first place.
                if (auto unshown = cannot_show(s, transport)) {
                    fail(entry.first, "opt-out: " + entry.first.Scalar() +
                                          " cannot show it anyway: " + *unshown);
                }
                std::string why = scalar(entry.second, "opt-out");
                if (why.empty()) {
                    fail(entry.second, "opt-out: say why");
                }
                s.opt_outs[transport] = why;
            }
        }
        std::string why_not;
        for (const auto& [name, transport] : transports) {
            auto opted_out = s.opt_outs.find(transport);
            std::optional<std::string> unshown = cannot_show(s, transport);
            if (unshown || opted_out != s.opt_outs.end()) {
                // A transport left out adds its reason, so a case with no transport at all fails
                // with every reason in one message. No entry is both unshown and opted out, as the
                // loop above refuses that.
                why_not += "; " + name + ": " + (unshown ? *unshown : opted_out->second);
            } else {
                s.transports.insert(transport);
            }
        }
        // A case that nothing runs would look covered without being tested, so it is an error.
        if (s.transports.empty()) {
            fail(node, "case " + s.name + " runs on no transport" + why_not);
        }
    }

    // The list of texts under `key`, if any.
    std::vector<std::string> texts_of(const YAML::Node& node, const std::string& key) const {
        // A missing key gives an empty list; a caller that needs an entry, as read_run does for
        // argv, checks for it itself.
        std::vector<std::string> texts;
        if (node[key]) {
            for (const YAML::Node& item : sequence(node[key], key)) {
                texts.push_back(text(item));
            }
        }
        return texts;
    }

    void read_name(const YAML::Node& node, Scenario& s) {
        if (!node["name"]) {
            fail(node, "name: a case needs its name");
        }
        s.name = scalar(node["name"], "name");
        if (!is_name(s.name)) {
            fail(node["name"], "name: a name is made of a-z, 0-9 and _: " + s.name);
        }
        // names_ lasts for the whole document, so the second of two cases with one name fails,
        // wherever it stands.
        if (!names_.insert(s.name).second) {
            fail(node["name"], "name: case " + s.name + " is given twice");
        }
        // The word must be there and not empty; scalar also refuses a list or a map.
        if (!node["shows"] || scalar(node["shows"], "shows").empty()) {
            fail(node, "shows: case " + s.name + " says nothing it shows");
        }
        s.shows = node["shows"].Scalar();
    }

    void read_stdin_and_streams(const YAML::Node& node, Scenario& s) const {
        if (node["stdin"]) {
            s.stdin_kind = choice(node["stdin"], "stdin", stdin_kinds);
        }
        if (node["input"]) {
            s.input = text(node["input"]);
        }
        // Without the key the scenario keeps its default streams.
        if (!node["streams"]) {
            return;
        }
        enum Stream { stdout_closed, stdout_broken, stderr_closed };
        const Choices<Stream> streams = {{"stdout-closed", stdout_closed},
                                         {"stdout-broken", stdout_broken},
                                         {"stderr-closed", stderr_closed}};
        std::set<Stream> chosen = choices_of(node["streams"], "streams", streams);
        // Each flag is set from the set, so a list that names only stderr-closed makes both stdout
        // flags false.
        s.stdout_closed = chosen.count(stdout_closed) != 0;
        s.stdout_broken = chosen.count(stdout_broken) != 0;
        s.stderr_closed = chosen.count(stderr_closed) != 0;
        if (s.stdout_closed && s.stdout_broken) {
            fail(node["streams"], "streams: standard output is closed or a broken pipe, not both");
        }
    }

    void read_runs(const YAML::Node& node, Scenario& s) const {
        // sequence refuses anything but a list before its size is asked, so an empty list and a
        // missing key end in the same message.
        if (!node["runs"] || sequence(node["runs"], "runs").size() == 0) {
            fail(node, "runs: case " + s.name + " runs nothing");
        }
        for (const YAML::Node& item : node["runs"]) {
            s.runs.push_back(read_run(item));
        }
    }

    Run read_run(const YAML::Node& node) const {
        sim::check_keys(node, {"argv", "at-prompt", "then", "status", "stdout", "stderr"}, file_);
        Run run;
        run.argv = texts_of(node, "argv");
        if (run.argv.empty()) {
            fail(node, "argv: a run needs its command");
        }
        if (node["at-prompt"]) {
            run.at_prompt = action(node["at-prompt"], "at-prompt");
        }
        if (node["then"]) {
            for (const YAML::Node& item : sequence(node["then"], "then")) {
                run.then.push_back(action(item, "then"));
            }
        }
        // The status has no default: a run must say even that it expects 0.
        if (!node["status"]) {
            fail(node, "status: a run needs its status");
        }
        run.status = static_cast<int>(number(node["status"], "status", status_range));
        // An output left out is expected to be empty, not ignored.
        run.out = node["stdout"] ? text(node["stdout"]) : "";
        run.err = node["stderr"] ? text(node["stderr"]) : "";
        return run;
    }

    // {unplug: usbtmcN} or {plug: usbtmcN}; at the prompt only unplugging.
    Action action(const YAML::Node& node, const std::string& key) const {
        // Exactly one entry, so that the first one taken below is the whole action.
        if (!node.IsMap() || node.size() != 1) {
            fail(node, key + ": an action is {unplug: usbtmcN} or {plug: usbtmcN}");
        }
        sim::check_keys(node, {"unplug", "plug"}, file_);
        auto pair = *node.begin();
        bool unplug = pair.first.Scalar() == "unplug";
        if (!unplug && key == "at-prompt") {
            fail(node, "at-prompt: only unplug can be done at the prompt");
        }
        // The action's own word serves as the key, so a wrong instrument gives a message beginning
        // "unplug:" or "plug:".
        return {unplug ? Action::Kind::unplug : Action::Kind::plug,
                choice(pair.second, pair.first.Scalar(), instrument_names)};
    }

    // What a scenario cannot ask: output from streams nobody reads.
    void check_case(const YAML::Node& node, const Scenario& s) const {
        // read_runs keeps one run for each item in the same order, so index i means the same run
        // in the document and in the scenario. A text that is not empty proves that its key is
        // there to point at.
        const YAML::Node runs = node["runs"];
        for (std::size_t i = 0; i < s.runs.size(); ++i) {
            if ((s.stdout_closed || s.stdout_broken) && !s.runs[i].out.empty()) {
                fail(runs[i]["stdout"], "stdout: expected on a standard output nobody reads");
            }
            if (s.stderr_closed && !s.runs[i].err.empty()) {
                fail(runs[i]["stderr"], "stderr: expected on a closed standard error");
            }
        }
    }

    std::string file_;
    // Filled as the document is read, and consulted while it is: texts serve the look-ups of
    // everything after them.
    Scenarios scenarios_;
    std::set<std::string> names_;
};

} // namespace

// Returns the first reason found why the transport cannot show the scenario, or none when it can.
// It needs the user, runs, streams and instruments filled in, and leaves opt-outs to
// choose_transports.
std::optional<std::string> cannot_show(const Scenario& s, Transport transport) {
    if (transport == Transport::fuse) {
        if (s.user != User::root) {
            return std::string("the FUSE bench runs as root only");
        }
        for (const Run& run : s.runs) {
            // Either kind of action is enough: one at the prompt or one after the run.
            if (run.at_prompt || !run.then.empty()) {
                return std::string("the FUSE bench cannot unplug or plug during a case");
            }
        }
    }
    if (transport == Transport::driver && (s.stdout_closed || s.stdout_broken || s.stderr_closed)) {
        return std::string("the driver rig runs with captured streams only");
    }
    bool usb = transport == Transport::driver;
    for (const sim::InstrumentConfig& instrument : s.instruments) {
        for (const sim::Fault& fault : instrument.faults) {
            // The driver rig shows an absent instrument by never plugging it in.
            bool not_plugged_in = usb && fault.kind == sim::Fault::Kind::absent;
            // One bit for each transport that can show this kind of fault; a single fault without
            // the right bit rules out the transport for the whole case.
            unsigned shown_by = sim::info(fault.kind).transports;
            if ((shown_by & (usb ? sim::usb_transport : sim::fuse_transport)) == 0 &&
                !not_plugged_in) {
                return std::string(usb ? "USB" : "the FUSE bench") + " cannot show the fault " +
                       sim::fault_text(fault);
            }
        }
    }
    return std::nullopt;
}

// The name stands in for a path in messages, as a text in memory has none.
Scenarios parse_scenarios(const std::string& text, const std::string& name) {
    return Loader(name).load(sim::load_yaml_text(text, name));
}

Scenarios load_scenarios(const std::string& path) {
    return Loader(path).load(sim::load_yaml_file(path));
}

// Returns copies in the order of the file, and an empty list when no case runs on the transport.
std::vector<Scenario> cases_for(const Scenarios& scenarios, Transport transport) {
    std::vector<Scenario> chosen;
    for (const Scenario& s : scenarios.cases) {
        if (s.transports.count(transport) != 0) {
            chosen.push_back(s);
        }
    }
    return chosen;
}

} // namespace scenario
