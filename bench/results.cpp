#include "results.h"

#include "bench_exit.h"
#include "bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

bool same_file(int a, int b) {
    struct stat first {};
    struct stat second {};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Two transcripts in one regular file would overwrite each other; a device such
// as /dev/null may take both.
bool same_regular_file(int a, int b) {
    struct stat st {};
    return fstat(a, &st) == 0 && S_ISREG(st.st_mode) && same_file(a, b);
}

// The bench's standard output or error when `fd` is the same file, or -1.
int own_stream_of(int fd) {
    for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        if (same_file(fd, stream)) {
            return stream;
        }
    }
    return -1;
}

// A regular file that took only part of a transcript (a full disk) is cut back
// to its last whole record: a JSON reader takes every line it holds.
std::string cut_to_whole_records(int fd, const std::string& text, std::size_t written) {
    struct stat st {};
    if (written == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return "";
    }
    std::size_t last_line = text.rfind('\n', written - 1);
    std::size_t whole = last_line == std::string::npos ? 0 : last_line + 1;
    // Past the last write, append mode or not.
    off_t end = lseek(fd, 0, SEEK_CUR);
    if (end < 0 || ftruncate(fd, end - static_cast<off_t>(written - whole)) != 0) {
        return std::string(", and its last record stays cut short: ") + std::strerror(errno);
    }
    return "";
}

std::string arrived(const Arrival& message) {
    std::string text = quote(message.bytes);
    if (message.cut_short()) {
        text += " (cut short: " + std::to_string(message.bytes.size()) + " of " +
                std::to_string(message.written) + " bytes)";
    }
    return text;
}

} // namespace

TranscriptFiles::TranscriptFiles(const std::array<std::string, instrument_count>& paths)
    : paths_(paths) {
    fds_.fill(-1);
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        if (paths_[i].empty()) {
            continue;
        }
        // Emptied only when the transcript is written, so that a bench that fails
        // to start leaves an earlier transcript as it was.
        fds_[i] = ::open(paths_[i].c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fds_[i] < 0) {
            fail("cannot write the transcript to " + paths_[i] + ": " + std::strerror(errno));
        }
        if (int stream = own_stream_of(fds_[i]); stream >= 0) {
            ::close(fds_[i]);
            fds_[i] = stream;
            own_stream_[i] = true;
        }
    }
    if (fds_[0] >= 0 && fds_[1] >= 0 && same_regular_file(fds_[0], fds_[1])) {
        fail_usage("--transcript0 and --transcript1 name the same file: " + paths_[0] + ", " +
                   paths_[1]);
    }
}

TranscriptFiles::~TranscriptFiles() {
    for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] >= 0 && !own_stream_[i]) {
            ::close(fds_[i]);
        }
    }
}

std::vector<std::string> TranscriptFiles::write(Bench& bench) const {
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] < 0) {
            continue;
        }
        struct stat st {};
        std::string error;
        if (!own_stream_[i] && fstat(fds_[i], &st) == 0 && S_ISREG(st.st_mode) &&
            ftruncate(fds_[i], 0) != 0) {
            error = std::strerror(errno);
        }
        if (error.empty()) {
            std::string transcript = bench.instrument(static_cast<int>(i)).transcript();
            std::size_t written = 0;
            error = write_all(fds_[i], transcript, &written);
            if (!error.empty()) {
                error += cut_to_whole_records(fds_[i], transcript, written);
            }
        }
        if (!error.empty()) {
            problems.push_back("cannot write the transcript to " + paths_[i] + ": " + error);
        }
    }
    return problems;
}

namespace {

// What the nodes are, as stat(2) tells them apart.
std::string nodes_kind(const Bench& bench) {
    if (bench.nodes() == Nodes::files) {
        return "the nodes are regular files, served through FUSE";
    }
    std::string devices;
    for (int i = 0; i < instrument_count; ++i) {
        if (const CuseDevice* device = bench.cuse_device(i)) {
            devices += (devices.empty() ? " " : ", ") + node_path(i) + " " +
                       std::to_string(major(device->number())) + ":" +
                       std::to_string(minor(device->number())) + " (/dev/" + device->name() + ")";
        }
    }
    return "the nodes are character devices, served through CUSE:" + devices;
}

} // namespace

std::string summary(Bench& bench) {
    std::string text;
    for (int i = 0; i < instrument_count; ++i) {
        const Instrument& instrument = bench.instrument(i);
        text += "setwave-bench: " + node_path(i);
        if (!instrument.present()) {
            text += ": absent\n";
            continue;
        }
        std::optional<Arrival> command = instrument.waveform_command();
        text += ", model " + quote(identity_model(instrument.identity())) + ": " +
                (command ? "last waveform command " + arrived(*command) : "no waveform command") +
                "\n";
    }
    return text + "setwave-bench: " + nodes_kind(bench) + "\n";
}

} // namespace sim
