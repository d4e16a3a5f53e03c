/*
 * Turns a YAML document of whole runs into Scenarios and settles which transports can show each
 * case. A Loader walks one document, first the named texts, then the error texts, then the cases,
 * because later parts draw on earlier ones; CaseReader does the reading that fills the Case base
 * and keeps the texts. Once a case is fully read, cannot_show rules transports out, and cases_for
 * later picks cases by the set stored then.
 */
#include "scenario.h"

#include "yaml_checked.h"

#include <utility>

namespace scenario {

namespace {

const sim::Range status_range{0, 255};

// The file's word is operator, a C++ keyword, hence the longer enumerator.
const Names<User> users = {
    {User::root, "root"}, {User::operator_member, "operator"}, {User::outsider, "outsider"}};

class Loader {
  public:
    explicit Loader(std::string file) : reader_(std::move(file)) {}

    // The order counts: a waveform text needs waveform_command defined before it, names under
    // errors are checked against those under texts, and a stock instrument takes its model from
    // the texts. Cases pile up in scenarios_, so one Loader serves one document.
    Scenarios load(const YAML::Node& document) {
        sim::check_keys(document, {"texts", "errors", "cases"}, reader_.file());
        if (document["texts"]) {
            reader_.read_texts(document["texts"], "texts");
        }
        if (document["errors"]) {
            scenarios_.error_lines = reader_.read_texts(document["errors"], "errors");
        }
        if (document["cases"]) {
            for (const YAML::Node& item : reader_.sequence(document["cases"], "cases")) {
                scenarios_.cases.push_back(read_case(item));
            }
        }
        // Taken after both sections are read, so the map holds the error texts too.
        scenarios_.texts = reader_.texts();
        return scenarios_;
    }

  private:
    [[noreturn]] void fail(const YAML::Node& node, const std::string& what) const {
        reader_.fail(node, what);
    }

    Scenario read_case(const YAML::Node& node) {
        sim::check_keys(node,
                        {"name", "shows", "opt-out", "usbtmc0", "usbtmc1", "stdin", "input",
                         "streams", "user", "runs", "received0", "received1", "read-timeouts0",
                         "read-timeouts1"},
                        reader_.file());
        Scenario s;
        reader_.read_case(node, s);
        read_stdin_and_streams(node, s);
        if (node["user"]) {
            s.user = reader_.choice(node["user"], "user", users);
        }
        read_runs(node, s);
        reader_.read_received(node, s);
        // The last two steps need the finished case: check_case sets the streams against the runs'
        // expected output, and choose_transports calls back into cannot_show, which looks at the
        // user, runs, streams and faults.
        check_case(node, s);
        reader_.choose_transports(node, s,
                                  [&](Transport transport) { return cannot_show(s, transport); });
        return s;
    }

    void read_stdin_and_streams(const YAML::Node& node, Scenario& s) const {
        if (node["stdin"]) {
            s.stdin_kind = reader_.choice(node["stdin"], "stdin", stdin_names);
        }
        if (node["input"]) {
            s.input = reader_.text(node["input"]);
        }
        if (!node["streams"]) {
            return;
        }
        enum Stream { stdout_closed, stdout_broken, stderr_closed };
        const Names<Stream> streams = {{stdout_closed, "stdout-closed"},
                                       {stdout_broken, "stdout-broken"},
                                       {stderr_closed, "stderr-closed"}};
        // A set, so the order in the list does not matter. Without the key the three flags keep
        // their false defaults.
        std::set<Stream> chosen = reader_.choices_of(node["streams"], "streams", streams);
        s.stdout_closed = chosen.count(stdout_closed) != 0;
        s.stdout_broken = chosen.count(stdout_broken) != 0;
        s.stderr_closed = chosen.count(stderr_closed) != 0;
        if (s.stdout_closed && s.stdout_broken) {
            fail(node["streams"], "streams: standard output is closed or a broken pipe, not both");
        }
    }

    void read_runs(const YAML::Node& node, Scenario& s) const {
        // A missing key and an empty list fail alike, at the line of the case itself.
        if (!node["runs"] || reader_.sequence(node["runs"], "runs").size() == 0) {
            fail(node, "runs: case " + s.name + " runs nothing");
        }
        for (const YAML::Node& item : node["runs"]) {
            s.runs.push_back(read_run(item));
        }
    }

    Run read_run(const YAML::Node& node) const {
        sim::check_keys(node, {"argv", "at-prompt", "then", "status", "stdout", "stderr"},
                        reader_.file());
        Run run;
        run.argv = reader_.texts_of(node, "argv");
        if (run.argv.empty()) {
            fail(node, "argv: a run needs its command");
        }
        if (node["at-prompt"]) {
            run.at_prompt = action(node["at-prompt"], "at-prompt");
        }
        if (node["then"]) {
            for (const YAML::Node& item : reader_.sequence(node["then"], "then")) {
                run.then.push_back(action(item, "then"));
            }
        }
        // Run::status starts at 0, so without this check a forgotten status would pass for an
        // expected success.
        if (!node["status"]) {
            fail(node, "status: a run needs its status");
        }
        run.status = static_cast<int>(reader_.number(node["status"], "status", status_range));
        run.out = node["stdout"] ? reader_.text(node["stdout"]) : "";
        run.err = node["stderr"] ? reader_.text(node["stderr"]) : "";
        return run;
    }

    // {unplug: usbtmcN} or {plug: usbtmcN}; at the prompt only unplugging.
    Action action(const YAML::Node& node, const std::string& key) const {
        // The size is checked before the keys: {plug: usbtmc0, unplug: usbtmc1} has two known keys
        // but would leave one action unread, since only the first pair is taken below.
        if (!node.IsMap() || node.size() != 1) {
            fail(node, key + ": an action is {unplug: usbtmcN} or {plug: usbtmcN}");
        }
        sim::check_keys(node, {"unplug", "plug"}, reader_.file());
        auto pair = *node.begin();
        bool unplug = pair.first.Scalar() == "unplug";
        if (!unplug && key == "at-prompt") {
            fail(node, "at-prompt: only unplug can be done at the prompt");
        }
        return {unplug ? Action::Kind::unplug : Action::Kind::plug,
                reader_.choice(pair.second, pair.first.Scalar(), instrument_names)};
    }

    // What a scenario cannot ask: output from streams nobody reads.
    void check_case(const YAML::Node& node, const Scenario& s) const {
        // read_runs adds one Run per item, so index i means the same run here and in s.runs, and
        // the message can point at that run's line. Expected text is non-empty only where its key
        // was given, so the node passed to fail exists.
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

    CaseReader reader_;
    Scenarios scenarios_;
};

} // namespace

// Returns the first reason found, and the loader quotes it when a case is left with no transport
// or opts out needlessly; reordering the checks changes those messages.
std::optional<std::string> cannot_show(const Scenario& s, Transport transport) {
    if (on_bench(transport)) {
        if (s.user != User::root) {
            return std::string("the bench runs as root only");
        }
        for (const Run& run : s.runs) {
            if (run.at_prompt || !run.then.empty()) {
                return std::string("the bench cannot unplug or plug during a case");
            }
        }
    }
    if (transport == Transport::driver && (s.stdout_closed || s.stdout_broken || s.stderr_closed)) {
        return std::string("the driver rig runs with captured streams only");
    }
    return unshown_fault(s, transport);
}

// The name does more than label messages: a pyvisa-sim file given by a relative path is found from
// this name's folder.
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
