// The runs of a scenario without a transport: a stand-in for the instruments, and
// shell scripts in setwave's place, show how the runner gives standard input, acts
// at a prompt and between runs, and notes the nodes' facts.
#include "execute.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using scenario::Action;
using scenario::Scenario;

// A transport whose instruments are only plugged in or out, and that remembers what
// was done.
class StandIn : public runner::Transport {
  public:
    // The instrument number indexes plugged directly, so it has to be 0 or 1. Any kind but plug
    // leaves the instrument out.
    void act(const Action& action) override {
        plugged[static_cast<std::size_t>(action.instrument)] = action.kind == Action::Kind::plug;
        done.push_back(action);
    }
    // Fills in only the moment and whether the node is there, which is all that moments() reads.
    runner::NodeFacts facts(int index, const std::string& when) override {
        runner::NodeFacts facts;
        facts.when = when;
        facts.exists = plugged[static_cast<std::size_t>(index)];
        return facts;
    }
    std::array<bool, 2> plugged{true, true};
    std::vector<Action> done;
};

// The script becomes the last of setwave's words, so a run of {"setwave"} runs sh -c SCRIPT. The
// timeout has no default in ExecuteSettings and has to be set here.
runner::ExecuteSettings settings_for(const std::string& script) {
    runner::ExecuteSettings settings;
    settings.setwave = {"sh", "-c", script};
    settings.timeout = std::chrono::milliseconds(100);
    return settings;
}

scenario::Run run_of(std::vector<std::string> argv) {
    scenario::Run run;
    run.argv = std::move(argv);
    return run;
}

// The moments at which node n was looked at, in order; a look "after run 1" that found no node
// reads "after run 1 (gone)".
std::vector<std::string> moments(const runner::Result& result, std::size_t n) {
    std::vector<std::string> out;
    for (const runner::NodeFacts& facts : result.nodes[n]) {
        out.push_back(facts.when + (facts.exists ? "" : " (gone)"));
    }
    return out;
}

// The case asks for a file as input, but the action at the prompt needs a pipe: with a file, test
// -p would fail and the word would not be echoed.
TEST(Execute, ActsAtThePromptAndBetweenRuns) {
    Scenario c;
    c.name = "acts";
    c.stdin_kind = scenario::Stdin::file;
    c.input = "word\n";
    scenario::Run first = run_of({"setwave"});
    first.at_prompt = Action{Action::Kind::unplug, 1};
    first.then = {{Action::Kind::plug, 1}};
    c.runs = {first, run_of({"cat"})};
    StandIn instruments;
    runner::Result result = runner::execute(
        c, instruments, settings_for("echo asked; test -p /dev/stdin && read w && echo $w"));
    ASSERT_EQ(result.runs.size(), 2u);
    EXPECT_EQ(result.runs[0].out, "asked\nword\n") << "with an action at the prompt, a pipe";
    EXPECT_EQ(result.runs[0].status, 0);
    EXPECT_EQ(instruments.done.size(), 2u);
    // Node 1 is looked at once before the runs, then after each action and each run, so two runs
    // and two actions give five moments.
    EXPECT_EQ(moments(result, 1), (std::vector<std::string>{
                                      "before runs", "after unplug usbtmc1 (gone)",
                                      "after run 1 (gone)", "after plug usbtmc1", "after run 2"}));
    EXPECT_TRUE(result.problems.empty());
}

// A read from a terminal returns at most one line, so head takes "one two" and leaves "three" for
// cat, the next run on the same terminal.
TEST(Execute, TypesIntoATerminalWhoseReadersTakeALineEach) {
    Scenario c;
    c.name = "typed";
    c.stdin_kind = scenario::Stdin::terminal;
    c.input = "one two\nthree\n";
    c.runs = {run_of({"setwave"}), run_of({"cat"})};
    StandIn instruments;
    runner::Result result =
        runner::execute(c, instruments, settings_for("test -t 0 && echo asked && head -n 1"));
    ASSERT_EQ(result.runs.size(), 2u);
    EXPECT_EQ(result.runs[0].out, "asked\none two\n");
    EXPECT_EQ(result.runs[1].out, "three\n") << "cat ends at the typed end of file";
    EXPECT_EQ(result.runs[1].status, 0);
}

// The script exits without reading its input, so there is no prompt: the action is not taken and a
// problem says so, while the run's status 3 is still kept.
TEST(Execute, SaysWhatItCouldNotDo) {
    Scenario c;
    c.name = "silent";
    c.stdout_closed = true;
    scenario::Run quiet = run_of({"setwave"});
    quiet.at_prompt = Action{Action::Kind::unplug, 0};
    c.runs = {quiet};
    StandIn instruments;
    runner::Result result = runner::execute(c, instruments, settings_for("exit 3"));
    ASSERT_EQ(result.runs.size(), 1u);
    EXPECT_EQ(result.runs[0].status, 3);
    EXPECT_EQ(result.problems, std::vector<std::string>{"run 1 showed no prompt to act at"});
    EXPECT_TRUE(instruments.done.empty());
}

} // namespace
