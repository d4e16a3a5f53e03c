#pragma once

#include "ioctls.h"

#include <cstdint>
#include <string>

namespace sim {

// The driver's raw transfers on the bulk pipes, whose caller makes the USBTMC
// headers: the driver moves the bytes in buffers of 4096, up to 16 of them
// submitted at once, and with USBTMC_FLAG_ASYNC returns before they are done.
constexpr std::size_t raw_buffer_size = 4096;

// USBTMC_IOCTL_WRITE of `bytes` with `flags`: 0 or the negated error the call fails
// with. `transferred` is what the driver writes back: the bytes the bus took, each
// buffer padded to 32 bits, or with USBTMC_FLAG_ASYNC the bytes submitted.
int raw_write(IoctlCall& call, const std::string& bytes, std::uint32_t flags,
              std::uint32_t& transferred);

// USBTMC_IOCTL_READ of up to `size` bytes with `flags`, into `bytes`: 1 when a
// short packet ended the transfer, 0 when the bytes asked for came or an
// asynchronous read took what had come, or the negated error: EAGAIN for an
// asynchronous read that has only just submitted its buffers, ETIMEDOUT.
int raw_read(IoctlCall& call, std::uint32_t size, std::uint32_t flags, std::string& bytes);

// The pieces that have come on Bulk-IN for the description's submitted buffers.
void receive_raw_pieces(DriverDevice& device, Description& description);

// The raw reads' state of the description, as USBTMC_IOCTL_CLEANUP_IO leaves it.
void clean_up_raw_reads(Description& description);

} // namespace sim
