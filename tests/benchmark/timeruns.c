/* timeruns: runs several commands in turn, round after round, and prints the
 * median and minimum wall time of each. Taking turns spreads any drift in the
 * machine's load evenly over the commands; a new order every round spreads what
 * one run leaves behind for the next (caches, a sleeping CPU). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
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
    double* seconds;
};

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Runs the command with standard input from the input file; fails unless it
 * ends with the expected status, as a failed run times something else. */
static double run(const struct candidate* c, const char* input, int status) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    double start = now();
    pid_t pid;
    int ended = -1;
    if (posix_spawn(&pid, c->argv[0], &actions, NULL, c->argv, environ) != 0 ||
        waitpid(pid, &ended, 0) != pid || !WIFEXITED(ended) || WEXITSTATUS(ended) != status) {
        fprintf(stderr, "timeruns: %s did not end with status %d\n", c->name, status);
        exit(1);
    }
    double seconds = now() - start;
    posix_spawn_file_actions_destroy(&actions);
    return seconds;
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
    if (argc < 6) {
        fprintf(stderr, "Usage: timeruns ROUNDS STATUS INPUT NAME PROGRAM [ARG]... "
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
        candidates[count].seconds = calloc((size_t)rounds, sizeof(double));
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
            double seconds = run(c, input, status);
            if (round >= 0) {
                c->seconds[round] = seconds;
            }
        }
    }
    for (int k = 0; k < count; ++k) {
        struct candidate* c = &candidates[k];
        qsort(c->seconds, (size_t)rounds, sizeof(double), by_value);
        printf("%s %.1f %.1f\n", c->name, c->seconds[rounds / 2] * 1e6, c->seconds[0] * 1e6);
    }
    return 0;
}
