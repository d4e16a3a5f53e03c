#pragma once

#include "bench.h"

#include <array>
#include <string>
#include <vector>

namespace sim {

// The files the transcripts go to, opened before the command runs so that a path
// that cannot take one fails the bench before the command has done anything.
// A file that is the bench's own standard output or error, by whatever name, is
// written through that stream, after what the command and the bench wrote there.
class TranscriptFiles {
  public:
    explicit TranscriptFiles(const std::array<std::string, instrument_count>& paths);
    ~TranscriptFiles();
    TranscriptFiles(const TranscriptFiles&) = delete;
    TranscriptFiles& operator=(const TranscriptFiles&) = delete;

    // Writes every transcript it can; what went wrong with the others, one each.
    std::vector<std::string> write(Bench& bench) const;

  private:
    std::array<std::string, instrument_count> paths_;
    std::array<int, instrument_count> fds_;
    std::array<bool, instrument_count> own_stream_{};
};

// One line per instrument: its file, the model it identifies with, and the last
// waveform command it received, quoted with C escapes.
std::string summary(Bench& bench);

} // namespace sim
