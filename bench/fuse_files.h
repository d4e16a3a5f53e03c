#pragma once

struct fuse_operations;

namespace sim {

// The calls of the instruments' file system. Each serves the Bench that
// fuse_new was given as its private data.
const fuse_operations& fuse_file_operations();

} // namespace sim
