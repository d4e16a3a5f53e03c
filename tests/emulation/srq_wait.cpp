// Waits for a service request as a program using the usbtmc driver does: asks
// for one when a reply is waiting (*SRE 16), queries the identity, waits with
// poll(2) for POLLPRI, then reads the status byte and the reply, printing each.
// It runs unchanged on the bench and through the driver.
#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "srq_wait: %s: %s\n", what, std::strerror(errno));
    return 1;
}

bool send(int fd, const std::string& message) {
    return write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size());
}

} // namespace

int main(int argc, char** argv) {
    const char* node = argc > 1 ? argv[1] : "/dev/usbtmc0";
    int fd = open(node, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return fail(node);
    }
    if (!send(fd, "*SRE 16") || !send(fd, "*IDN?")) {
        return fail("write");
    }
    pollfd entry{fd, POLLPRI, 0};
    int ready = poll(&entry, 1, 5000);
    if (ready < 0) {
        return fail("poll");
    }
    std::printf("poll: %s\n",
                ready == 1 && (entry.revents & POLLPRI) != 0 ? "service request" : "nothing");
    unsigned char status = 0;
    if (ioctl(fd, USBTMC488_IOCTL_READ_STB, &status) != 0) {
        return fail("USBTMC488_IOCTL_READ_STB");
    }
    std::printf("status byte: 0x%02x\n", status);
    char reply[4096];
    ssize_t got = read(fd, reply, sizeof reply);
    if (got < 0) {
        return fail("read");
    }
    std::printf("reply: %.*s", static_cast<int>(got), reply);
    close(fd);
    return 0;
}
