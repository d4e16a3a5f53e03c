/* queries: asks a node for its identity N times and prints the nanoseconds one
 * query took, on the average. `once` opens the node once and writes and reads
 * on that descriptor; `reopen` does as setwave does, opening the node to write
 * the query and again to read the reply. Every reply must be the node's stock
 * identity; any other ends it with status 1. */
#include "stock_identities.h"

#include <fcntl.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static const char query[] = "*IDN?";

static bool write_query(int fd) {
    return write(fd, query, sizeof query - 1) == (ssize_t)(sizeof query - 1);
}

static bool read_reply(int fd, const char* expected) {
    char reply[4096];
    ssize_t got = read(fd, reply, sizeof reply);
    return got == (ssize_t)strlen(expected) && memcmp(reply, expected, (size_t)got) == 0;
}

/* The node a query goes to, and the descriptor it stays open on in `once`. */
struct node {
    const char* path;
    const char* identity;
    int fd;
};

static bool query_once(const struct node* node) {
    return write_query(node->fd) && read_reply(node->fd, node->identity);
}

/* A close that fails fails the query, as the bench may report an error there. */
static bool query_reopening(const struct node* node) {
    int fd = open(node->path, O_WRONLY | O_CLOEXEC);
    bool sent = fd >= 0 && write_query(fd);
    if (fd < 0 || close(fd) != 0 || !sent) {
        return false;
    }
    fd = open(node->path, O_RDONLY | O_CLOEXEC);
    bool answered = fd >= 0 && read_reply(fd, node->identity);
    return fd >= 0 && close(fd) == 0 && answered;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

/* The stock identity of the node the path names, or NULL. */
static const char* identity_of(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    for (int node = 0; node < stock_node_count; ++node) {
        if (strcmp(name, stock_nodes[node]) == 0) {
            return stock_identities[node];
        }
    }
    return NULL;
}

static int usage(void) {
    fprintf(stderr, "Usage: queries once|reopen N PATH\n");
    return 2;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        return usage();
    }
    bool once = strcmp(argv[1], "once") == 0;
    long count = atol(argv[2]);
    struct node node = {argv[3], identity_of(argv[3]), -1};
    if ((!once && strcmp(argv[1], "reopen") != 0) || count < 1 || node.identity == NULL) {
        return usage();
    }
    if (once && (node.fd = open(node.path, O_RDWR | O_CLOEXEC)) < 0) {
        perror(node.path);
        return 1;
    }
    bool (*query)(const struct node*) = once ? query_once : query_reopening;
    /* One query before the clock starts: the first open looks the node up. */
    double start = 0;
    for (long k = 0; k <= count; ++k) {
        if (k == 1) {
            start = now();
        }
        if (!query(&node)) {
            fprintf(stderr, "queries: query %ld on %s did not get the stock identity\n", k + 1,
                    node.path);
            return 1;
        }
    }
    printf("%.1f\n", (now() - start) / (double)count);
    return 0;
}
