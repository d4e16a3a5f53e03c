/*
 * Runs a case by starting the bench as a child process, with this runner's execute as the command
 * inside it, and turns what the child leaves into a Result. The scenario overload only fills in a
 * FuseCase and hands it on to the other, which builds the command line, waits for the bench and
 * parses the result from its standard output. The case's directory s.dir holds the descriptions
 * written for the bench and the transcripts read back once it has ended.
 */
#include "fuse.h"

#include "bytes.h"
#include "instrument_arguments.h"
#include "process.h"

#include <stdexcept>

namespace runner {

namespace {

// The bench's options for the case's instruments, a description written to `dir`
// for any that is no pyvisa-sim file.
std::vector<std::string> instrument_options(const FuseCase& c, const std::string& dir) {
    // The instrument's number is both the options' suffix and part of the file name, so a
    // description written for instrument 1 goes to DIR/instrument1.yaml and cannot overwrite that
    // of instrument 0.
    std::vector<std::string> args;
    for (std::size_t n = 0; n < sim::instrument_count; ++n) {
        std::string suffix = std::to_string(n);
        std::vector<std::string> instrument =
            instrument_arguments(c.instruments[n], suffix, dir + "/instrument" + suffix + ".yaml");
        args.insert(args.end(), instrument.begin(), instrument.end());
    }
    return args;
}

// The order matters: the bench's own options stand before "--", the command it runs after it. Both
// sides get the same timeout.
std::vector<std::string> bench_command(const FuseCase& c, const FuseSettings& s) {
    std::string timeout = std::to_string(s.execute.timeout.count());
    std::vector<std::string> args = {s.bench,       "--timeout",     timeout,      "--transcript0",
                                     s.dir + "/t0", "--transcript1", s.dir + "/t1"};
    if (s.transport == scenario::Transport::cuse) {
        args.insert(args.end(), {"--nodes", "cuse"});
    }
    if (c.rootless) {
        // In a user namespace of the bench's own, as an ordinary user runs it.
        args.insert(args.begin(), {"unshare", "--map-root-user"});
    }
    std::vector<std::string> instruments = instrument_options(c, s.dir);
    args.insert(args.end(), instruments.begin(), instruments.end());
    args.insert(args.end(), {"--", s.runner, "execute"});
    args.insert(args.end(), c.inside.begin(), c.inside.end());
    args.insert(args.end(),
                {"--timeout", timeout, "--start-up", std::to_string(s.execute.start_up.count())});
    const std::vector<std::string>& setwave = s.execute.setwave;
    // The last word is the setwave itself and the words before it are its tool: {"a", "-b",
    // "setwave"} becomes --tool=a --tool=-b --setwave=setwave. Joined by "=", a word that starts
    // with a dash stays its option's value.
    for (std::size_t i = 0; i + 1 < setwave.size(); ++i) {
        args.push_back("--tool=" + setwave[i]);
    }
    if (!setwave.empty()) {
        args.push_back("--setwave=" + setwave.back());
    }
    return args;
}

Result bench_failure(const FuseCase& c, const FuseSettings& s, const ProcessResult& bench) {
    Result result;
    result.case_name = c.name;
    result.transport = s.transport;
    result.problems.push_back(bench.timed_out
                                  ? std::string("the watchdog ended the bench")
                                  : "the bench ended with status " + std::to_string(bench.status) +
                                        " and left no result; it said " + sim::quote(bench.err));
    return result;
}

} // namespace

Result run_on_fuse(const scenario::Scenario& c, const FuseSettings& s) {
    // The bench gets the sum of its runs' watchdogs and one start-up more: two runs of 60 s each
    // and a start_up of 20 s make 140 s.
    FuseCase on_bench{c.name,
                      c.instruments,
                      false,
                      {"--scenarios", s.scenarios, "--case", c.name},
                      static_cast<long>(c.runs.size()) * run_watchdog(s.execute) +
                          s.execute.start_up};
    return run_on_fuse(on_bench, s);
}

Result run_on_fuse(const FuseCase& c, const FuseSettings& s) {
    ProcessOptions bench;
    bench.argv = bench_command(c, s);
    bench.environment = s.bench_environment;
    bench.timeout = c.watchdog;
    // The case's result comes out on the bench's standard output, where the runs'
    // own output never goes: execute captures it.
    ProcessResult ended = run_process(bench);
    // Without output there is nothing to parse, and after a timeout the output may be cut short,
    // so neither case reaches parse_result or the transcripts.
    if (ended.timed_out || ended.out.empty()) {
        return bench_failure(c, s, ended);
    }
    Result result = parse_result(ended.out);
    result.transport = s.transport;
    for (std::size_t n = 0; n < sim::instrument_count; ++n) {
        result.transcripts[n] = read_file(s.dir + "/t" + std::to_string(n));
    }
    // A bad status after a result was printed does not discard that result; it is added to the
    // problems.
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
    return stat_facts(sim::node_path(index), when);
}

} // namespace runner
