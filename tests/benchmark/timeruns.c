/* timeruns: runs several commands in turn, round after round, and prints the
 * median and minimum wall time of each, in microseconds; with --reported, of the
 * figure each run prints instead, in its own unit. Taking turns spreads any
 * drift in the machine's load evenly over the commands; a new order every round
 * spreads what one run leaves behind for the next (caches, a sleeping CPU). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

/* Rounds run before the timed ones, so that caches hold what every run uses. */
enum { warm_up_rounds = 3, max_candidates = 16 };

struct candidate {
    const char* name;
    char** argv;
    double* figures; /* one a round: seconds, or what the run reported */
};

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

enum { most_reported = 64 };

/* What a run printed on its standard output, as a string, the pipe closed. */
static void read_all(int output, char* text) {
    size_t used = 0;
    ssize_t got;
    while (used < most_reported - 1 &&
           (got = read(output, text + used, most_reported - 1 - used)) > 0) {
        used += (size_t)got;
    }
    close(output);
    text[used] = '\0';
}

/* Runs the command with standard input from the input file, and returns its
 * wall time in seconds or, if `report`, the one number it printed; fails unless
 * it ends with the expected status, as a failed run measures something else. */
static double run(const struct candidate* c, const char* input, int status, bool report) {
    int output[2] = {-1, -1};
    if (report && pipe2(output, O_CLOEXEC) != 0) {
        perror("timeruns: pipe");
        exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input, O_RDONLY, 0);
    if (report) {
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    double start = now();
    pid_t pid;
    int spawned = posix_spawn(&pid, c->argv[0], &actions, NULL, c->argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    char text[most_reported] = "";
    if (report) {
        close(output[1]);
        read_all(output[0], text);
    }
    int ended = -1;
    if (spawned != 0 || waitpid(pid, &ended, 0) != pid || !WIFEXITED(ended) ||
        WEXITSTATUS(ended) != status) {
        fprintf(stderr, "timeruns: %s did not end with status %d\n", c->name, status);
        exit(1);
    }
    double seconds = now() - start;
    if (!report) {
        return seconds;
    }
    char* end;
    double figure = strtod(text, &end);
    if (end == text || strcmp(end, "\n") != 0) {
        fprintf(stderr, "timeruns: %s did not print one number\n", c->name);
        exit(1);
    }
    return figure;
}

/* The same orders on every run of the benchmark: rand() unseeded. */
static void shuffle(int* order, int count) {
    for (int k = count - 1; k > 0; --k) {
        int other = rand() % (k + 1);
        int kept = order[k];
        order[k] = order[other];
        order[other] = kept;
    }
}

static int by_value(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    bool report = argc > 1 && strcmp(argv[1], "--reported") == 0;
    if (report) {
        --argc;
        ++argv;
    }
    if (argc < 6) {
        fprintf(stderr, "Usage: timeruns [--reported] ROUNDS STATUS INPUT NAME PROGRAM [ARG]... "
                        "[-- NAME PROGRAM [ARG]...]...\n");
        return 2;
    }
    int rounds = atoi(argv[1]);
    int status = atoi(argv[2]);
    const char* input = argv[3];
    if (rounds < 1) {
        fprintf(stderr, "timeruns: ROUNDS must be a positive number\n");
        return 2;
    }
    struct candidate candidates[max_candidates];
    int count = 0;
    for (int i = 4; i < argc; ++i) {
        if (count == max_candidates) {
            fprintf(stderr, "timeruns: at most %d commands\n", max_candidates);
            return 2;
        }
        candidates[count].name = argv[i];
        candidates[count].argv = &argv[i + 1];
        candidates[count].figures = calloc((size_t)rounds, sizeof(double));
        while (i < argc && strcmp(argv[i], "--") != 0) {
            ++i;
        }
        argv[i] = NULL;
        if (candidates[count].argv[0] == NULL) {
            fprintf(stderr, "timeruns: %s has no program\n", candidates[count].name);
            return 2;
        }
        ++count;
    }
    int order[max_candidates];
    for (int k = 0; k < count; ++k) {
        order[k] = k;
    }
    for (int round = -warm_up_rounds; round < rounds; ++round) {
        shuffle(order, count);
        for (int k = 0; k < count; ++k) {
            struct candidate* c = &candidates[order[k]];
            double figure = run(c, input, status, report);
            if (round >= 0) {
                c->figures[round] = figure;
            }
        }
    }
    for (int k = 0; k < count; ++k) {
        struct candidate* c = &candidates[k];
        qsort(c->figures, (size_t)rounds, sizeof(double), by_value);
        double unit = report ? 1 : 1e6;
        printf("%s %.1f %.1f\n", c->name, c->figures[rounds / 2] * unit, c->figures[0] * unit);
    }
    return 0;
}
