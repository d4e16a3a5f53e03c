/*
 * Reads and writes whole files through raw descriptors, reporting a failed system call in the
 * return value.
 */
#include "files.h"

#include <fcntl.h>
#include <unistd.h>

std::optional<std::string> read_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string bytes;
    char chunk[65536];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) {
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    // Zero means end of file and a negative value an error, which discards what was read; an empty
    // file gives an empty string, not nullopt.
    if (got < 0) {
        return std::nullopt;
    }
    return bytes;
}

bool write_file(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) {
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    // Closing comes first, so the descriptor is released even after a short write.
    return close(fd) == 0 && done == bytes.size();
}
