// Queries the identity as an IVI library does through the driver's raw
// transfers: it makes the USBTMC messages itself, writes them with
// USBTMC_IOCTL_WRITE and reads the reply's transfer with USBTMC_IOCTL_READ, once
// synchronously, once asynchronously with poll(2) between, printing each outcome.
// It runs unchanged through CUSE and through the driver.
#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string header(std::uint8_t msg_id, std::uint8_t tag, std::uint32_t size,
                   std::uint8_t attributes) {
    std::string bytes{static_cast<char>(msg_id), static_cast<char>(tag),
                      static_cast<char>(~tag & 0xff), '\0'};
    for (int shift = 0; shift < 32; shift += 8) {
        bytes += static_cast<char>((size >> shift) & 0xff);
    }
    bytes += {static_cast<char>(attributes), '\0', '\0', '\0'};
    return bytes;
}

// DEV_DEP_MSG_OUT with *IDN?, padded to 32 bits, and REQUEST_DEV_DEP_MSG_IN.
std::string identity_query(std::uint8_t tag) {
    std::string query = header(1, tag, 5, 1) + "*IDN?";
    query.resize(20, '\0');
    return query + header(2, static_cast<std::uint8_t>(tag + 1), 4096, 0);
}

void report(const char* what, int result, std::uint32_t transferred) {
    std::printf("%s: %d %s, transferred %u\n", what, result,
                result < 0 ? std::strerror(errno) : "ok", transferred);
}

void write_query(int fd, std::uint8_t tag, std::uint32_t flags) {
    std::string query = identity_query(tag);
    usbtmc_message message{static_cast<std::uint32_t>(query.size()), 0, flags, query.data()};
    int result = ioctl(fd, USBTMC_IOCTL_WRITE, &message);
    report(flags != 0 ? "async write" : "write", result, message.transferred);
}

void read_reply(int fd, const char* what, std::uint32_t flags) {
    unsigned char reply[4096];
    usbtmc_message message{sizeof reply, 0, flags, reply};
    int result = ioctl(fd, USBTMC_IOCTL_READ, &message);
    report(what, result, message.transferred);
    if (result >= 0 && message.transferred >= 12) {
        std::uint32_t size = reply[4] | reply[5] << 8 | reply[6] << 16 | reply[7] << 24;
        std::printf("reply: tag %u, end of message %u: %.*s", reply[1], reply[8] & 1,
                    static_cast<int>(size), reinterpret_cast<char*>(reply) + 12);
    }
}

} // namespace

int main(int argc, char** argv) {
    const char* node = argc > 1 ? argv[1] : "/dev/usbtmc0";
    int fd = open(node, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "raw_query: %s: %s\n", node, std::strerror(errno));
        return 1;
    }
    write_query(fd, 1, 0);
    read_reply(fd, "read", 0);
    write_query(fd, 3, USBTMC_FLAG_ASYNC);
    read_reply(fd, "async read", USBTMC_FLAG_ASYNC);
    pollfd entry{fd, POLLIN, 0};
    int ready = poll(&entry, 1, 5000);
    std::printf("poll: %d, %s\n", ready,
                (entry.revents & POLLIN) != 0 ? "readable" : "not readable");
    read_reply(fd, "async read", USBTMC_FLAG_ASYNC);
    close(fd);
    return 0;
}
