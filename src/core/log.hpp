#pragma once
// The standard log: one line per call on standard error, "2006/01/02 15:04:05 message".
#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvanta::core {

// Writes one line (a trailing newline is added when missing). Thread-safe.
void logLine(std::string_view message);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
    logLine(fmt::format(format, std::forward<Args>(args)...));
}

// Writes the line, flushes and ends the process with status 1 without running static destructors.
[[noreturn]] void fatal(std::string_view message);

// Tests capture the log through this hook; null restores standard error.
void setLogSink(std::function<void(std::string_view line)> sink);

// Runs the exit hooks, flushes standard streams and ends the process. Long-lived objects and
// detached background tasks are never destroyed, so nothing races static destructors at exit.
[[noreturn]] void exitProcess(int status);

// Work that must be over before the process ends (a last server call on its way), run by
// exitProcess on its thread, the newest hook first. A hook must bound its own wait. The hook is
// registered for as long as the object lives.
class ExitHook {
public:
    explicit ExitHook(std::function<void()> fn);
    ~ExitHook();
    ExitHook(const ExitHook&) = delete;
    ExitHook& operator=(const ExitHook&) = delete;

private:
    std::uint64_t m_id;
};

}  // namespace orvanta::core
