#include "commands.h"

#include "command_line.h"
#include "driver.h"
#include "fuse.h"
#include "killed_bench.h"
#include "probe.h"
#include "process.h"
#include "rig_results.h"
#include "run.h"
#include "scenario.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <stdexcept>

// POSIX leaves it to the program to declare this. run_here passes it on, so the command gets the
// runner's own environment.
extern char** environ;

namespace runner {

namespace {

namespace fs = std::filesystem;

// A directory of its own for a case's files, gone when the case is done.
class WorkDir {
  public:
    WorkDir() {
        const char* tmp = getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp needs the six X's at the end and replaces them
        // in place, so path_ holds the real name only after the call.
        path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/runner.XXXXXX";
        if (mkdtemp(path_.data()) == nullptr) {
            throw std::runtime_error("cannot make a directory at " + path_);
        }
    }
    ~WorkDir() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor, which would end the process while another exception is under way.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would remove the directory while the first object still uses it.
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// One case the rig's guest runs, of either suite, in an empty directory of its own.
struct RigCase {
    std::string name;
    const char* user; // who runs it
    bool without_rule;
    std::function<Result(const fs::path& work)> run;
};

// Every case the transport runs of both files, each name once.
std::vector<RigCase> rig_cases(const CommandLine& line, scenario::Transport transport,
                               const std::function<RigCase(const scenario::Scenario&)>& scenario,
                               const std::function<RigCase(const probes::Probe&)>& probe) {
    std::vector<RigCase> cases;
    for (const scenario::Scenario& c :
         scenario::cases_for(scenario::load_scenarios(line.values.at("scenarios")), transport)) {
        cases.push_back(scenario(c));
    }
    for (const probes::Probe& p :
         probes::cases_for(probes::load_probes(line.values.at("probes")), transport)) {
        cases.push_back(probe(p));
    }
    std::set<std::string> names;
    for (const RigCase& c : cases) {
        if (!names.insert(c.name).second) {
            throw std::runtime_error("a scenario and a probe are both named " + c.name);
        }
    }
    return cases;
}

// `--case` with this value, its default: every case the transport runs.
const std::string every_case = "*";

// Runs each case (or the one --case names) for the rule as `without_rule` says, one
// result RESULTS/NAME.json each.
void run_rig_cases(const std::string& command, const CommandLine& line,
                   const std::vector<RigCase>& all, bool without_rule) {
    const std::string& only = line.values.at("case");
    fs::path results = line.values.at("results");
    fs::create_directories(results);
    for (const RigCase& c : all) {
        if ((only != every_case && c.name != only) || c.without_rule != without_rule) {
            continue;
        }
        fs::path work = fs::temp_directory_path() / (command + "." + c.name);
        fs::remove_all(work);
        fs::create_directories(work);
        auto started = std::chrono::steady_clock::now();
        Result result = c.run(work);
        write_file((results / (c.name + ".json")).string(), result_json(result));
        fs::remove_all(work);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        std::cerr << "setwave-runner " << command << ": " << c.name << " as " << c.user << " in "
                  << took.count() << " s\n";
    }
}

// Which nodes --nodes asks the bench for, as the transport of its results.
scenario::Transport bench_nodes(const CommandLine& line) {
    const std::string& nodes = line.values.at("nodes");
    if (nodes != "files" && nodes != "cuse") {
        throw std::runtime_error("--nodes: files or cuse, not " + nodes);
    }
    return nodes == "cuse" ? scenario::Transport::cuse : scenario::Transport::fuse;
}

// Runs a command with the runner's own standard streams; its exit status, or 128+N
// for signal N.
int run_here(const std::vector<std::string>& command) {
    // The words point into the strings of command, which must stay unchanged until the spawn. The
    // cast is there because posix_spawnp takes char* but does not write to the text. command must
    // not be empty, since words[0] names the program; plugged_command checks that first.
    std::vector<char*> words;
    for (const std::string& word : command) {
        words.push_back(const_cast<char*>(word.c_str()));
    }
    words.push_back(nullptr);
    pid_t pid = -1;
    // With no file actions and no attributes the child inherits the standard streams as they are.
    // posix_spawnp returns an error number rather than setting errno, hence the comparison with 0.
    if (posix_spawnp(&pid, words[0], nullptr, nullptr, words.data(), environ) != 0) {
        throw std::runtime_error("cannot run " + command[0]);
    }
    int status = 0;
    // A signal to the runner can interrupt the wait, and without the retry status would be read
    // before the child had ended.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A command killed by signal 9 gives 137, as a shell would report it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int fuse_command(int argc, char** argv) {
    CommandLine line = read_command_line(argc, argv, "fuse",
                                         {{"bench", required},
                                          {"setwave", ""},
                                          {"scenarios", ""},
                                          {"probes", ""},
                                          {"case", required},
                                          {"result", required},
                                          {"nodes", "files"},
                                          {"timeout", "100"},
                                          {"start-up", "20000"}});
    try {
        std::string file_option = one_of(line, {"scenarios", "probes"});
        const std::string& file = line.values.at(file_option);
        const std::string& name = line.values.at("case");
        if (file_option == "scenarios" && line.values.at("setwave").empty()) {
            throw std::runtime_error("--scenarios: a scenario runs --setwave");
        }
        WorkDir dir;
        FuseSettings settings;
        settings.bench = line.values.at("bench");
        settings.transport = bench_nodes(line);
        settings.runner = fs::read_symlink("/proc/self/exe").string();
        settings.scenarios = file;
        settings.execute = execute_settings(line);
        settings.dir = dir.path();
        Result result =
            file_option == "scenarios"
                ? run_on_fuse(find_case(scenario::load_scenarios(file), name), settings)
                : probes::run_on_fuse(probes::find_probe(probes::load_probes(file), name), file,
                                      settings);
        write_file(line.values.at("result"), result_json(result));
        return 0;
    } catch (const std::exception& e) {
        return report("fuse", e);
    }
}

int execute_command(int argc, char** argv) {
    CommandLine line = read_command_line(argc, argv, "execute",
                                         {{"scenarios", ""},
                                          {"probes", ""},
                                          {"case", required},
                                          {"setwave", ""},
                                          {"timeout", required},
                                          {"start-up", required}});
    try {
        // Both branches use this one transport, and the case runs in this process, unlike in
        // fuse_command, which passes on the runner's own path.
        FuseTransport transport;
        const std::string& name = line.values.at("case");
        Result result;
        if (one_of(line, {"scenarios", "probes"}) == "scenarios") {
            scenario::Scenarios scenarios = scenario::load_scenarios(line.values.at("scenarios"));
            result = execute(find_case(scenarios, name), transport, execute_settings(line));
        } else {
            probes::Probes all = probes::load_probes(line.values.at("probes"));
            result =
                probes::run_probe(probes::find_probe(all, name), transport, execute_settings(line));
        }
        // stdout carries the JSON, so other output there would spoil it for a reader. The flush
        // makes a failed write show in the stream's state, which the next line turns into status
        // 1.
        std::cout << result_json(result) << std::flush;
        return std::cout ? 0 : report("execute", std::runtime_error("cannot write the result"));
    } catch (const std::exception& e) {
        return report("execute", e);
    }
}

int driver_command(int argc, char** argv) {
    CommandLine line = read_command_line(argc, argv, "driver",
                                         {{"gadget", required},
                                          {"setwave", required},
                                          {"scenarios", required},
                                          {"probes", required},
                                          {"results", required},
                                          {"case", every_case},
                                          {"rule", "present"},
                                          {"timeout", "5000"},
                                          {"start-up", "20000"}});
    try {
        ExecuteSettings settings = execute_settings(line);
        const std::string gadget = line.values.at("gadget");
        std::vector<RigCase> all = rig_cases(
            line, scenario::Transport::driver,
            [&](const scenario::Scenario& c) {
                return RigCase{c.name, driver_user(c.user), false, [=](const fs::path& work) {
                                   return run_on_driver(c, {gadget, work}, settings);
                               }};
            },
            [&](const probes::Probe& p) {
                return RigCase{p.name, "operator", p.without_rule, [=](const fs::path& work) {
                                   return probes::run_on_driver(p, {gadget, work}, settings);
                               }};
            });
        // The cases for the package's rule in place, or for it masked.
        const std::string& rule = line.values.at("rule");
        if (rule != "present" && rule != "absent") {
            throw std::runtime_error("--rule: present or absent, not " + rule);
        }
        run_rig_cases("driver", line, all, rule == "absent");
        return 0;
    } catch (const std::exception& e) {
        return report("driver", e);
    }
}

int cuse_command(int argc, char** argv) {
    CommandLine line = read_command_line(argc, argv, "cuse",
                                         {{"bench", required},
                                          {"setwave", required},
                                          {"scenarios", required},
                                          {"probes", required},
                                          {"results", required},
                                          {"case", every_case},
                                          {"timeout", std::to_string(cuse_timeout.count())},
                                          {"start-up", "20000"}});
    try {
        FuseSettings bench;
        bench.bench = line.values.at("bench");
        bench.transport = scenario::Transport::cuse;
        bench.runner = fs::read_symlink("/proc/self/exe").string();
        bench.scenarios = line.values.at("scenarios");
        bench.execute = execute_settings(line);
        const std::string probes_file = line.values.at("probes");
        auto in = [bench](const fs::path& work) {
            FuseSettings settings = bench;
            settings.dir = work.string();
            return settings;
        };
        std::vector<RigCase> all = rig_cases(
            line, scenario::Transport::cuse,
            [&](const scenario::Scenario& c) {
                return RigCase{c.name, "root", false,
                               [=](const fs::path& work) { return run_on_fuse(c, in(work)); }};
            },
            [&](const probes::Probe& p) {
                return RigCase{p.name, "root", false, [=](const fs::path& work) {
                                   return probes::run_on_fuse(p, probes_file, in(work));
                               }};
            });
        run_rig_cases("cuse", line, all, false);
        return 0;
    } catch (const std::exception& e) {
        return report("cuse", e);
    }
}

int kill_bench_command(int argc, char** argv) {
    CommandLine line =
        read_command_line(argc, argv, "kill-bench", {{"bench", required}, {"result", required}});
    try {
        WorkDir dir;
        KilledBench killed = kill_bench(line.values.at("bench"),
                                        fs::read_symlink("/proc/self/exe").string(), dir.path());
        write_file(line.values.at("result"), killed_bench_json(killed));
        return 0;
    } catch (const std::exception& e) {
        return report("kill-bench", e);
    }
}

int hold_node_command(int argc, char** argv) {
    CommandLine line = read_command_line(argc, argv, "hold-node", {{"dir", required}});
    try {
        hold_node(line.values.at("dir"));
    } catch (const std::exception& e) {
        return report("hold-node", e);
    }
}

int plugged_command(int argc, char** argv) {
    // Splits the arguments at the first "--". For plugged --gadget g --work w -- ls -l, argc is 8
    // and options stops at 5: the first five words are parsed here and the command is words 6 and
    // 7. Without a "--", options equals argc.
    int options = 0;
    while (options < argc && std::string(argv[options]) != "--") {
        ++options;
    }
    CommandLine line = read_command_line(
        options, argv, "plugged", {{"gadget", required}, {"work", required}, {"transcripts", "-"}});
    // The min keeps the start within argv when there is no "--": options + 1 would be argc + 1,
    // but argc is used and command is empty.
    std::vector<std::string> command(argv + std::min(options + 1, argc), argv + argc);
    try {
        if (command.empty()) {
            throw std::runtime_error("no command after --");
        }
        const std::array<sim::InstrumentConfig, sim::instrument_count> stock =
            sim::stock_instruments();
        const std::string& transcripts = line.values.at("transcripts");
        // A lone "-" stands for no transcripts. The flag made from it also decides below whether
        // the files are written.
        DriverSettings settings{line.values.at("gadget"), line.values.at("work"),
                                transcripts != "-"};
        fs::create_directories(settings.work);
        Result result;
        int status = 0;
        {
            // The instruments are there for the lifetime of transport, so the command runs inside
            // this block. finish fills in the transcripts and problems read below, and the block's
            // end takes the transport down before they are used.
            DriverTransport transport(stock, settings);
            status = run_here(command);
            transport.finish(result);
        }
        for (std::size_t index = 0; settings.transcripts && index < sim::instrument_count;
             ++index) {
            write_file(fs::path(transcripts) / ("t" + std::to_string(index)),
                       result.transcripts[index]);
        }
        for (const std::string& problem : result.problems) {
            std::cerr << "setwave-runner plugged: " << problem << "\n";
        }
        // The command's own status is passed on only when there were no problems, so 1 can come
        // from either.
        return result.problems.empty() ? status : 1;
    } catch (const std::exception& e) {
        return report("plugged", e);
    }
}

} // namespace runner
