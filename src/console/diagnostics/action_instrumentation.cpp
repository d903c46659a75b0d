/*
 * Wraps button and select handlers so that each use is logged before the handler runs and a slow
 * run is logged after it, and supplies the line writer behind those logs. instrumentButton and
 * instrumentSelect build the wrapper and install it as the control's callback. Lines pass through
 * diagPrintf to RuntimeDiagLogger and are dropped when there is no logger or no file, while the
 * handler still runs.
 */
#include "console/diagnostics/action_instrumentation.hpp"

#include <utility>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "kit/widgets.hpp"
#include "core/duration_text.hpp"

namespace orvanta::console {

RuntimeDiagLogger::RuntimeDiagLogger(std::FILE* file) : m_file(file) {}

RuntimeDiagLogger::~RuntimeDiagLogger() { (void)Close(); }

core::Status RuntimeDiagLogger::Close() {
    std::lock_guard lock(m_mu);
    if (!m_file) return {};
    // The pointer is cleared whatever fclose returns, since a stream may not be used again even
    // after a failed close. A later call, such as the destructor's, finds no file and returns
    // success.
    const int rc = std::fclose(std::exchange(m_file, nullptr));
    if (rc != 0) return core::fail("close diagnostics log failed");
    return {};
}

void RuntimeDiagLogger::writeLine(std::string_view line) {
    std::lock_guard lock(m_mu);
    if (!m_file) return;
    // Text, line feed and flush share one lock, so lines from different threads do not mix.
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fputc('\n', m_file);
    std::fflush(m_file);
}

std::function<void()> instrumentedTap(DiagLogPtr log, std::string action, std::function<void()> handler,
                                      const core::Clock& clock) {
    // The clock is held by reference and must outlive the installed callback; the log is kept
    // alive by its shared pointer.
    return [log = std::move(log), action = std::move(action), handler = std::move(handler), &clock] {
        // Written first, so a handler that hangs or throws has already been named in the log.
        diagPrintf(log, "ui_action button={}", core::quote(action));
        if (!handler) return;
        const auto start = clock.now();
        handler();
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now() - start);
        if (elapsed > kSlowActionThreshold) {
            diagPrintf(log, "ui_action_slow button={} elapsed={}（回调在 UI 线程上执行，界面这段时间是卡住的）",
                       core::quote(action), core::durationText(elapsed));
        }
    };
}

std::function<void(const std::string&)> instrumentedChange(DiagLogPtr log, std::string action,
                                                           std::function<void(const std::string&)> handler,
                                                           const core::Clock& clock) {
    return [log = std::move(log), action = std::move(action), handler = std::move(handler),
            &clock](const std::string& value) {
        diagPrintf(log, "ui_action select={} value={}", core::quote(action), core::quote(value));
        if (!handler) return;
        const auto start = clock.now();
        handler(value);
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now() - start);
        if (elapsed > kSlowActionThreshold) {
            diagPrintf(log, "ui_action_slow select={} elapsed={}", core::quote(action), core::durationText(elapsed));
        }
    };
}

void instrumentButton(DiagLogPtr log, std::string action, kit::Button* button, std::function<void()> handler,
                      const core::Clock& clock) {
    if (!button) return;
    button->SetOnTapped(instrumentedTap(std::move(log), std::move(action), std::move(handler), clock));
}

void instrumentSelect(DiagLogPtr log, std::string action, kit::Select* select,
                      std::function<void(const std::string&)> handler, const core::Clock& clock) {
    if (!select) return;
    select->SetOnChanged(instrumentedChange(std::move(log), std::move(action), std::move(handler), clock));
}

std::string abbreviateLogText(std::string_view text, int n) {
    // Line feeds are escaped before trimming, so those at the ends stay visible as "\n" instead of
    // being trimmed away.
    std::string s = std::string(core::trim(core::replaceAll(text, "\n", "\\n")));
    if (n <= 0) n = 120;
    const auto runes = core::utf8::toRunes(s);
    if (runes.size() <= static_cast<std::size_t>(n)) return s;
    // An odd n gives the extra code point to the tail: "abcdefgh" with n = 5 becomes "ab … fgh".
    // The separator comes on top of n.
    const std::size_t head = static_cast<std::size_t>(n / 2);
    const std::size_t tail = static_cast<std::size_t>(n) - head;
    std::u32string first(runes.begin(), runes.begin() + static_cast<std::ptrdiff_t>(head));
    std::u32string last(runes.end() - static_cast<std::ptrdiff_t>(tail), runes.end());
    return core::utf8::fromRunes(first) + " … " + core::utf8::fromRunes(last);
}

}  // namespace orvanta::console
