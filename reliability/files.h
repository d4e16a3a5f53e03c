#pragma once

#include <optional>
#include <string>

// Whole-file reads and writes. Every descriptor is close-on-exec, so that no run
// started meanwhile by another worker inherits it.
std::optional<std::string> read_file(const std::string& path);
bool write_file(const std::string& path, const std::string& bytes);
