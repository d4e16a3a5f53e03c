#pragma once

// Bytes in JSON: the member "text", a JSON string, when they are UTF-8 text, and
// otherwise the member "base64", their standard padded base64, so that every byte
// string reads back exactly (JSON strings hold text only).
#include <nlohmann/json.hpp>

#include <string>

namespace sim {

// Sets "text" or "base64" of `object`.
void put_bytes(nlohmann::ordered_json& object, const std::string& bytes);

// The bytes `object` holds in exactly one of "text" and "base64"; throws
// std::runtime_error otherwise.
std::string bytes_in(const nlohmann::ordered_json& object);

// {"text": ...} or {"base64": ...}: bytes as a JSON value of their own.
nlohmann::ordered_json bytes_json(const std::string& bytes);

} // namespace sim
