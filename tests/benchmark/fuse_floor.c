/* fuse-floor: the floor for setwave-bench's transport. It runs a command with
 * /dev/usbtmc0 and /dev/usbtmc1 served by the least FUSE file system that
 * answers setwave's messages: a write of "*IDN?" arms the node's stock identity,
 * the next read returns it once, any other write is taken. It serves in one
 * thread until the command ends, and ends with the command's status. */
#define _GNU_SOURCE
#define FUSE_USE_VERSION 312
#include "stock_identities.h"

#include <fuse_lowlevel.h>

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdbool.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static const char mount_point[] = "/dev";
static const char identity_query[] = "*IDN?";

static bool armed[stock_node_count];
static struct fuse_session* session;

/* The node an inode number stands for, or -1 for the root. */
static int node_of(fuse_ino_t ino) {
    return (int)ino - FUSE_ROOT_ID - 1;
}

static void attributes_of(fuse_ino_t ino, struct stat* st) {
    memset(st, 0, sizeof *st);
    st->st_ino = ino;
    st->st_uid = getuid();
    st->st_gid = getgid();
    if (ino == FUSE_ROOT_ID) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
    } else {
        st->st_mode = S_IFREG | 0666;
        st->st_nlink = 1;
    }
}

static void floor_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    for (int node = 0; parent == FUSE_ROOT_ID && node < stock_node_count; ++node) {
        if (strcmp(name, stock_nodes[node]) == 0) {
            /* Kept for no time, so that every open asks for its node, as on the
             * bench, whose nodes go when an instrument is unplugged. */
            struct fuse_entry_param entry = {.ino = FUSE_ROOT_ID + 1 + (fuse_ino_t)node};
            attributes_of(entry.ino, &entry.attr);
            fuse_reply_entry(req, &entry);
            return;
        }
    }
    fuse_reply_err(req, ENOENT);
}

static void floor_getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
    (void)fi;
    struct stat st;
    attributes_of(ino, &st);
    fuse_reply_attr(req, &st, 0);
}

/* Every read and write reaches the file system, as on the driver. */
static void floor_open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
    (void)ino;
    fi->direct_io = 1;
    fuse_reply_open(req, fi);
}

static void floor_write(fuse_req_t req, fuse_ino_t ino, const char* buf, size_t size, off_t off,
                        struct fuse_file_info* fi) {
    (void)off;
    (void)fi;
    if (size == sizeof identity_query - 1 && memcmp(buf, identity_query, size) == 0) {
        armed[node_of(ino)] = true;
    }
    fuse_reply_write(req, size);
}

static void floor_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off,
                       struct fuse_file_info* fi) {
    (void)off;
    (void)fi;
    int node = node_of(ino);
    size_t length = 0;
    if (armed[node]) {
        armed[node] = false;
        length = strlen(stock_identities[node]);
    }
    fuse_reply_buf(req, stock_identities[node], length < size ? length : size);
}

/* close(2) reaches the file system before it returns, as it reaches the
 * driver's flush. */
static void floor_flush(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
    (void)ino;
    (void)fi;
    fuse_reply_err(req, 0);
}

static const struct fuse_lowlevel_ops operations = {
    .lookup = floor_lookup,
    .getattr = floor_getattr,
    .open = floor_open,
    .read = floor_read,
    .write = floor_write,
    .flush = floor_flush,
};

/* The loop may be about to read the next request: dropping the mount ends the
 * connection, which ends that read and the loop with it. */
static void command_ended(int signal) {
    (void)signal;
    fuse_session_exit(session);
    umount2(mount_point, MNT_DETACH);
}

static int fail(const char* what) {
    fprintf(stderr, "fuse-floor: %s: %s\n", what, strerror(errno));
    return 1;
}

int main(int argc, char** argv) {
    int first = argc > 1 && strcmp(argv[1], "--") == 0 ? 2 : 1;
    if (first >= argc) {
        fprintf(stderr, "Usage: fuse-floor [--] COMMAND [ARGUMENT]...\n");
        return 2;
    }
    if (unshare(CLONE_NEWNS) != 0 || mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) {
        return fail("cannot make a private mount namespace");
    }
    char* fuse_argv[] = {argv[0], NULL};
    struct fuse_args args = FUSE_ARGS_INIT(1, fuse_argv);
    session = fuse_session_new(&args, &operations, sizeof operations, NULL);
    if (session == NULL || fuse_session_mount(session, mount_point) != 0) {
        fprintf(stderr, "fuse-floor: cannot mount the nodes on %s\n", mount_point);
        return 1;
    }
    struct sigaction action = {.sa_handler = command_ended};
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, NULL);
    pid_t command = fork();
    if (command < 0) {
        return fail("cannot start the command");
    }
    if (command == 0) {
        execvp(argv[first], &argv[first]);
        fprintf(stderr, "fuse-floor: cannot run %s: %s\n", argv[first], strerror(errno));
        _exit(127);
    }
    fuse_session_loop(session);
    int status = 0;
    if (waitpid(command, &status, 0) != command) {
        return fail("cannot wait for the command");
    }
    fuse_session_unmount(session);
    fuse_session_destroy(session);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
