#include "instruments.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <utility>

namespace {

// A reply that fits here costs one read(2): on the driver each read is a USB
// transfer, and a read with nothing pending blocks until the driver times out.
constexpr std::size_t reply_chunk = 4096;

void report(std::string message) {
    write_line(STDERR_FILENO, std::move(message));
}

} // namespace

void write_line(int fd, std::string text) {
    text += '\n';
    // A closed or broken stream costs only the line; SIGPIPE keeps its default.
    [[maybe_unused]] ssize_t written = write(fd, text.data(), text.size());
}

std::string model_field(std::string reply) {
    std::size_t first = reply.find(',');
    if (first == std::string::npos) {
        return "";
    }
    std::size_t second = reply.find(',', first + 1);
    if (second == std::string::npos) {
        return "";
    }
    return reply.substr(first + 1, second - first - 1);
}

Device::Device(std::string name) : path("/dev/" + name) {
    model = model_field(query(identification_query));
}

bool Device::command(std::string text) {
    // Never O_CREAT: with no instrument attached that would leave a regular file
    // where the driver's node belongs.
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        report(not_open_to_output);
        return false;
    }
    ssize_t written = write(fd, text.data(), text.size());
    close(fd);
    bool delivered = written >= 0 && static_cast<std::size_t>(written) == text.size();
    if (!delivered) {
        report(write_failed);
    }
    return delivered;
}

std::string Device::query(std::string text) {
    command(text);
    std::string reply;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report(not_open_to_input);
        return reply;
    }
    char chunk[reply_chunk];
    std::size_t line_end = std::string::npos;
    while (line_end == std::string::npos) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        std::size_t searched = reply.size();
        reply.append(chunk, static_cast<std::size_t>(got));
        line_end = reply.find('\n', searched);
    }
    close(fd);
    if (line_end != std::string::npos) {
        reply.resize(line_end);
    }
    return reply;
}

Generator::Generator(std::string name) : Device(std::move(name)), channel(generator_channel) {}

bool Generator::set_waveform(std::string word) {
    return command(channel + waveform_command + word);
}

Oscilloscope::Oscilloscope(std::string name) : Device(std::move(name)) {}
