// Whole runs of the real setwave binary on the simulated bench: what the operator
// sees, the exit status, and every byte each instrument received.
#include "process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

using testing_support::ProcessOptions;
using testing_support::Input;
using testing_support::Output;

namespace {

const std::string prompt =
    "Input waveform (SINE, SQUARE, RAMP, PULSE, NOISE, ARB, DC, PRBS, IQ):\n";
const std::string not_available = "Devices not available!\n";
const std::string no_output = "**ERROR** file is not open to output.\n";
const std::string no_input = "**ERROR** file is not open to input.\n";
const std::string write_failed = "**ERROR** write to file failed.\n";

// What an instrument's file sees of one delivered query, and of one command.
const std::string query = "open write-only\nmessage \"*IDN?\"\nclose\nopen read-only\nclose\n";
std::string command(const std::string& word) {
    return "open write-only\nmessage \"C1:BSWV WVTP," + word + "\"\nclose\n";
}
std::string twice(const std::string& s) {
    return s + s;
}

const std::string generator = "Teststand Labs,AKIP-3409-4,TS0001,1.0\\n";
const std::string oscilloscope = "Teststand Labs,AKIP-4131/1,TS0002,1.0\\n";

struct Scenario {
    const char* name;
    std::vector<std::string> bench_options;
    std::string input;
    std::string out;
    std::string err;
    int status;
    std::string transcript0;
    std::string transcript1;
    Input in = Input::pipe;
    Output stdout_mode = Output::captured;
    Output stderr_mode = Output::captured;
};

// clang-format off
const Scenario scenarios[] = {
    // name, bench options, input,
    //     stdout, stderr, status, usbtmc0 transcript, usbtmc1 transcript[, streams]
    {"generator_on_usbtmc0", {}, "SINE\n",
        prompt, "", 0, twice(query) + command("SINE"), twice(query)},
    {"generator_on_usbtmc1", {"--swap"}, "SQUARE\n",
        prompt, "", 0, twice(query), twice(query) + command("SQUARE")},
    {"word_sent_as_typed_first_word_only", {}, " \t\n noise ramp\n",
        prompt, "", 0, twice(query) + command("noise"), twice(query)},
    {"empty_input_sends_empty_word", {}, "",
        prompt, "", 0, twice(query) + command(""), twice(query)},
    {"closed_input_sends_empty_word", {}, "",
        prompt, "", 0, twice(query) + command(""), twice(query), Input::closed},
    {"word_of_binary_bytes", {}, "\x01\xff\x80z\n",
        prompt, "", 0, twice(query) + command("\\x01\\xff\\x80z"), twice(query)},

    // Recognition compares the second field whole.
    {"usbtmc0_unknown_model_stops_before_usbtmc1", {"--identity0", "M,AKIP-3409-5,S,V\\n"}, "SINE\n",
        "", not_available, 1, query, ""},
    {"model_differs_in_case", {"--identity1", "M,akip-4131/1,S,V\\n"}, "SINE\n",
        "", not_available, 1, query, query},
    {"model_with_space_next_to_comma", {"--identity1", "M, AKIP-4131/1,S,V\\n"}, "SINE\n",
        "", not_available, 1, query, query},
    {"model_with_nul_byte", {"--identity0", "M,AKIP-3409-4\\0,S,V\\n"}, "SINE\n",
        "", not_available, 1, query, ""},
    {"reply_with_one_comma", {"--identity0", "M,AKIP-3409-4\\n"}, "SINE\n",
        "", not_available, 1, query, ""},
    {"empty_reply", {"--identity0", ""}, "SINE\n",
        "", not_available, 1, query, ""},
    {"more_than_four_fields", {"--identity0", "M,AKIP-3409-4,S,V,X,Y\\n"}, "SINE\n",
        prompt, "", 0, twice(query) + command("SINE"), twice(query)},
    {"only_first_line_counts", {"--identity0", "M,X,S\\nM,AKIP-3409-4,S,V\\n"}, "SINE\n",
        "", not_available, 1, query, ""},
    {"crlf_line_end", {"--identity0", "M,AKIP-3409-4,S,V\\r\\n"}, "SINE\n",
        prompt, "", 0, twice(query) + command("SINE"), twice(query)},
    {"reply_without_newline_ends_at_timeout", {"--identity1", "M,AKIP-4131/1,S,V"}, "SINE\n",
        prompt, "", 0, twice(query) + command("SINE"), twice(query)},

    // Both files with one model: the later file takes the role, and the other role
    // is built on the directory /dev/, which opens for reading but not for writing.
    {"both_generators", {"--identity1", generator}, "SINE\n",
        prompt, no_output, 0, query, twice(query) + command("SINE")},
    {"both_oscilloscopes", {"--identity0", oscilloscope}, "SINE\n",
        prompt, no_output + no_output, 1, query, twice(query)},

    // Opens that fail.
    {"usbtmc0_absent", {"--fault0", "absent"}, "SINE\n",
        "", no_output + no_input + not_available, 1, "", ""},
    {"usbtmc1_absent", {"--fault1", "absent"}, "SINE\n",
        "", no_output + no_input + not_available, 1, query, ""},
    {"usbtmc0_refuses_open", {"--fault0", "refuse-open"}, "SINE\n",
        "", no_output + no_input + not_available, 1, "", ""},
    {"generator_unplugged_at_role_identification", {"--fault0", "unplug@3"}, "SINE\n",
        prompt, no_output + no_input + no_output, 1, query, twice(query)},
    {"generator_unplugged_at_command", {"--fault0", "unplug@5"}, "SINE\n",
        prompt, no_output, 1, twice(query), twice(query)},
    {"oscilloscope_unplugged_at_role_identification", {"--fault1", "unplug@3"}, "SINE\n",
        prompt, no_output + no_input, 0, twice(query) + command("SINE"), query},

    // Writes that fail deliver nothing, so no reply is queued; a short one
    // delivers what was taken.
    {"write_fails_at_discovery", {"--fault0", "write-eio"}, "SINE\n",
        "", write_failed + not_available, 1,
        "open write-only\nwrite failed (EIO) \"*IDN?\"\nclose\nopen read-only\nclose\n", ""},
    {"write_fails_at_command", {"--fault0", "write-eio@3"}, "SINE\n",
        prompt, write_failed, 1,
        twice(query) + "open write-only\nwrite failed (EIO) \"C1:BSWV WVTP,SINE\"\nclose\n",
        twice(query)},
    {"write_times_out_at_command", {"--fault0", "write-timeout@3"}, "SINE\n",
        prompt, write_failed, 1,
        twice(query) + "open write-only\nwrite failed (ETIMEDOUT) \"C1:BSWV WVTP,SINE\"\nclose\n",
        twice(query)},
    {"short_write_at_command", {"--fault0", "short-write=5@3"}, "SINE\n",
        prompt, write_failed, 1,
        twice(query) + "open write-only\nmessage \"C1:BS\" (short write, 5 of 17 bytes)\nclose\n",
        twice(query)},
    {"short_write_at_role_identification", {"--fault1", "short-write=3@2"}, "SINE\n",
        prompt, write_failed, 0, twice(query) + command("SINE"),
        query + "open write-only\nmessage \"*ID\" (short write, 3 of 5 bytes)\nclose\n"
                "open read-only\nclose\n"},

    // Instruments that do not answer.
    {"no_reply_at_discovery", {"--fault1", "no-reply"}, "SINE\n",
        "", not_available, 1, query, query},
    {"no_reply_at_role_identification", {"--fault1", "no-reply@2"}, "SINE\n",
        prompt, "", 0, twice(query) + command("SINE"), twice(query)},

    // The operator's streams: no text of the program may reach an instrument.
    {"stdout_closed", {}, "SINE\n",
        "", "", 0, twice(query) + command("SINE"), twice(query), Input::pipe, Output::closed},
    {"stdout_broken_pipe_ends_run_before_command", {}, "SINE\n",
        "", "", 128 + SIGPIPE, twice(query), twice(query), Input::pipe, Output::broken_pipe},
    {"all_streams_closed", {"--fault1", "absent"}, "",
        "", "", 1, query, "", Input::closed, Output::closed, Output::closed},
    {"all_streams_closed_full_run", {}, "",
        "", "", 0, twice(query) + command(""), twice(query), Input::closed, Output::closed,
        Output::closed},
};
// clang-format on

std::string build_dir() {
    return SETWAVE_BUILD_DIR;
}

class WholeRun : public ::testing::TestWithParam<Scenario> {};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

// The listing of the command's /dev when it has ended, less the instruments: an
// absent instrument has no node, and an unplugged one loses it.
const std::string usual_dev = "fd\nfull\nnull\nptmx\npts\nrandom\nshm\nstderr\nstdin\nstdout\ntty\n"
                              "urandom\nzero\n";

std::string expected_dev(const Scenario& s) {
    std::string listing = usual_dev;
    auto present = [&](const std::string& n) {
        for (std::size_t i = 0; i + 1 < s.bench_options.size(); ++i) {
            const std::string& fault = s.bench_options[i + 1];
            if (s.bench_options[i] == "--fault" + n &&
                (fault == "absent" || fault.rfind("unplug", 0) == 0)) {
                return false;
            }
        }
        return true;
    };
    std::string instruments =
        (present("0") ? "usbtmc0\n" : "") + std::string(present("1") ? "usbtmc1\n" : "");
    return listing.replace(listing.find("zero\n"), 0, instruments);
}

TEST_P(WholeRun, MatchesByteForByte) {
    const Scenario& s = GetParam();
    std::string dir = ::testing::TempDir() + "whole_run_" + s.name;
    std::string transcript0 = dir + ".t0", transcript1 = dir + ".t1", listing = dir + ".dev";
    ProcessOptions process;
    process.argv = {build_dir() + "/sim/setwave-bench",
                    "--timeout",
                    "100",
                    "--transcript0",
                    transcript0,
                    "--transcript1",
                    transcript1};
    process.argv.insert(process.argv.end(), s.bench_options.begin(), s.bench_options.end());
    // The listing is taken after setwave has ended, inside the same bench.
    process.argv.insert(process.argv.end(),
                        {"--", "/bin/sh", "-c", "\"$0\"; s=$?; ls /dev > \"$1\"; exit $s",
                         build_dir() + "/setwave", listing});
    process.input = s.input;
    process.in = s.in;
    process.out = s.stdout_mode;
    process.err = s.stderr_mode;
    testing_support::ProcessResult result = testing_support::run_process(process);

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, s.out);
    EXPECT_EQ(result.err, s.err);
    EXPECT_EQ(result.status, s.status);
    EXPECT_EQ(testing_support::read_file(transcript0), s.transcript0);
    EXPECT_EQ(testing_support::read_file(transcript1), s.transcript1);
    EXPECT_EQ(testing_support::read_file(listing), expected_dev(s)) << "a file appeared in /dev";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WholeRun, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
