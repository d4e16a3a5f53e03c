#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace sim {

// Renders bytes as a double-quoted C-style literal, so that they stay on one line
// and every byte can be read back exactly.
std::string quote(const std::string& bytes);

// Reads the escapes \n \r \t \e \0 \\ \" and \xHH; nothing when an escape is malformed.
std::optional<std::string> unescape(const std::string& text);

// Whether the bytes are UTF-8 text: well-formed, shortest forms, no surrogates.
bool is_utf8(const std::string& bytes);

// Whether the byte is an ASCII digit, whatever the locale.
inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// How many bytes the UTF-8 sequence that starts with `lead` takes.
inline std::size_t utf8_length(char lead) {
    auto byte = static_cast<unsigned char>(lead);
    return byte < 0x80 ? 1 : byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
}

// The bytes that base64 text stands for, or nothing unless all of it is base64:
// the letters of its alphabet in groups of four, the last padded with '=' and its
// unused bits 0. White space and line breaks between the letters are left out, as
// YAML's !!binary allows.
std::optional<std::string> decode_base64(const std::string& text);

} // namespace sim
