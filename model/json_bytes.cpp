/*
 * Writes a byte string as text when it is UTF-8 and as base64 when it is not, and reads either
 * form back, throwing on a value that does not hold exactly one of them.
 */
#include "json_bytes.h"

#include "bytes.h"

#include <yaml-cpp/binary.h>

#include <stdexcept>

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

std::string base64(const std::string& bytes) {
    return YAML::EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Checks the type itself so that the error names the member.
std::string string_member(const Json& object, const char* name) {
    const Json& value = object.at(name);
    if (!value.is_string()) {
        throw std::runtime_error(std::string("\"") + name + "\" must be a string");
    }
    return value.get<std::string>();
}

} // namespace

// Leaves the other member alone: an object that already holds the other form ends up with both,
// which bytes_in refuses.
void put_bytes(Json& object, const std::string& bytes) {
    if (is_utf8(bytes)) {
        object["text"] = bytes;
    } else {
        object["base64"] = base64(bytes);
    }
}

std::string bytes_in(const Json& object) {
    // A value that is not an object makes both flags false and so fails the same test as an object
    // with neither member.
    bool text = object.is_object() && object.contains("text");
    bool encoded = object.is_object() && object.contains("base64");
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
