#pragma once

#include "bench.h"

#include <array>

struct fuse_operations;

namespace sim {

// The instruments' file names, in their file system and in /dev alike.
extern const std::array<const char*, instrument_count> node_names;

// The calls of the instruments' file system. Each serves the Bench that
// fuse_new was given as its private data.
const fuse_operations& fuse_file_operations();

} // namespace sim
