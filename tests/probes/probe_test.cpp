// The probes' loader, on small files: what each key gives, and the message for each
// mistake, by line and key.
#include "probe.h"
#include "yaml_checked.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <poll.h>

#include <functional>
#include <string>

namespace {

using probes::Outcome;
using probes::Probe;
using probes::Probes;
using probes::Step;
using scenario::Transport;

// The anchors let a probe's lines refer to a text by alias, as `*gen` does below. These are the
// file's first four lines; adding one would move each line number expected of a text made by
// one_probe.
const std::string texts = "texts:\n"
                          "  generator_model: &gen AKIP-3409-4\n"
                          "  oscilloscope_model: &osc AKIP-4131/1\n"
                          "  waveform_command: &set \"C1:BSWV WVTP,\"\n";

// The stock models and one probe made of `lines` (indented as a probe's keys) after
// its name and what it shows. The probe's keys start on line 8.
std::string one_probe(const std::string& lines) {
    return texts + "cases:\n  - name: c\n    shows: it\n" + lines;
}

// The steps start on line 9.
const std::string steps = "    steps:\n";
const std::string one_open = "    steps: [{open: usbtmc0}]\n";

// The name given here opens each message, as in "p.yaml:9: ...".
Probes parsed(const std::string& text) {
    return probes::parse_probes(text, "p.yaml");
}

// Returns a reference into `p`, which has to outlive its use. With no probe at all, at() throws
// rather than reading past the end.
const Probe& only_probe(const Probes& p) {
    EXPECT_EQ(p.cases.size(), 1u);
    return p.cases.at(0);
}

// An outcome with its other fields at their defaults, so comparing against it also checks that no
// error, bytes, timeout or other value was set.
Outcome returning(long long returns) {
    Outcome o;
    o.returns = returns;
    return o;
}

// An ASSERT inside `check` leaves only that function, which is enough, as the test does nothing
// after calling it.
struct Good {
    const char* name;
    std::string text;
    std::function<void(const Probes&)> check;
};

const Good good[] = {
    {"steps_with_their_defaults",
     one_probe(steps + "      - {open: usbtmc1, flags: [nonblock]}\n"
                       "      - {write: ab}\n"
                       "      - {read: 8, gives: xy}\n"
                       "      - {read: 0, errno: ETIMEDOUT, took: timeout,\n"
                       "         on-bench: {difference: empty_read, returns: 0}}\n"
                       "      - {poll: 5, events: [out], gives: out}\n"
                       "      - {lseek: 3}\n"
                       "      - {pause: 10}\n"
                       "      - {fstat: usbtmc1, gives: \"character-device root:plugdev 0660\"}\n"
                       "      - {close: usbtmc1}\n"),
     [](const Probes& p) {
         const Probe& c = only_probe(p);
         // With no key that narrows it, a probe runs on all three transports.
         EXPECT_EQ(c.transports,
                   (std::set<Transport>{Transport::fuse, Transport::cuse, Transport::driver}));
         const std::vector<Step>& s = c.steps;
         ASSERT_EQ(s.size(), 9u);
         EXPECT_EQ(s[0].instrument, 1);
         // The step lists only nonblock; reading and writing are added by the loader.
         EXPECT_EQ(s[0].flags, O_RDWR | O_NONBLOCK);
         // One descriptor is open, so the calls that name none take it, and the process defaults
         // to a. The pause is no call and has neither.
         for (const Step& step : s) {
             EXPECT_EQ(step.descriptor, step.is_call() ? "usbtmc1" : "");
             EXPECT_EQ(step.process, step.is_call() ? "a" : "");
         }
         // No `returns` is given: a write is expected to return the length of its bytes, 2 for
         // "ab".
         EXPECT_EQ(s[1].expected, returning(2));
         // Here the return value follows from what the read gives, "xy", and not from the 8 bytes
         // it asks for.
         Outcome read = returning(2);
         read.bytes = "xy";
         EXPECT_EQ(s[2].count, 8u);
         EXPECT_EQ(s[2].expected, read);
         // An errno alone makes the expected return -1; the timeout has to be asked for with
         // `took`.
         Outcome timed_out = returning(-1);
         timed_out.error = "ETIMEDOUT";
         timed_out.took = Outcome::Took::timeout;
         EXPECT_EQ(s[3].expected, timed_out);
         ASSERT_EQ(s[3].on_bench.size(), 1u);
         // The bench's outcome starts afresh: neither ETIMEDOUT nor the timeout of the driver's
         // outcome carries over to it.
         EXPECT_EQ(s[3].on_bench[0].outcome, returning(0));
         EXPECT_EQ(s[3].on_bench[0].differences, std::vector<std::string>{"empty_read"});
         EXPECT_EQ(s[4].events, POLLOUT);
         EXPECT_EQ(s[4].poll_timeout, std::chrono::milliseconds(5));
         // A poll that gives events returns 1, the number of descriptors ready, while its own
         // argument is the timeout in milliseconds.
         Outcome polled = returning(1);
         polled.events = "out";
         EXPECT_EQ(s[4].expected, polled);
         EXPECT_EQ(s[5].offset, 3);
         // An lseek is expected to return the offset it asks for.
         EXPECT_EQ(s[5].expected.returns, 3);
         EXPECT_EQ(s[6].call, Step::Call::pause);
         EXPECT_EQ(s[6].pause, std::chrono::milliseconds(10));
         Outcome stat = returning(0);
         stat.stat = "character-device root:plugdev 0660";
         EXPECT_EQ(s[7].expected, stat);
     }},
    {"two_processes_and_named_descriptors",
     one_probe(steps + "      - {open: usbtmc0}\n"
                       "      - {open: usbtmc0, as: second}\n"
                       "      - {read: 1, fd: second, background: true, errno: EIO}\n"
                       "      - {open: usbtmc0, by: b}\n"
                       "      - {open: usbtmc0, as: gone, errno: ENOENT}\n"
                       "      - {write: x, by: b}\n"),
     [](const Probes& p) {
         // Descriptor names belong to a process. Process b may open usbtmc0 although a has it
         // open, and its write needs no `fd` since b has just that one, while a has to say which
         // of its descriptors it means.
         const std::vector<Step>& s = only_probe(p).steps;
         EXPECT_EQ(s[2].descriptor, "second");
         EXPECT_TRUE(s[2].background);
         EXPECT_EQ(s[5].process, "b");
         EXPECT_EQ(s[5].descriptor, "usbtmc0");
     }},
    {"timers_with_and_without_restart",
     one_probe(steps + "      - {timer: 300}\n"
                       "      - {timer: 20, restart: true, by: b}\n"),
     [](const Probes& p) {
         // A timer needs no open descriptor and, unlike a pause, belongs to a process and has an
         // outcome. Without `restart` its handler does not restart calls.
         const std::vector<Step>& s = only_probe(p).steps;
         EXPECT_EQ(s[0].call, Step::Call::timer);
         EXPECT_EQ(s[0].interval, std::chrono::milliseconds(300));
         EXPECT_FALSE(s[0].restart);
         EXPECT_EQ(s[0].descriptor, "");
         EXPECT_EQ(s[0].expected, returning(0));
         // Called without its namespace: argument-dependent lookup finds it through Step, which is
         // in probes.
         EXPECT_EQ(step_text(s[0]), "timer 300 without SA_RESTART by a");
         EXPECT_EQ(s[1].interval, std::chrono::milliseconds(20));
         EXPECT_TRUE(s[1].restart);
         EXPECT_EQ(step_text(s[1]), "timer 20 with SA_RESTART by b");
     }},
    {"a_probe_that_unplugs_runs_on_the_driver_alone",
     one_probe(steps + "      - {open: usbtmc0}\n      - {unplug: usbtmc0}\n"),
     [](const Probes& p) {
         // The unplug step alone narrows the transports; the probe has no key that says so.
         EXPECT_EQ(only_probe(p).transports, std::set<Transport>{Transport::driver});
     }},
    {"without_the_rule_on_the_driver_alone", one_probe("    udev-rule: absent\n" + one_open),
     [](const Probes& p) {
         const Probe& c = only_probe(p);
         EXPECT_TRUE(c.without_rule);
         EXPECT_EQ(c.transports, std::set<Transport>{Transport::driver});
     }},
    {"rootless_bench_with_its_listed_messages",
     one_probe("    bench: rootless\n" + one_open +
               "    received0: [a]\n    on-bench: {difference: [x, y], received0: [b, c]}\n"),
     [](const Probes& p) {
         const Probe& c = only_probe(p);
         EXPECT_TRUE(c.rootless);
         EXPECT_EQ(c.transports, std::set<Transport>{Transport::fuse});
         EXPECT_EQ(c.received[0], std::vector<std::string>{"a"});
         ASSERT_EQ(c.on_bench.size(), 1u);
         // `difference` takes one name or a list of names; both end up as a list.
         EXPECT_EQ(c.on_bench[0].differences, (std::vector<std::string>{"x", "y"}));
         EXPECT_EQ(c.on_bench[0].received[0], (std::vector<std::string>{"b", "c"}));
         // What the entry leaves out stays unset, which is not the same as an empty list or a
         // count of 0: an unset field leaves the driver's expectation in place.
         EXPECT_FALSE(c.on_bench[0].received[1]);
         EXPECT_FALSE(c.on_bench[0].read_timeouts[0]);
     }},
    {"listed_messages_for_each_set_of_differences",
     one_probe(one_open + "    received0: [a]\n    on-bench:\n      - {difference: x, received0: "
                          "[b]}\n      - {difference: y, read-timeouts1: 2}\n"),
     [](const Probes& p) {
         const Probe& c = only_probe(p);
         // A list of maps gives one entry for each, in the file's order; a single map, as in the
         // row above, gives one entry.
         ASSERT_EQ(c.on_bench.size(), 2u);
         EXPECT_EQ(c.on_bench[0].differences, std::vector<std::string>{"x"});
         EXPECT_EQ(c.on_bench[0].received[0], std::vector<std::string>{"b"});
         EXPECT_EQ(c.on_bench[1].differences, std::vector<std::string>{"y"});
         EXPECT_FALSE(c.on_bench[1].received[0]);
         EXPECT_EQ(c.on_bench[1].read_timeouts[1], 2u);
     }},
    {"ioctls_with_their_values_a_dup_and_fcntl",
     one_probe(steps + "      - {open: usbtmc0}\n"
                       "      - {ioctl: USBTMC_IOCTL_SET_TIMEOUT, value: 4294967295}\n"
                       "      - {ioctl: USBTMC_IOCTL_EOM_ENABLE, value: 0}\n"
                       "      - {ioctl: USBTMC_IOCTL_GET_TIMEOUT, gives: 5000}\n"
                       "      - {ioctl: USBTMC_IOCTL_CONFIG_TERMCHAR, value: \"\\n\\x01\"}\n"
                       "      - {ioctl: USBTMC_IOCTL_CTRL_REQUEST, value: !!binary oQcAAAAAGAA=,\n"
                       "         gives: ab}\n"
                       "      - {ioctl: unknown, errno: EBADRQC}\n"
                       "      - {dup: usbtmc0, as: copy}\n"
                       "      - {fcntl: [async, nonblock], fd: copy}\n"),
     [](const Probes& p) {
         const std::vector<Step>& s = only_probe(p).steps;
         ASSERT_EQ(s.size(), 9u);
         EXPECT_EQ(s[1].ioctl->number, USBTMC_IOCTL_SET_TIMEOUT);
         // The greatest value 32 unsigned bits can hold, so it must not pass through a signed
         // 32-bit type on the way.
         EXPECT_EQ(s[1].value, 4294967295u);
         EXPECT_EQ(s[1].expected, returning(0));
         EXPECT_EQ(s[2].value, 0u);
         // What this ioctl gives is a number, so it goes into `value` and not into `bytes`, and
         // the call still returns 0.
         Outcome timeout = returning(0);
         timeout.value = 5000;
         EXPECT_EQ(s[3].expected, timeout);
         // An ioctl that takes a struct has its value held as raw bytes, two of them here, and not
         // as a number.
         EXPECT_EQ(s[4].bytes, "\n\x01");
         // The length is given because the bytes contain NULs: without it the string would end
         // after the second byte.
         EXPECT_EQ(s[5].bytes, std::string("\xa1\x07\0\0\0\0\x18\0", 8));
         // A control request returns the number of bytes it gives, 2 here, unlike the ioctl above
         // that gives a number and returns 0.
         Outcome request = returning(2);
         request.bytes = "ab";
         EXPECT_EQ(s[5].expected, request);
         // This one takes no argument, so the step is accepted without a value.
         EXPECT_EQ(s[6].ioctl->argument, probes::IoctlArgument::none);
         // `descriptor` is the one copied and `duplicate` the new name, which later steps can use
         // as their `fd`, as the fcntl does.
         EXPECT_EQ(s[7].descriptor, "usbtmc0");
         EXPECT_EQ(s[7].duplicate, "copy");
         EXPECT_EQ(s[8].descriptor, "copy");
         // Only the listed flags: nothing is added as O_RDWR is for an open.
         EXPECT_EQ(s[8].flags, O_ASYNC | O_NONBLOCK);
     }},
    {"stock_instruments_and_their_identity_in_a_step",
     one_probe(steps + "      - {open: usbtmc0}\n"
                       "      - {read: 64, gives: {stock-identity: *gen}}\n"),
     [](const Probes& p) {
         const Probe& c = only_probe(p);
         // The probe describes neither instrument, so usbtmc0 is the stock generator and usbtmc1
         // the stock oscilloscope.
         EXPECT_EQ(c.instruments[0].identity, sim::default_identity(sim::generator_model));
         EXPECT_EQ(c.instruments[1].identity, sim::default_identity(sim::oscilloscope_model));
         // The alias brings in the model from the texts at the top, and the step expects the
         // identity that usbtmc0 has by default.
         EXPECT_EQ(c.steps[1].expected.bytes, c.instruments[0].identity);
     }},
};

void PrintTo(const Good& row, std::ostream* os) {
    *os << row.name;
}

class ParsesGood : public ::testing::TestWithParam<Good> {};

// The parsed probes are a temporary that lives until the check returns, so a check may hold
// references into them but must not keep them longer.
TEST_P(ParsesGood, GivesWhatItSays) {
    GetParam().check(parsed(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Probes, ParsesGood, ::testing::ValuesIn(good),
                         [](const auto& info) { return std::string(info.param.name); });

struct Bad {
    const char* name;
    std::string text;
    // The whole text of the error, with file, line and key, so a change of wording or of the known
    // keys has to be made here too.
    std::string message;
};

const Bad bad[] = {
    {"unknown_top_key", "errors: {}\n", "p.yaml:1: errors: unknown key (known: texts, cases)"},
    {"unknown_probe_key", one_probe("    runs: []\n"),
     "p.yaml:8: runs: unknown key (known: name, shows, opt-out, usbtmc0, usbtmc1, bench, "
     "udev-rule, steps, received0, received1, read-timeouts0, read-timeouts1, on-bench)"},
    {"probe_without_steps", one_probe("    steps: []\n"), "p.yaml:6: steps: probe c makes no call"},
    {"probe_name_twice", one_probe(one_open + "  - name: c\n    shows: x\n" + one_open),
     "p.yaml:9: name: case c is given twice"},
    {"unknown_step_key", one_probe(steps + "      - {open: usbtmc0, colour: blue}\n"),
     "p.yaml:9: colour: unknown key (known: open, write, read, close, fstat, stat, lseek, poll, "
     "timer, ioctl, dup, fcntl, pause, unplug, plug, by, fd, as, flags, events, restart, value, "
     "background, returns, errno, gives, took, on-bench)"},
    {"step_of_two_calls", one_probe(steps + "      - {open: usbtmc0, read: 1}\n"),
     "p.yaml:9: a step makes one call, not read as well"},
    {"step_of_no_call", one_probe(steps + "      - {errno: EIO}\n"),
     "p.yaml:9: a step makes a call: open, write, read, close, fstat, stat, lseek, poll, "
     "timer, ioctl, dup, fcntl, pause, unplug or plug"},
    {"restart_of_no_timer", one_probe(steps + "      - {open: usbtmc0, restart: true}\n"),
     "p.yaml:9: restart: only a timer's handler restarts calls"},
    {"timer_of_no_interval", one_probe(steps + "      - {timer: 0}\n"),
     "p.yaml:9: timer must be a whole number from 1 to 60000, not '0'"},
    {"call_on_no_open_descriptor", one_probe(steps + "      - {read: 1}\n"),
     "p.yaml:9: fd: say which descriptor, of 0 open here"},
    {"close_of_an_unknown_descriptor",
     one_probe(steps + "      - {open: usbtmc0}\n      - {close: usbtmc1}\n"),
     "p.yaml:10: no descriptor usbtmc1 is open here"},
    {"call_among_two_descriptors",
     one_probe(steps + "      - {open: usbtmc0}\n      - {open: usbtmc1}\n"
                       "      - {write: x}\n"),
     "p.yaml:11: fd: say which descriptor, of 2 open here"},
    {"descriptor_opened_twice",
     one_probe(steps + "      - {open: usbtmc0}\n      - {open: usbtmc0}\n"),
     "p.yaml:10: open: usbtmc0 is open already; name it with as"},
    {"ioctl_of_no_such_name",
     one_probe(steps + "      - {open: usbtmc0}\n"
                       "      - {ioctl: USBTMC_IOCTL_FROB}\n"),
     "p.yaml:10: ioctl: no ioctl is named USBTMC_IOCTL_FROB"},
    {"ioctl_without_its_value",
     one_probe(steps + "      - {open: usbtmc0}\n"
                       "      - {ioctl: USBTMC_IOCTL_SET_TIMEOUT}\n"),
     "p.yaml:10: value: USBTMC_IOCTL_SET_TIMEOUT passes a value in"},
    {"ioctl_with_a_value_it_does_not_pass",
     one_probe(steps + "      - {open: usbtmc0}\n"
                       "      - {ioctl: USBTMC_IOCTL_GET_TIMEOUT, value: 1}\n"),
     "p.yaml:10: value: USBTMC_IOCTL_GET_TIMEOUT passes no value in"},
    {"ioctl_byte_out_of_range",
     one_probe(steps + "      - {open: usbtmc0}\n"
                       "      - {ioctl: USBTMC_IOCTL_EOM_ENABLE, value: 256}\n"),
     "p.yaml:10: value must be a whole number from 0 to 255, not '256'"},
    {"ioctl_struct_of_the_wrong_size",
     one_probe(steps + "      - {open: usbtmc0}\n"
                       "      - {ioctl: USBTMC_IOCTL_CONFIG_TERMCHAR, value: abc}\n"),
     "p.yaml:10: value: USBTMC_IOCTL_CONFIG_TERMCHAR takes 2 bytes, not 3"},
    {"ioctl_that_gives_nothing",
     one_probe(steps + "      - {open: usbtmc0}\n"
                       "      - {ioctl: USBTMC_IOCTL_CLEAR, gives: 1}\n"),
     "p.yaml:10: gives: USBTMC_IOCTL_CLEAR gives nothing"},
    {"value_of_a_call_other_than_ioctl",
     one_probe(steps + "      - {open: usbtmc0}\n      - {read: 1, value: 2}\n"),
     "p.yaml:10: value: only an ioctl passes a value"},
    {"dup_without_a_name", one_probe(steps + "      - {open: usbtmc0}\n      - {dup: usbtmc0}\n"),
     "p.yaml:10: dup: name the new descriptor with as"},
    {"failure_that_returns", one_probe(steps + "      - {open: usbtmc0, errno: EIO, returns: 2}\n"),
     "p.yaml:9: errno: a failed call returns -1 and gives nothing"},
    {"gives_from_a_call_that_gives_nothing",
     one_probe(steps + "      - {open: usbtmc0, gives: x}\n"),
     "p.yaml:9: gives: open gives nothing"},
    {"pause_with_an_outcome", one_probe(steps + "      - {pause: 5, errno: EIO}\n"),
     "p.yaml:9: a pause or an action takes no process, background or outcome"},
    {"pause_too_long", one_probe(steps + "      - {pause: 60001}\n"),
     "p.yaml:9: pause must be a whole number from 0 to 60000, not '60001'"},
    {"bench_outcome_without_its_difference",
     one_probe(steps + "      - {open: usbtmc0, on-bench: {errno: EIO}}\n"),
     "p.yaml:9: on-bench: name the listed difference that makes it so"},
    {"bench_outcome_that_is_the_drivers",
     one_probe(steps + "      - {open: usbtmc0, on-bench: {difference: x}}\n"),
     "p.yaml:9: on-bench: the same outcome as the driver's is no difference"},
    {"case_bench_outcome_of_nothing", one_probe(one_open + "    on-bench: {difference: x}\n"),
     "p.yaml:9: on-bench: say what the bench's instruments receive or time out"},
    {"rootless_without_the_rule",
     one_probe("    bench: rootless\n    udev-rule: absent\n" + one_open),
     "p.yaml:6: case c runs on no transport; cuse: the bench's nodes always have the owner, "
     "group and mode the package's rule gives; driver: the driver's nodes are the machine's, "
     "whoever runs the probe; fuse: the bench's nodes always have the owner, group and mode "
     "the package's rule gives"},
};

void PrintTo(const Bad& row, std::ostream* os) {
    *os << row.name;
}

class RejectsBad : public ::testing::TestWithParam<Bad> {};

TEST_P(RejectsBad, SaysWhereAndWhat) {
    try {
        parsed(GetParam().text);
        // Reached only if the text was accepted. An exception of another type is not caught below
        // and fails the test as well, so a mistake has to surface as a YamlError.
        FAIL() << "parsed";
    } catch (const sim::YamlError& error) {
        // The row's message is a std::string, so the texts are compared and not the pointers.
        EXPECT_EQ(error.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Probes, RejectsBad, ::testing::ValuesIn(bad),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads the real file, whose path the build has to define as PROBES_FILE, so a mistake in it fails
// here by an exception.
TEST(LoadProbes, ReadsTheProjectsFileWithAStepOfEveryCall) {
    Probes p = probes::load_probes(PROBES_FILE);
    std::set<Step::Call> made;
    for (const Probe& c : p.cases) {
        for (const Step& step : c.steps) {
            made.insert(step.call);
        }
    }
    // Holds the file to the table of calls: a kind added to call_kinds fails here until some probe
    // makes it. A set counts a call once however many steps make it.
    for (const probes::CallKind& kind : probes::call_kinds) {
        EXPECT_EQ(made.count(kind.call), 1u) << "no probe makes " << kind.name;
    }
    EXPECT_THROW(probes::find_probe(p, "no_such_probe"), std::runtime_error);
}

// These texts name the step in the comparator's lines, such as "step 1 (read 64 on usbtmc0 by a)",
// so a change here changes those lines too.
TEST(StepText, NamesTheCallItsArgumentAndWhoMakesIt) {
    Probes p = parsed(one_probe(steps + "      - {open: usbtmc1}\n"
                                        "      - {read: 64}\n"
                                        "      - {pause: 200}\n"
                                        "      - {write: {repeat: x, count: 50}}\n"
                                        "      - {ioctl: USBTMC_IOCTL_SET_TIMEOUT, value: 100}\n"
                                        "      - {dup: usbtmc1, as: copy}\n"
                                        "      - {fcntl: [async], fd: copy}\n"));
    const std::vector<Step>& s = only_probe(p).steps;
    EXPECT_EQ(probes::step_text(s[0]), "open /dev/usbtmc1 on usbtmc1 by a");
    EXPECT_EQ(probes::step_text(s[1]), "read 64 on usbtmc1 by a");
    // A pause belongs to no process and no descriptor, so its text ends after the duration.
    EXPECT_EQ(probes::step_text(s[2]), "pause 200");
    // Long bytes are cut: of the 50 written, the first 40 are shown, then dots and the full
    // length.
    EXPECT_EQ(probes::step_text(s[3]),
              "write \"" + std::string(40, 'x') + "\"... (50 bytes) on usbtmc1 by a");
    EXPECT_EQ(probes::step_text(s[4]), "ioctl USBTMC_IOCTL_SET_TIMEOUT 100 on usbtmc1 by a");
    // The new name comes first; the descriptor after "on" is the one copied.
    EXPECT_EQ(probes::step_text(s[5]), "dup as copy on usbtmc1 by a");
    EXPECT_EQ(probes::step_text(s[6]), "fcntl async on copy by a");
}

} // namespace
