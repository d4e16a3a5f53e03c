#pragma once

#include <fuse_lowlevel.h>

namespace sim {

class Bench;

// The calls on an instrument's node once it is open, as libfuse's low-level API
// passes them on, whether the node is a FUSE file or a CUSE device. Each call
// answers its request itself: at once on the file system's loop where it can,
// otherwise from one of the bench's workers, so that a call that waits holds up
// no other.
void open_node(fuse_req_t req, Bench& bench, int index, fuse_file_info* fi);
void read_node(fuse_req_t req, size_t size, off_t offset, fuse_file_info* fi);
void write_node(fuse_req_t req, const char* buf, size_t size, off_t offset, fuse_file_info* fi);
void flush_node(fuse_req_t req, fuse_file_info* fi);
void release_node(fuse_req_t req, fuse_file_info* fi);
// A restricted ioctl: its argument, a plain value or a struct without pointers,
// copied in and out as the number's size and direction say.
void ioctl_node(fuse_req_t req, unsigned int cmd, void* arg, fuse_file_info* fi, unsigned flags,
                const void* in_buf, size_t in_bufsz, size_t out_bufsz);
void poll_node(fuse_req_t req, fuse_file_info* fi, fuse_pollhandle* waiter);

// The bench has stopped: the nodes it never saw released go with it.
void forget_open_nodes(const Bench& bench);

} // namespace sim
