#pragma once

#include "bench.h"

#include <array>
#include <string>

namespace sim {

// The files the transcripts go to, opened before the command runs so that a path
// that cannot take one fails the bench before the command has done anything.
class TranscriptFiles {
  public:
    explicit TranscriptFiles(const std::array<std::string, instrument_count>& paths);
    ~TranscriptFiles();
    TranscriptFiles(const TranscriptFiles&) = delete;
    TranscriptFiles& operator=(const TranscriptFiles&) = delete;

    // An empty string, or what went wrong.
    std::string write(Bench& bench) const;

  private:
    std::array<std::string, instrument_count> paths_;
    std::array<int, instrument_count> fds_;
};

// One line per instrument: its file, the model it identifies with, and the last
// waveform command it received, quoted with C escapes.
std::string summary(Bench& bench);

} // namespace sim
