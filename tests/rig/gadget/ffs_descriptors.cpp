/*
 * Builds in memory the two blobs that describe a USB488 interface to FunctionFS, its descriptors
 * and its strings. Helpers append little-endian fields to a growing body, and the magic and length
 * go in front once the body's size is known. No state is kept between calls.
 */
#include "ffs_descriptors.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <cstdint>

namespace rig {

namespace {

constexpr std::uint8_t usbtmc_class = 0xfe;
constexpr std::uint8_t usbtmc_subclass = 0x03;
constexpr std::uint8_t usb488_protocol = 0x01;
constexpr std::uint8_t bulk_out_address = 0x01;
// The top bit marks the IN direction, the low bits the endpoint number: 0x82 is IN endpoint 2.
constexpr std::uint8_t bulk_in_address = 0x82;
constexpr std::uint8_t interrupt_in_address = 0x83;
// The host polls the interrupt endpoint every frame at full speed and every
// microframe at high speed.
constexpr std::uint8_t poll_interval = 1;
constexpr unsigned us_english = 0x0409;
const std::string interface_name = "USBTMC instrument";

void put_le16(std::string& bytes, unsigned value) {
    bytes += static_cast<char>(value & 0xff);
    bytes += static_cast<char>((value >> 8) & 0xff);
}

void put_le32(std::string& bytes, unsigned value) {
    put_le16(bytes, value & 0xffff);
    put_le16(bytes, value >> 16);
}

void put_bytes(std::string& bytes, std::initializer_list<unsigned> values) {
    for (unsigned value : values) {
        bytes += static_cast<char>(value);
    }
}

void put_endpoint(std::string& bytes, std::uint8_t address, std::uint8_t type, unsigned packet,
                  std::uint8_t interval) {
    put_bytes(bytes, {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address, type});
    put_le16(bytes, packet);
    put_bytes(bytes, {interval});
}

// Interface descriptor and its three endpoints: four descriptors.
std::string speed_set(unsigned packet) {
    std::string bytes;
    // The closing 1 is the index of the interface's name, the first string in function_strings.
    put_bytes(bytes, {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 3, usbtmc_class,
                      usbtmc_subclass, usb488_protocol, 1});
    put_endpoint(bytes, bulk_out_address, USB_ENDPOINT_XFER_BULK, packet, 0);
    put_endpoint(bytes, bulk_in_address, USB_ENDPOINT_XFER_BULK, packet, 0);
    put_endpoint(bytes, interrupt_in_address, USB_ENDPOINT_XFER_INT, interrupt_packet,
                 poll_interval);
    return bytes;
}

// Must match what speed_set appends: FunctionFS parses this many per speed.
constexpr unsigned descriptors_per_set = 4;

// FunctionFS blobs start with their magic and their whole length.
std::string with_head(unsigned magic, const std::string& body) {
    std::string bytes;
    put_le32(bytes, magic);
    // The 8 covers the magic and this length field: 12 bytes of flags and counts plus two sets of
    // 9 + 3 * 7 = 30 make 72, so 80 is written.
    put_le32(bytes, static_cast<unsigned>(body.size() + 8));
    return bytes + body;
}

} // namespace

std::string function_descriptors() {
    std::string body;
    put_le32(body, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    put_le32(body, descriptors_per_set);
    put_le32(body, descriptors_per_set);
    // FunctionFS reads the full-speed set first, in the order of the counts.
    body += speed_set(full_speed_packet) + speed_set(high_speed_packet);
    return with_head(FUNCTIONFS_DESCRIPTORS_MAGIC_V2, body);
}

std::string function_strings() {
    std::string body;
    put_le32(body, 1); // strings per language
    put_le32(body, 1); // languages
    put_le16(body, us_english);
    body += interface_name;
    // Appending a std::string leaves out its terminator, which FunctionFS needs to end the name.
    body += '\0';
    return with_head(FUNCTIONFS_STRINGS_MAGIC, body);
}

} // namespace rig
