#include "instruments.h"

#include <unistd.h>

#include <cctype>
#include <string>

namespace {

const std::string device_prefix = "usbtmc";
const int device_count = 2;
const std::string devices_not_available = "Devices not available!";
const std::string waveform_prompt =
    "Input waveform (SINE, SQUARE, RAMP, PULSE, NOISE, ARB, DC, PRBS, IQ):";

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The first word on standard input: leading white space is skipped, and the word
// ends at the next white space or at the end of input. Nothing after it is used.
std::string read_word() {
    std::string word;
    char chunk[4096];
    for (;;) {
        ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            return word;
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (!is_space(chunk[i])) {
                word += chunk[i];
            } else if (!word.empty()) {
                return word;
            }
        }
    }
}

} // namespace

int main() {
    std::string generator_name;
    std::string oscilloscope_name;
    for (int index = 0; index < device_count; ++index) {
        std::string name = device_prefix + std::to_string(index);
        Device probe(name);
        if (probe.model == generator_model) {
            generator_name = name;
        } else if (probe.model == oscilloscope_model) {
            oscilloscope_name = name;
        } else {
            write_line(STDERR_FILENO, devices_not_available);
            return 1;
        }
    }

    Generator generator(generator_name);
    Oscilloscope oscilloscope(oscilloscope_name);
    write_line(STDOUT_FILENO, waveform_prompt);
    return generator.set_waveform(read_word()) ? 0 : 1;
}
