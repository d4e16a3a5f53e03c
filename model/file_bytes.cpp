/*
 * Reads a file in pieces of up to 64 KiB until its end, an error or the caller's bound.
 */
#include "file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

FileBytes read_file_bytes(const std::string& path, std::size_t most) {
    FileBytes file;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        file.error = errno;
        return file;
    }
    char buffer[65536];
    ssize_t got = 0;
    // At exactly `most` bytes one more read follows, which tells a file that fits from a longer
    // one.
    while (file.bytes.size() <= most && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
        file.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    file.error = got < 0 ? errno : 0;
    ::close(fd);
    file.too_large = file.bytes.size() > most;
    return file;
}

} // namespace sim
