#include "memory_check.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::vector<std::string> reports(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            paths.push_back(entry.path().string());
        }
    }
    return paths;
}

// The count in valgrind's closing "ERROR SUMMARY: N errors" line.
std::optional<int> valgrind_errors(const std::string& path) {
    std::ifstream file(path);
    std::string log(std::istreambuf_iterator<char>(file), {});
    const std::string marker = "ERROR SUMMARY: ";
    std::size_t at = log.rfind(marker);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::atoi(log.c_str() + at + marker.size());
}

} // namespace

const char* mode_name(Mode mode) {
    switch (mode) {
    case Mode::plain:
        return "plain";
    case Mode::valgrind:
        return "valgrind";
    case Mode::sanitized:
        return "sanitized";
    }
    return "";
}

std::vector<std::string> checked_setwave(Mode mode, const std::string& setwave,
                                         const std::string& valgrind, const std::string& dir) {
    if (mode == Mode::valgrind) {
        // Every run's valgrind is the same process number in a namespace of its own:
        // its temporary files, named by process id, must not meet in a shared /tmp.
        return {"env",
                "TMPDIR=" + dir,
                valgrind,
                "--leak-check=full",
                "--log-file=" + dir + "/valgrind.%p.log",
                setwave};
    }
    if (mode == Mode::sanitized) {
        return {"env", "ASAN_OPTIONS=log_path=" + dir + "/asan:detect_leaks=1",
                "UBSAN_OPTIONS=log_path=" + dir + "/ubsan:print_stacktrace=1:halt_on_error=1",
                setwave};
    }
    return {setwave};
}

std::optional<int> findings(Mode mode, const std::string& dir, std::size_t runs) {
    if (mode == Mode::sanitized) {
        // The sanitizers write a report only when they find something.
        return static_cast<int>(reports(dir, "asan.").size() + reports(dir, "ubsan.").size());
    }
    if (mode == Mode::plain) {
        return 0;
    }
    std::vector<std::string> logs = reports(dir, "valgrind.");
    if (logs.size() < runs) {
        return std::nullopt;
    }
    int errors = 0;
    for (const std::string& log : logs) {
        std::optional<int> count = valgrind_errors(log);
        if (!count) {
            return std::nullopt;
        }
        errors += *count;
    }
    return errors;
}
