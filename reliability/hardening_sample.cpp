// Needs every hardening measure: a local array, and a read into it of a length
// known only at run time.
#include <unistd.h>

#include <cstddef>

int main(int argc, char**) {
    char buffer[64];
    ssize_t got = read(STDIN_FILENO, buffer, static_cast<std::size_t>(argc) * 8);
    return got > 0 ? buffer[0] : 0;
}
