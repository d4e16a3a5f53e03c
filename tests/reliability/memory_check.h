#pragma once

// The three ways the fault matrix runs setwave, and what each one's checker
// reports.
#include <optional>
#include <string>
#include <vector>

enum class Mode { plain, valgrind, sanitized };

const char* mode_name(Mode mode);

// The words a run's "setwave" becomes, leaving the checker's reports in `dir`.
std::vector<std::string> checked_setwave(Mode mode, const std::string& setwave,
                                         const std::string& valgrind, const std::string& dir);

// What the checker reported of `runs` runs of setwave, or nothing when a report it
// must leave is missing.
std::optional<int> findings(Mode mode, const std::string& dir, std::size_t runs);
