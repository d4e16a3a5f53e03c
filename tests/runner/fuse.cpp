#include "fuse.h"

#include "bytes.h"
#include "description.h"
#include "json_bytes.h"
#include "process.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace runner {

namespace {

using scenario::Scenario;
using Json = nlohmann::ordered_json;

Json action_json(const scenario::Action& action) {
    return {{"unplug", action.kind == scenario::Action::Kind::unplug},
            {"instrument", action.instrument}};
}

scenario::Action action_of(const Json& json) {
    return {json.at("unplug").get<bool>() ? scenario::Action::Kind::unplug
                                          : scenario::Action::Kind::plug,
            json.at("instrument").get<int>()};
}

Json run_json(const scenario::Run& run) {
    Json then = Json::array();
    for (const scenario::Action& action : run.then) {
        then.push_back(action_json(action));
    }
    return {{"argv", run.argv},
            {"at_prompt", run.at_prompt ? action_json(*run.at_prompt) : Json()},
            {"then", then}};
}

scenario::Run run_of(const Json& json) {
    scenario::Run run;
    run.argv = json.at("argv").get<std::vector<std::string>>();
    if (!json.at("at_prompt").is_null()) {
        run.at_prompt = action_of(json.at("at_prompt"));
    }
    for (const Json& action : json.at("then")) {
        run.then.push_back(action_of(action));
    }
    if (run.argv.empty()) {
        throw std::runtime_error("a run needs a command");
    }
    return run;
}

scenario::Stdin stdin_of(const std::string& name) {
    if (auto kind = scenario::value_named(scenario::stdin_names, name)) {
        return *kind;
    }
    throw std::runtime_error("no standard input is " + name);
}

// The bench's options for the case's instruments: a description file each.
std::vector<std::string> instrument_options(const FuseCase& c, const std::string& dir) {
    std::vector<std::string> args;
    for (std::size_t n = 0; n < 2; ++n) {
        std::string file = dir + "/instrument" + std::to_string(n) + ".yaml";
        write_file(file, sim::description_yaml(c.instruments[n]));
        args.insert(args.end(), {"--instrument" + std::to_string(n), file});
    }
    return args;
}

std::vector<std::string> bench_command(const FuseCase& c, const FuseSettings& s) {
    std::string timeout = std::to_string(s.execute.timeout.count());
    std::vector<std::string> args = {s.bench,       "--timeout",     timeout,      "--transcript0",
                                     s.dir + "/t0", "--transcript1", s.dir + "/t1"};
    if (c.rootless) {
        // In a user namespace of the bench's own, as an ordinary user runs it.
        args.insert(args.begin(), {"unshare", "--map-root-user"});
    }
    std::vector<std::string> instruments = instrument_options(c, s.dir);
    args.insert(args.end(), instruments.begin(), instruments.end());
    args.insert(args.end(), {"--", s.runner, "execute"});
    args.insert(args.end(), c.inside.begin(), c.inside.end());
    args.insert(args.end(), {"--result", s.dir + "/inside.json", "--timeout", timeout, "--start-up",
                             std::to_string(s.execute.start_up.count())});
    const std::vector<std::string>& setwave = s.execute.setwave;
    for (std::size_t i = 0; i + 1 < setwave.size(); ++i) {
        args.push_back("--tool=" + setwave[i]);
    }
    args.push_back("--setwave=" + setwave.back());
    return args;
}

Result bench_failure(const FuseCase& c, const ProcessResult& bench) {
    Result result;
    result.case_name = c.name;
    result.problems.push_back(bench.timed_out
                                  ? std::string("the watchdog ended the bench")
                                  : "the bench ended with status " + std::to_string(bench.status) +
                                        " and left no result; it said " + sim::quote(bench.err));
    return result;
}

} // namespace

std::string runs_json(const Scenario& c) {
    Json runs = Json::array();
    for (const scenario::Run& run : c.runs) {
        runs.push_back(run_json(run));
    }
    Json json = {{"case", c.name},
                 {"stdin", scenario::name_of(scenario::stdin_names, c.stdin_kind)},
                 {"input", sim::bytes_json(c.input)},
                 {"stdout_closed", c.stdout_closed},
                 {"stdout_broken", c.stdout_broken},
                 {"stderr_closed", c.stderr_closed},
                 {"runs", runs}};
    return json.dump() + "\n";
}

Scenario runs_of(const std::string& text) {
    try {
        Json json = Json::parse(text);
        Scenario c;
        c.name = json.at("case").get<std::string>();
        c.stdin_kind = stdin_of(json.at("stdin").get<std::string>());
        c.input = sim::bytes_in(json.at("input"));
        c.stdout_closed = json.at("stdout_closed").get<bool>();
        c.stdout_broken = json.at("stdout_broken").get<bool>();
        c.stderr_closed = json.at("stderr_closed").get<bool>();
        for (const Json& run : json.at("runs")) {
            c.runs.push_back(run_of(run));
        }
        return c;
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(std::string("not a case's runs: ") + e.what());
    }
}

Result run_on_fuse(const Scenario& c, const FuseSettings& s) {
    write_file(s.dir + "/runs.json", runs_json(c));
    FuseCase on_bench{c.name,
                      c.instruments,
                      false,
                      {"--runs", s.dir + "/runs.json"},
                      static_cast<long>(c.runs.size()) * run_watchdog(s.execute) +
                          s.execute.start_up};
    return run_on_fuse(on_bench, s);
}

Result run_on_fuse(const FuseCase& c, const FuseSettings& s) {
    ProcessOptions bench;
    bench.argv = bench_command(c, s);
    bench.environment = s.bench_environment;
    bench.timeout = c.watchdog;
    ProcessResult ended = run_process(bench);
    std::string inside = read_file(s.dir + "/inside.json");
    if (ended.timed_out || inside.empty()) {
        return bench_failure(c, ended);
    }
    Result result = parse_result(inside);
    result.transport = scenario::Transport::fuse;
    for (std::size_t n = 0; n < 2; ++n) {
        result.transcripts[n] = read_file(s.dir + "/t" + std::to_string(n));
    }
    if (ended.status != 0) {
        result.problems.push_back("the bench ended with status " + std::to_string(ended.status) +
                                  "; it said " + sim::quote(ended.err));
    }
    return result;
}

void FuseTransport::act(const scenario::Action&) {
    throw std::runtime_error("the simulated bench cannot unplug or plug during a case");
}

NodeFacts FuseTransport::facts(int index, const std::string& when) {
    return stat_facts("/dev/usbtmc" + std::to_string(index), when);
}

} // namespace runner
