#include "instruments.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>

namespace {

const std::string device_prefix = "usbtmc";
const int device_count = 2;
// The longest waveform word sent; a longer one, even an endless one, is read in constant
// memory.
constexpr std::size_t longest_word = 65536;
// What one read(2) of a regular file or a terminal asks for.
constexpr std::size_t input_block = 4096;
const std::string devices_not_available = "Devices not available!";
const std::string waveform_too_long = "Waveform too long!";
const std::string input_unreadable = "**ERROR** standard input could not be read.";
const std::string waveform_prompt =
    "Input waveform (SINE, SQUARE, RAMP, PULSE, NOISE, ARB, DC, PRBS, IQ):";

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// How standard input is read so that what follows the word stays for the next reader:
// another run of a loop over one file, or the next command of a script.
struct InputReading {
    std::size_t block; // bytes asked of each read(2)
    bool seek_back;    // whether bytes read past the word's end are handed back by seeking
};

InputReading input_reading() {
    struct stat status;
    if (fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) &&
        lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0) {
        return {input_block, true};
    }
    // A terminal hands over one typed line per read, so what is dropped is the rest of
    // the line the word was typed on, never the shell's next command.
    if (isatty(STDIN_FILENO)) {
        return {input_block, false};
    }
    // A pipe, socket or other device cannot take back what was read from it.
    return {1, false};
}

// One read(2) of standard input that waits out what is no failure: a signal, or a
// standard input left non-blocking by whoever started setwave. Returns what read(2)
// returns; -1 only when the input cannot be read.
ssize_t read_input(char* into, std::size_t size) {
    for (;;) {
        ssize_t got = read(STDIN_FILENO, into, size);
        if (got >= 0) {
            return got;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (poll(&input, 1, -1) < 0 && errno != EINTR) {
                return -1;
            }
        } else if (errno != EINTR) {
            return -1;
        }
    }
}

// The word as it is taken from standard input. One over longest_word is refused at
// once and then taken to its end without being kept, so that no part of it is left
// for the next reader.
struct Word {
    std::string text;
    bool too_long = false;

    void take(char c) {
        if (text.size() < longest_word) {
            text += c;
        } else if (!too_long) {
            too_long = true;
            write_line(STDERR_FILENO, waveform_too_long);
        }
    }

    std::optional<std::string> to_send() const {
        return too_long ? std::nullopt : std::optional(text);
    }
};

// The first word on standard input, or nothing when there is none to send, after
// saying why on standard error. Leading white space is skipped, and the word ends at
// the next white space or at the end of input; the byte that ends it is the last one
// taken from the input.
std::optional<std::string> read_word() {
    InputReading reading = input_reading();
    Word word;
    char chunk[input_block];
    for (;;) {
        ssize_t got = read_input(chunk, reading.block);
        if (got < 0) {
            write_line(STDERR_FILENO, input_unreadable);
            return std::nullopt;
        }
        if (got == 0) {
            return word.to_send();
        }
        for (ssize_t taken = 1; taken <= got; ++taken) {
            char c = chunk[taken - 1];
            if (!is_space(c)) {
                word.take(c);
            } else if (!word.text.empty()) {
                if (reading.seek_back && taken < got) {
                    lseek(STDIN_FILENO, taken - got, SEEK_CUR);
                }
                return word.to_send();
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

    // Both roles are built, each identifying its instrument again, though discovery
    // has identified both and the oscilloscope is never used: the operator's bench
    // expects each instrument to be identified again when its role is built, and
    // every whole-run scenario counts those queries.
    Generator generator(generator_name);
    Oscilloscope oscilloscope(oscilloscope_name);
    write_line(STDOUT_FILENO, waveform_prompt);
    std::optional<std::string> word = read_word();
    if (!word) {
        return 1;
    }
    return generator.set_waveform(*word) ? 0 : 1;
}
