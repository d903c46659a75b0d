#pragma once
// The console's small diagnostic facilities: the optional diagnostics log, the action recorder
// that names console buttons and selects and times their handlers, and the short log form of
// long texts.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/error.hpp"

namespace orvanta::kit {
class Button;
class Select;
}  // namespace orvanta::kit

namespace orvanta::console {

// runtimeDiagLogger: an open log file and a line writer over it. The console never opens one,
// so the diagnostics-log slot stays empty and every line addressed to it is dropped.
class RuntimeDiagLogger {
public:
    // A logger over an already open file (taken over); null gives a logger with nothing to write to.
    explicit RuntimeDiagLogger(std::FILE* file = nullptr);
    ~RuntimeDiagLogger();
    RuntimeDiagLogger(const RuntimeDiagLogger&) = delete;
    RuntimeDiagLogger& operator=(const RuntimeDiagLogger&) = delete;

    template <class... Args>
    void Printf(fmt::format_string<Args...> format, Args&&... args) {
        writeLine(fmt::format(format, std::forward<Args>(args)...));
    }
    // Nothing when there is no file; otherwise closes it and returns the close error.
    core::Status Close();
    void writeLine(std::string_view line);

private:
    std::mutex m_mu;
    std::FILE* m_file = nullptr;
};

using DiagLogPtr = std::shared_ptr<RuntimeDiagLogger>;
template <class... Args>
void diagPrintf(const DiagLogPtr& log, fmt::format_string<Args...> format, Args&&... args) {
    if (log) log->Printf(format, std::forward<Args>(args)...);
}

// A handler slower than this is reported as one that held the UI thread.
inline constexpr std::chrono::nanoseconds kSlowActionThreshold = std::chrono::milliseconds(150);

// The wrappers the recorder installs; the log is the slot's content at instrumentation time.
std::function<void()> instrumentedTap(DiagLogPtr log, std::string action, std::function<void()> handler,
                                      const core::Clock& clock = core::systemClock());
std::function<void(const std::string&)> instrumentedChange(DiagLogPtr log, std::string action,
                                                           std::function<void(const std::string&)> handler,
                                                           const core::Clock& clock = core::systemClock());

// The start-up (Startup::instrumentControls) calls these for the 20 buttons and 4 selects, in the console's order, with the
// handler each control holds at that moment (the toolkit keeps no readable copy of it). A null
// control is skipped.
void instrumentButton(DiagLogPtr log, std::string action, kit::Button* button, std::function<void()> handler,
                      const core::Clock& clock = core::systemClock());
void instrumentSelect(DiagLogPtr log, std::string action, kit::Select* select,
                      std::function<void(const std::string&)> handler, const core::Clock& clock = core::systemClock());

// Line feeds as "\n", trimmed, and cut to n code points (n <= 0: 120) as head " … " tail.
std::string abbreviateLogText(std::string_view text, int n);

}  // namespace orvanta::console
