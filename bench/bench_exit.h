#pragma once

#include <cstddef>
#include <string>

namespace sim {

// Exit statuses of setwave-bench itself, apart from the command's own.
constexpr int bench_failed = 125;
constexpr int command_not_run = 127;

// Writes "setwave-bench: MESSAGE" on standard error.
void report(const std::string& message);

// Reports the message and exits with bench_failed; fail_usage adds the hint to
// the help, and writes only that when the message is empty (getopt_long has
// then said what is wrong).
[[noreturn]] void fail(const std::string& message);
[[noreturn]] void fail_usage(const std::string& message);

// What went wrong, with the reason errno gives: "WHAT: REASON".
std::string with_errno(const std::string& what);

// Writes all of `text`, or says why it could not: an empty string on success.
// `written`, if given, is set to how many bytes went out.
std::string write_all(int fd, const std::string& text, std::size_t* written = nullptr);

} // namespace sim
