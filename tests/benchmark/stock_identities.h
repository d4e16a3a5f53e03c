/* The replies to "*IDN?" of the bench's stock instruments, by node: the
 * generator on usbtmc0, the oscilloscope on usbtmc1. The queries client checks
 * every reply it reads against these, under setwave-bench as under fuse-floor,
 * so a bench that answers otherwise fails the benchmark. */
#ifndef STOCK_IDENTITIES_H
#define STOCK_IDENTITIES_H

enum { stock_node_count = 2 };

static const char* const stock_nodes[stock_node_count] = {"usbtmc0", "usbtmc1"};
static const char* const stock_identities[stock_node_count] = {
    "Teststand Labs,AKIP-3409-4,TS0001,1.0\n", "Teststand Labs,AKIP-4131/1,TS0002,1.0\n"};

#endif
