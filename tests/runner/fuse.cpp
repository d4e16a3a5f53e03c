#include "fuse.h"

#include "bytes.h"
#include "command_line.h"
#include "description.h"
#include "nodes.h"
#include "probe.h"
#include "process.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace runner {

namespace {

using scenario::Scenario;
using Json = nlohmann::ordered_json;

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The bench's options for the scenario's instruments: a description file each.
std::vector<std::string> instrument_options(const Scenario& c, const std::string& dir) {
    std::vector<std::string> args;
    for (std::size_t n = 0; n < sim::instrument_count; ++n) {
        std::string file = dir + "/instrument" + std::to_string(n) + ".yaml";
        write_file(file, sim::description_yaml(c.instruments[n]));
        args.insert(args.end(), {"--instrument" + std::to_string(n), file});
    }
    return args;
}

std::vector<std::string> bench_command(const Scenario& c, const FuseSettings& s) {
    std::string timeout = std::to_string(s.execute.timeout.count());
    std::vector<std::string> args = {s.bench,       "--timeout",     timeout,      "--transcript0",
                                     s.dir + "/t0", "--transcript1", s.dir + "/t1"};
    if (c.rootless) {
        // In a user namespace of the bench's own, as an ordinary user runs it.
        args.insert(args.begin(), {"unshare", "--map-root-user"});
    }
    std::vector<std::string> instruments = instrument_options(c, s.dir);
    args.insert(args.end(), instruments.begin(), instruments.end());
    args.insert(args.end(),
                {"--", s.runner, "execute", "--scenarios", s.scenarios, "--case", c.name,
                 "--timeout", timeout, "--start-up", std::to_string(s.execute.start_up.count())});
    const std::vector<std::string>& setwave = s.execute.setwave;
    for (std::size_t i = 0; i + 1 < setwave.size(); ++i) {
        args.push_back("--tool=" + setwave[i]);
    }
    args.push_back("--setwave=" + setwave.back());
    return args;
}

Result bench_failure(const Scenario& c, const ProcessResult& bench) {
    Result result;
    result.case_name = c.name;
    result.problems.push_back(bench.timed_out
                                  ? std::string("the watchdog ended the bench")
                                  : "the bench ended with status " + std::to_string(bench.status) +
                                        " and left no result; it said " + sim::quote(bench.err));
    return result;
}

// A directory of its own for a case's files, gone when the case is done.
class WorkDir {
  public:
    WorkDir() {
        const char* tmp = getenv("TMPDIR");
        path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/runner.XXXXXX";
        if (mkdtemp(path_.data()) == nullptr) {
            throw std::runtime_error("cannot make a directory at " + path_);
        }
    }
    ~WorkDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Inside the bench the instruments stay as the case set them up: they can be looked
// at, not unplugged by hand.
class FuseInstruments : public Instruments {
  public:
    void act(const scenario::Action&) override {
        throw std::runtime_error("the simulated bench cannot unplug or plug during a case");
    }
    NodeFacts facts(int index, const std::string& when) override {
        return stat_facts(sim::node_path(index), when);
    }
};

} // namespace

Result run_on_fuse(const Scenario& c, const FuseSettings& s) {
    ProcessOptions bench;
    bench.argv = bench_command(c, s);
    bench.environment = s.bench_environment;
    bench.timeout = static_cast<long>(c.runs.size()) * run_watchdog(s.execute) + s.execute.start_up;
    // The runs' result comes out on the bench's standard output, where the runs'
    // own output never goes: execute captures it.
    ProcessResult ended = run_process(bench);
    if (ended.timed_out || ended.out.empty()) {
        return bench_failure(c, ended);
    }
    Result result = parse_result(ended.out);
    result.transport = "fuse";
    for (std::size_t n = 0; n < sim::instrument_count; ++n) {
        result.transcripts[n] = read_file(s.dir + "/t" + std::to_string(n));
    }
    if (ended.status != 0) {
        result.problems.push_back("the bench ended with status " + std::to_string(ended.status) +
                                  "; it said " + sim::quote(ended.err));
    }
    return result;
}

int fuse_command(int argc, char** argv) {
    CommandLine line = read_command_line(argc, argv, "fuse",
                                         {{"bench", ""},
                                          {"setwave", ""},
                                          {"scenarios", ""},
                                          {"case", ""},
                                          {"result", ""},
                                          {"timeout", "100"},
                                          {"start-up", "20000"}});
    try {
        scenario::Scenarios scenarios = scenario::load_scenarios(line.values.at("scenarios"));
        WorkDir dir;
        FuseSettings settings;
        settings.bench = line.values.at("bench");
        settings.scenarios = line.values.at("scenarios");
        settings.runner = std::filesystem::read_symlink("/proc/self/exe").string();
        settings.execute = execute_settings(line);
        settings.dir = dir.path();
        Result result = run_on_fuse(find_case(scenarios, line.values.at("case")), settings);
        write_file(line.values.at("result"), result_json(result));
        return 0;
    } catch (const std::exception& e) {
        return report("fuse", e);
    }
}

int execute_command(int argc, char** argv) {
    CommandLine line = read_command_line(
        argc, argv, "execute",
        {{"scenarios", ""}, {"case", ""}, {"setwave", ""}, {"timeout", ""}, {"start-up", ""}});
    try {
        scenario::Scenarios scenarios = scenario::load_scenarios(line.values.at("scenarios"));
        FuseInstruments instruments;
        Result result = execute(find_case(scenarios, line.values.at("case")), instruments,
                                execute_settings(line));
        std::cout << result_json(result) << std::flush;
        return std::cout ? 0 : report("execute", std::runtime_error("cannot write the result"));
    } catch (const std::exception& e) {
        return report("execute", e);
    }
}

} // namespace runner
