/* The floor for setwave: the same messages to the same instruments, with no
 * more system calls than those messages need. It covers the benchmark's run
 * only (a word on standard input); any failure ends it with status 1. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

enum { generator, oscilloscope };

static const char* const models[] = {"AKIP-3409-4", "AKIP-4131/1"};
static const char* const paths[] = {"/dev/usbtmc0", "/dev/usbtmc1"};
static const char prompt[] =
    "Input waveform (SINE, SQUARE, RAMP, PULSE, NOISE, ARB, DC, PRBS, IQ):\n";

static void send(const char* path, const char* text, size_t size) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, text, size) != (ssize_t)size) {
        _exit(1);
    }
    close(fd);
}

/* Which instrument the second field of the identification names. */
static int identify(const char* path) {
    char reply[4096];
    send(path, "*IDN?", 5);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    ssize_t got = fd < 0 ? -1 : read(fd, reply, sizeof reply);
    if (got <= 0) {
        _exit(1);
    }
    close(fd);
    const char* end = reply + got;
    const char* model = memchr(reply, ',', (size_t)got);
    const char* comma = model ? memchr(model + 1, ',', (size_t)(end - model - 1)) : NULL;
    for (int kind = generator; comma && kind <= oscilloscope; ++kind) {
        size_t length = strlen(models[kind]);
        if ((size_t)(comma - model - 1) == length && memcmp(model + 1, models[kind], length) == 0) {
            return kind;
        }
    }
    _exit(1);
}

int main(void) {
    int first = identify(paths[0]);
    if (identify(paths[1]) == first) {
        _exit(1);
    }
    const char* generator_path = paths[first == generator ? 0 : 1];
    /* setwave identifies both instruments again before it sends the waveform. */
    identify(generator_path);
    identify(paths[first == generator ? 1 : 0]);
    if (write(STDOUT_FILENO, prompt, sizeof prompt - 1) < 0) {
        _exit(1);
    }
    char command[4096] = "C1:BSWV WVTP,";
    size_t used = strlen(command);
    ssize_t got = read(STDIN_FILENO, command + used, sizeof command - used);
    for (; got > 0 && command[used] != '\n' && command[used] != ' '; --got) {
        ++used;
    }
    send(generator_path, command, used);
    return 0;
}
