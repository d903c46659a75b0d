#pragma once
// The standard log: one line per call on standard error, "2006/01/02 15:04:05 message".
#include <fmt/format.h>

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

// Flushes standard streams and ends the process at once. Long-lived objects and detached
// background tasks are never destroyed, so nothing races static destructors at exit.
[[noreturn]] void exitProcess(int status);

}  // namespace orvanta::core
