#include "scenario.h"

#include "description.h"
#include "numbers.h"
#include "yaml_checked.h"

#include <fcntl.h>
#include <poll.h>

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
const sim::Range status_range{0, 255};
const sim::Range read_timeouts_range{0, 100};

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
const Choices<int> instrument_names = {{"usbtmc0", 0}, {"usbtmc1", 1}};
const Choices<Step::Call> calls = {
    {"open", Step::Call::open},     {"write", Step::Call::write}, {"read", Step::Call::read},
    {"close", Step::Call::close},   {"fstat", Step::Call::fstat}, {"lseek", Step::Call::lseek},
    {"poll", Step::Call::poll},     {"timer", Step::Call::timer}, {"pause", Step::Call::pause},
    {"unplug", Step::Call::unplug}, {"plug", Step::Call::plug},   {"stat", Step::Call::stat}};
const Choices<int> open_flags = {{"nonblock", O_NONBLOCK}, {"trunc", O_TRUNC}};
const Choices<int> access_modes = {
    {"read-write", O_RDWR}, {"read-only", O_RDONLY}, {"write-only", O_WRONLY}};
const Choices<short> poll_events = {{"in", POLLIN}, {"out", POLLOUT}};
const Choices<Outcome::Took> took_classes = {{"at once", Outcome::Took::at_once},
                                             {"timeout", Outcome::Took::timeout},
                                             {"longer", Outcome::Took::longer}};
const Choices<bool> restart_kinds = {{"true", true}, {"false", false}};
const Choices<bool> bench_kinds = {{"root", false}, {"rootless", true}};
const Choices<bool> rule_kinds = {{"present", false}, {"absent", true}};
const sim::Range count_range{0, 1 << 24};
const sim::Range millisecond_range{0, 60000};
const sim::Range interval_range{1, 60000};
const std::string first_process = "a";

bool is_name(const std::string& name) {
    return !name.empty() &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos;
}

class Loader {
  public:
    explicit Loader(std::string file) : file_(std::move(file)) {}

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
    [[noreturn]] void fail(const YAML::Node& node, const std::string& what) const {
        throw sim::YamlError(sim::where(node, file_) + ": " + what);
    }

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
        if (auto problem = sim::parse_count(key, scalar(node, key), range, value)) {
            fail(node, *problem);
        }
        return value;
    }

    template <typename T>
    T choice(const YAML::Node& node, const std::string& key, const Choices<T>& choices) const {
        std::string word = scalar(node, key);
        auto found = choices.find(word);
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
            if (!chosen.insert(choice(item, key, choices)).second) {
                fail(item, key + ": " + item.Scalar() + " is given twice");
            }
        }
        return chosen;
    }

    // A text: a string, !!binary, or an item that builds it from parts.
    std::string text(const YAML::Node& node) const {
        return node.IsMap() ? built(node) : sim::bytes_of(node, file_);
    }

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
        whole = count == 0 ? "" : part;
        while (whole.size() < size) {
            whole.append(whole, 0, std::min(whole.size(), size - whole.size()));
        }
        return whole;
    }

    // Bytes FROM up to TO of a text; FROM is its start and TO its end when left out.
    std::string sliced(const YAML::Node& node) const {
        sim::check_keys(node, {"slice", "from", "to"}, file_);
        std::string whole = text(node["slice"]);
        sim::Range within{0, whole.size()};
        std::size_t from = node["from"] ? number(node["from"], "from", within) : 0;
        std::size_t to = node["to"] ? number(node["to"], "to", within) : whole.size();
        if (from > to) {
            fail(node, "slice: from " + std::to_string(from) + " is past to " + std::to_string(to));
        }
        return whole.substr(from, to - from);
    }

    const std::string& waveform_command(const YAML::Node& node) const {
        auto found = scenarios_.texts.find(waveform_command_text);
        if (found == scenarios_.texts.end()) {
            fail(node, "waveform: no text " + waveform_command_text + " defined before it");
        }
        return found->second;
    }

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
        std::string key = sim::node_name(static_cast<int>(n));
        auto model = scenarios_.texts.find(stock_model_texts[n]);
        if (model == scenarios_.texts.end()) {
            fail(node, key + ": no text " + stock_model_texts[n] + " for the stock instrument");
        }
        sim::InstrumentConfig stock{sim::default_identity(model->second), {}, {}};
        if (!node[key]) {
            return stock;
        }
        auto read = [this](const YAML::Node& item, const std::string&) { return text(item); };
        return sim::parse_description(node[key], file_, stock, read);
    }

    Scenario read_case(const YAML::Node& node) {
        sim::check_keys(node,
                        {"name", "shows", "opt-out", "usbtmc0", "usbtmc1", "stdin", "input",
                         "streams", "user", "bench", "udev-rule", "runs", "received0", "received1",
                         "read-timeouts0", "read-timeouts1", "on-bench"},
                        file_);
        Scenario s;
        read_name(node, s);
        for (std::size_t n = 0; n < sim::instrument_count; ++n) {
            s.instruments[n] = instrument(node, n);
        }
        read_stdin_and_streams(node, s);
        if (node["user"]) {
            s.user = choice(node["user"], "user", users);
        }
        if (node["bench"]) {
            s.rootless = choice(node["bench"], "bench", bench_kinds);
        }
        if (node["udev-rule"]) {
            s.without_rule = choice(node["udev-rule"], "udev-rule", rule_kinds);
        }
        read_runs(node, s);
        for (std::size_t n = 0; n < sim::instrument_count; ++n) {
            s.received[n] = texts_of(node, "received" + std::to_string(n));
            std::string timeouts = "read-timeouts" + std::to_string(n);
            if (node[timeouts]) {
                s.read_timeouts[n] =
                    static_cast<unsigned>(number(node[timeouts], timeouts, read_timeouts_range));
            }
        }
        if (node["on-bench"]) {
            read_received_on_bench(node["on-bench"], s);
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
                why_not += "; " + name + ": " + (unshown ? *unshown : opted_out->second);
            } else {
                s.transports.insert(transport);
            }
        }
        if (s.transports.empty()) {
            fail(node, "case " + s.name + " runs on no transport" + why_not);
        }
    }

    // The list of texts under `key`, if any.
    std::vector<std::string> texts_of(const YAML::Node& node, const std::string& key) const {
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
        if (!names_.insert(s.name).second) {
            fail(node["name"], "name: case " + s.name + " is given twice");
        }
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
        if (!node["streams"]) {
            return;
        }
        enum Stream { stdout_closed, stdout_broken, stderr_closed };
        const Choices<Stream> streams = {{"stdout-closed", stdout_closed},
                                         {"stdout-broken", stdout_broken},
                                         {"stderr-closed", stderr_closed}};
        std::set<Stream> chosen = choices_of(node["streams"], "streams", streams);
        s.stdout_closed = chosen.count(stdout_closed) != 0;
        s.stdout_broken = chosen.count(stdout_broken) != 0;
        s.stderr_closed = chosen.count(stderr_closed) != 0;
        if (s.stdout_closed && s.stdout_broken) {
            fail(node["streams"], "streams: standard output is closed or a broken pipe, not both");
        }
    }

    void read_runs(const YAML::Node& node, Scenario& s) const {
        if (!node["runs"] || sequence(node["runs"], "runs").size() == 0) {
            fail(node, "runs: case " + s.name + " runs nothing");
        }
        for (const YAML::Node& item : node["runs"]) {
            s.runs.push_back(read_run(item));
        }
        bool probes = s.runs.front().argv.empty();
        for (const Run& run : s.runs) {
            if (run.argv.empty() != probes) {
                fail(node["runs"], "runs: a case runs commands or probes, not both");
            }
        }
    }

    Run read_run(const YAML::Node& node) const {
        if (node.IsMap() && node["probe"]) {
            sim::check_keys(node, {"probe"}, file_);
            return read_probe(node["probe"]);
        }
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
        if (!node["status"]) {
            fail(node, "status: a run needs its status");
        }
        run.status = static_cast<int>(number(node["status"], "status", status_range));
        run.out = node["stdout"] ? text(node["stdout"]) : "";
        run.err = node["stderr"] ? text(node["stderr"]) : "";
        return run;
    }

    // The listed differences a step or the case names, one or a list of names.
    std::vector<std::string> difference_names(const YAML::Node& node) const {
        if (!node["difference"]) {
            fail(node, "on-bench: name the listed difference that makes it so");
        }
        std::vector<std::string> names;
        const YAML::Node given = node["difference"];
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

    void read_received_on_bench(const YAML::Node& node, Scenario& s) const {
        sim::check_keys(
            node, {"difference", "received0", "received1", "read-timeouts0", "read-timeouts1"},
            file_);
        Scenario::OnBench bench;
        bench.differences = difference_names(node);
        for (std::size_t n = 0; n < sim::instrument_count; ++n) {
            std::string key = "received" + std::to_string(n);
            if (node[key]) {
                bench.received[n] = texts_of(node, key);
            }
            std::string timeouts = "read-timeouts" + std::to_string(n);
            if (node[timeouts]) {
                bench.read_timeouts[n] =
                    static_cast<unsigned>(number(node[timeouts], timeouts, read_timeouts_range));
            }
        }
        if (node.size() == 1) {
            fail(node, "on-bench: say what the bench's instruments receive or time out");
        }
        s.on_bench = bench;
    }

    // A probe's steps. A call on a descriptor names it by `fd`, or uses the one its
    // process has open; an open names it by `as`, or after the node.
    Run read_probe(const YAML::Node& node) const {
        Run run;
        std::map<std::string, std::set<std::string>> open; // by process
        if (sequence(node, "probe").size() == 0) {
            fail(node, "probe: a probe makes at least one call");
        }
        for (const YAML::Node& item : node) {
            run.probe.push_back(read_step(item, open));
        }
        return run;
    }

    Step read_step(const YAML::Node& node,
                   std::map<std::string, std::set<std::string>>& open) const {
        sim::check_keys(node, {"open",  "write",   "read",  "close",      "fstat",  "stat",
                               "lseek", "poll",    "timer", "pause",      "unplug", "plug",
                               "by",    "fd",      "as",    "flags",      "events", "restart",
                               "errno", "returns", "gives", "background", "took",   "on-bench"},
                        file_);
        Step step{};
        YAML::Node argument = call_of(node, step);
        if (step.is_call()) {
            step.process = node["by"] ? scalar(node["by"], "by") : first_process;
        }
        std::set<std::string>& descriptors = open[step.process];
        switch (step.call) {
        case Step::Call::open:
            step.instrument = choice(argument, "open", instrument_names);
            step.descriptor = node["as"] ? scalar(node["as"], "as") : argument.Scalar();
            step.flags = node["flags"] ? flags(node["flags"]) : O_RDWR;
            if (descriptors.count(step.descriptor) != 0) {
                fail(node, "open: " + step.descriptor + " is open already; name it with as");
            }
            // An open that fails gives no descriptor to name.
            if (!node["errno"]) {
                descriptors.insert(step.descriptor);
            }
            break;
        case Step::Call::close:
        case Step::Call::fstat:
            step.descriptor = scalar(argument, step.call == Step::Call::close ? "close" : "fstat");
            if (descriptors.count(step.descriptor) == 0) {
                fail(argument, "no descriptor " + step.descriptor + " is open here");
            }
            if (step.call == Step::Call::close) {
                descriptors.erase(step.descriptor);
            }
            break;
        case Step::Call::write:
            step.bytes = text(argument);
            step.descriptor = descriptor(node, descriptors);
            break;
        case Step::Call::read:
        case Step::Call::lseek:
            step.number = static_cast<long long>(number(argument, "count", count_range));
            step.descriptor = descriptor(node, descriptors);
            break;
        case Step::Call::poll:
            step.number = static_cast<long long>(number(argument, "poll", millisecond_range));
            for (short event : choices_of(node["events"], "events", poll_events)) {
                step.events = static_cast<short>(step.events | event);
            }
            step.descriptor = descriptor(node, descriptors);
            break;
        case Step::Call::timer:
            step.number = static_cast<long long>(number(argument, "timer", interval_range));
            if (node["restart"]) {
                step.restart = choice(node["restart"], "restart", restart_kinds);
            }
            break;
        case Step::Call::pause:
            step.number = static_cast<long long>(number(argument, "pause", millisecond_range));
            break;
        case Step::Call::stat:
        case Step::Call::unplug:
        case Step::Call::plug:
            step.instrument = choice(argument, "node", instrument_names);
            break;
        }
        if (node["background"]) {
            step.background =
                choice(node["background"], "background", Choices<bool>{{"true", true}});
        }
        if (node["restart"] && step.call != Step::Call::timer) {
            fail(node, "restart: only a timer's handler restarts calls");
        }
        if (!step.is_call() && (node["background"] || node["by"] || has_outcome(node))) {
            fail(node, "a pause or an action takes no process, background or outcome");
        }
        step.expected = outcome(node, step);
        if (node["on-bench"]) {
            const YAML::Node bench = node["on-bench"];
            sim::check_keys(bench, {"difference", "returns", "errno", "gives", "took"}, file_);
            step.differences = difference_names(bench);
            step.on_bench = outcome(bench, step);
            if (*step.on_bench == step.expected) {
                fail(bench, "on-bench: the same outcome as the driver's is no difference");
            }
        }
        return step;
    }

    YAML::Node call_of(const YAML::Node& node, Step& step) const {
        YAML::Node argument;
        bool found = false;
        for (const auto& [name, call] : calls) {
            if (node[name]) {
                if (found) {
                    fail(node, "a step makes one call, not " + name + " as well");
                }
                found = true;
                step.call = call;
                argument = node[name];
            }
        }
        if (!found) {
            fail(node, "a step makes a call: open, write, read, close, fstat, stat, lseek, "
                       "poll, timer, pause, unplug or plug");
        }
        return argument;
    }

    int flags(const YAML::Node& node) const {
        int chosen = O_RDWR;
        for (const YAML::Node& item : sequence(node, "flags")) {
            if (access_modes.count(item.Scalar()) != 0) {
                chosen = (chosen & ~O_ACCMODE) | access_modes.at(item.Scalar());
            } else {
                chosen |= choice(item, "flags", open_flags);
            }
        }
        return chosen;
    }

    std::string descriptor(const YAML::Node& node, const std::set<std::string>& descriptors) const {
        if (node["fd"]) {
            std::string name = scalar(node["fd"], "fd");
            if (descriptors.count(name) == 0) {
                fail(node["fd"], "fd: no descriptor " + name + " is open here");
            }
            return name;
        }
        if (descriptors.size() != 1) {
            fail(node, "fd: say which descriptor, of " + std::to_string(descriptors.size()) +
                           " open here");
        }
        return *descriptors.begin();
    }

    static YAML::Node sequence_of(const YAML::Node& item) {
        YAML::Node list(YAML::NodeType::Sequence);
        list.push_back(item);
        return list;
    }

    static bool has_outcome(const YAML::Node& node) {
        return node["returns"] || node["errno"] || node["gives"] || node["took"] ||
               node["on-bench"];
    }

    // What a call returns where the case says no more: success at once, a write all
    // its bytes, a read what it gives, a poll one ready descriptor if it gives events,
    // lseek its offset.
    Outcome outcome(const YAML::Node& node, const Step& step) const {
        Outcome o;
        if (node["gives"]) {
            o.gives = text(node["gives"]);
        }
        if (node["took"]) {
            o.took = choice(node["took"], "took", took_classes);
        }
        if (node["errno"]) {
            // Several where the driver fails with any of them as the timing falls.
            const YAML::Node errors = node["errno"];
            for (const YAML::Node& error : errors.IsSequence() ? errors : sequence_of(errors)) {
                o.error += (o.error.empty() ? "" : "|") + scalar(error, "errno");
            }
            if (node["returns"] || node["gives"]) {
                fail(node, "errno: a failed call returns -1 and gives nothing");
            }
            o.returns = -1;
            return o;
        }
        if (node["returns"]) {
            o.returns = static_cast<long long>(number(node["returns"], "returns", count_range));
            return o;
        }
        switch (step.call) {
        case Step::Call::write:
            o.returns = static_cast<long long>(step.bytes.size());
            break;
        case Step::Call::read:
            o.returns = static_cast<long long>(o.gives.size());
            break;
        case Step::Call::poll:
            o.returns = o.gives.empty() ? 0 : 1;
            break;
        case Step::Call::lseek:
            o.returns = step.number;
            break;
        default:
            break;
        }
        return o;
    }

    // {unplug: usbtmcN} or {plug: usbtmcN}; at the prompt only unplugging.
    Action action(const YAML::Node& node, const std::string& key) const {
        if (!node.IsMap() || node.size() != 1) {
            fail(node, key + ": an action is {unplug: usbtmcN} or {plug: usbtmcN}");
        }
        sim::check_keys(node, {"unplug", "plug"}, file_);
        auto pair = *node.begin();
        bool unplug = pair.first.Scalar() == "unplug";
        if (!unplug && key == "at-prompt") {
            fail(node, "at-prompt: only unplug can be done at the prompt");
        }
        return {unplug ? Action::Kind::unplug : Action::Kind::plug,
                choice(pair.second, pair.first.Scalar(), instrument_names)};
    }

    // What a scenario cannot ask: output from streams nobody reads.
    void check_case(const YAML::Node& node, const Scenario& s) const {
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
    Scenarios scenarios_;
    std::set<std::string> names_;
};

} // namespace

std::optional<std::string> cannot_show(const Scenario& s, Transport transport) {
    if (transport == Transport::fuse) {
        if (s.user != User::root) {
            return std::string("the FUSE bench runs as root only");
        }
        for (const Run& run : s.runs) {
            bool acts = std::any_of(run.probe.begin(), run.probe.end(), [](const Step& step) {
                return step.call == Step::Call::unplug || step.call == Step::Call::plug;
            });
            if (run.at_prompt || !run.then.empty() || acts) {
                return std::string("the FUSE bench cannot unplug or plug during a case");
            }
        }
    }
    if (transport == Transport::fuse && s.without_rule) {
        return std::string("the bench's nodes always have the owner, group and mode the "
                           "package's rule gives");
    }
    if (transport == Transport::driver && s.rootless) {
        return std::string("the driver's nodes are the machine's, whoever runs the probe");
    }
    if (transport == Transport::driver && (s.stdout_closed || s.stdout_broken || s.stderr_closed)) {
        return std::string("the driver rig runs with captured streams only");
    }
    bool usb = transport == Transport::driver;
    for (const sim::InstrumentConfig& instrument : s.instruments) {
        for (const sim::Fault& fault : instrument.faults) {
            // The driver rig shows an absent instrument by never plugging it in.
            bool not_plugged_in = usb && fault.kind == sim::Fault::Kind::absent;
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

bool operator==(const Outcome& a, const Outcome& b) {
    return a.returns == b.returns && a.error == b.error && a.gives == b.gives && a.took == b.took;
}

bool matches(const Outcome& expected, const Outcome& actual) {
    std::string errors = "|" + expected.error + "|";
    bool error_allowed = actual.error.empty()
                             ? expected.error.empty()
                             : errors.find("|" + actual.error + "|") != std::string::npos;
    return expected.returns == actual.returns && error_allowed && expected.gives == actual.gives &&
           expected.took == actual.took;
}

bool Scenario::is_probe() const {
    return !runs.empty() && !runs.front().probe.empty();
}

Scenarios parse_scenarios(const std::string& text, const std::string& name) {
    return Loader(name).load(sim::load_yaml_text(text, name));
}

Scenarios load_scenarios(const std::string& path) {
    return Loader(path).load(sim::load_yaml_file(path));
}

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
