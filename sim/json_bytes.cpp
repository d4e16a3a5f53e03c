/*
 * Stores arbitrary bytes in JSON, whose strings can hold only Unicode text. Bytes that are valid
 * UTF-8 go under "text" as they are, and others under "base64". Reading takes either key, but
 * exactly one of them, and throws std::runtime_error on anything else, so what put_bytes adds to
 * an empty object comes back unchanged.
 */
#include "json_bytes.h"

#include <yaml-cpp/binary.h>

#include <stdexcept>

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

// The length of the UTF-8 sequence that starts at `at`, or 0 when none does:
// overlong forms, surrogates and code points past U+10FFFF are no text.
std::size_t sequence_at(const std::string& bytes, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    // Leads 0xc0 and 0xc1 could only start overlong forms, and those above 0xf4 only code points
    // past the limit.
    std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                         : lead >= 0xe0 && lead <= 0xef ? 3
                         : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                        : 0;
    if (length == 0 || at + length > bytes.size()) {
        return 0;
    }
    // The mask keeps the lead's payload bits, 0x0f for length 3. For e2 82 ac the code grows from
    // 0x2 to 0x82 to 0x20ac.
    unsigned long code = lead & (0x7f >> length);
    for (std::size_t i = at + 1; i < at + length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) {
            return 0;
        }
        code = code << 6 | (byte(i) & 0x3f);
    }
    bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    bool surrogate = code >= 0xd800 && code <= 0xdfff;
    return overlong || surrogate || code > 0x10ffff ? 0 : length;
}

bool is_utf8(const std::string& bytes) {
    for (std::size_t at = 0, length; at < bytes.size(); at += length) {
        // The step is at least 1 whenever the loop goes on. Empty input counts as text.
        if ((length = sequence_at(bytes, at)) == 0) {
            return false;
        }
    }
    return true;
}

std::string base64(const std::string& bytes) {
    return YAML::EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string string_member(const Json& object, const char* name) {
    const Json& value = object.at(name);
    if (!value.is_string()) {
        throw std::runtime_error(std::string("\"") + name + "\" must be a string");
    }
    return value.get<std::string>();
}

} // namespace

// The object may hold other members, but not the other of these two keys, or bytes_in refuses it.
void put_bytes(Json& object, const std::string& bytes) {
    if (is_utf8(bytes)) {
        object["text"] = bytes;
    } else {
        object["base64"] = base64(bytes);
    }
}

std::string bytes_in(const Json& object) {
    bool text = object.is_object() && object.contains("text");
    bool encoded = object.is_object() && object.contains("base64");
    // Equal means both keys or neither; a value that is not an object has neither.
    if (text == encoded) {
        throw std::runtime_error("needs exactly one of \"text\" and \"base64\"");
    }
    if (text) {
        return string_member(object, "text");
    }
    std::string given = string_member(object, "base64");
    std::vector<unsigned char> decoded = YAML::DecodeBase64(given);
    std::string bytes(decoded.begin(), decoded.end());
    // Encoding back refuses what the decoder lets through: stray characters, missing
    // or misplaced padding.
    if (base64(bytes) != given) {
        throw std::runtime_error("\"base64\" is not standard padded base64");
    }
    return bytes;
}

Json bytes_json(const std::string& bytes) {
    Json object = Json::object();
    put_bytes(object, bytes);
    return object;
}

} // namespace sim
