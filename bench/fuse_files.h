#pragma once

struct fuse_lowlevel_ops;

namespace sim {

// The calls of the instruments' file system, in libfuse's low-level API. Each
// serves the Bench that the session was given as its user data.
const fuse_lowlevel_ops& fuse_file_operations();

} // namespace sim
