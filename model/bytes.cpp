/*
 * Converts bytes to and from printable text, and checks whether bytes are UTF-8. unescape() reads
 * back what quote() writes between its quotation marks, and accepts \0 besides. unescape() and
 * decode_base64() give no value for malformed input, never a partial result, so callers must test
 * for that before using the bytes.
 */
#include "bytes.h"

#include <cstdio>

namespace sim {

std::string quote(const std::string& bytes) {
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up do not turn negative and print as exactly two hex
    // digits.
    for (unsigned char c : bytes) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\x1b':
            out += "\\e";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                out += static_cast<char>(c);
            } else {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            }
        }
    }
    return out + "\"";
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::optional<std::string> unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'e':
            out += '\x1b';
            break;
        case '0':
            // Takes one digit only: \012 is a zero byte followed by the text 12.
            out += '\0';
            break;
        case '\\':
            out += '\\';
            break;
        case '"':
            out += '"';
            break;
        case 'x': {
            // Exactly two digits are needed: in \x1b they are 1 and 11, which make 27. Text that
            // ends too early counts as -1 and fails.
            int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
            int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            out += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

namespace {

int base64_digit(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

} // namespace

std::optional<std::string> decode_base64(const std::string& text) {
    std::string out;
    unsigned long bits = 0;
    std::size_t digits = 0;
    std::size_t padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        }
        if (c == '=') {
            ++padding;
            continue;
        }
        int digit = base64_digit(c);
        if (digit < 0 || padding > 0) {
            return std::nullopt;
        }
        bits = bits << 6 | static_cast<unsigned long>(digit);
        // Four digits fill 24 bits, or three bytes: TWFu is 19, 22, 5 and 46, together 0x4d616e,
        // and gives Man.
        if (++digits % 4 == 0) {
            out += {static_cast<char>(bits >> 16), static_cast<char>(bits >> 8 & 0xff),
                    static_cast<char>(bits & 0xff)};
            bits = 0;
        }
    }
    std::size_t left = digits % 4;
    if (left == 0 && padding == 0) {
        return out;
    }
    // A single digit holds 6 bits, less than a byte; two digits need two = signs and three need
    // one. Padding after complete groups comes here with left 0 and fails too.
    if (left < 2 || padding != 4 - left) {
        return std::nullopt;
    }
    // Of a last group of 2 letters, 4 bits are left over, of 3 letters 2: they must be 0.
    std::size_t spare = left == 2 ? 4 : 2;
    // TQ== gives 0x4d0, whose low 4 bits are 0, so its byte is 0x4d; TR== gives 0x4d1 and is
    // refused.
    if ((bits & ((1ul << spare) - 1)) != 0) {
        return std::nullopt;
    }
    bits >>= spare;
    if (left == 3) {
        out += static_cast<char>(bits >> 8);
    }
    out += static_cast<char>(bits & 0xff);
    return out;
}

bool is_utf8(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        unsigned char lead = byte(at);
        // Length 0 marks bytes that cannot lead: 0x80 to 0xbf only continue a character, 0xc0 and
        // 0xc1 would start overlong forms, and from 0xf5 the code would pass 0x10ffff.
        std::size_t length = lead < 0x80   ? 1
                             : lead < 0xc2 ? 0
                             : lead < 0xe0 ? 2
                             : lead < 0xf0 ? 3
                             : lead < 0xf5 ? 4
                                           : 0;
        if (length == 0 || at + length > bytes.size()) {
            return false;
        }
        // The mask strips the length marker from the lead: for 3 bytes it is 0x0f, so e2 82 ac
        // becomes 0x20ac.
        unsigned long code = length == 1 ? lead : lead & (0x7f >> length);
        for (std::size_t i = 1; i < length; ++i) {
            if ((byte(at + i) & 0xc0) != 0x80) {
                return false;
            }
            code = code << 6 | (byte(at + i) & 0x3f);
        }
        // The smallest code that needs each length, indexed by length: e0 80 80 decodes to 0,
        // below 0x800, and is refused.
        const unsigned long shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < shortest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            return false;
        }
        at += length;
    }
    return true;
}

} // namespace sim
