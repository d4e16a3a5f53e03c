#pragma once

#include <cstddef>
#include <string>

namespace sim {

// A file's bytes, or why they cannot be had.
struct FileBytes {
    std::string bytes;
    int error = 0;          // the errno of the failed open(2) or read(2), or 0
    bool too_large = false; // the file holds more bytes than were asked for at most
};

// Reads the file at `path`, stopping once it holds more than `most` bytes: a file
// that never ends, such as /dev/zero, is cut off at the bound instead of filling
// the memory.
FileBytes read_file_bytes(const std::string& path, std::size_t most);

} // namespace sim
