#pragma once
// Every show of a subtitle window goes through healWindowVisibility: the window is watched for a
// short while, hidden and shown again when it came up hidden, minimised, off screen or without a
// size (at most three times), and nudged to repaint once it is fine. The shows start that watch as
// a background task of its own and go on at once, so a show costs the window-operation worker no
// wait. Also the operations that show, hide and re-synchronise the whole projection window set;
// they run on the window-operation worker.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/tasks.hpp"
#include "display/windows/window_geometry.hpp"
#include "display/windows/window_op_queue.hpp"
#include "display/windows/window_options.hpp"
#include "kit/window.hpp"

namespace orvanta::display {

class WindowRegistry;

// The single combined window as the projection operations drive it.
struct SingleWindowHooks {
    std::function<bool()> enabled;
    std::function<void(const std::vector<std::string>& targets)> rebuild;
    std::function<void()> show;
};

struct VisibilityRepairServices {
    NativeOpsPtr native;                 // null: platformNativeOps()
    WindowGeometry* geometry = nullptr;  // readiness wait, restores and saves; required
    std::function<GeometryWindowPtr(kit::NativeWindow*)> geometryOf;  // null: kitGeometryOf
    WindowVisibilityTracker* tracker = nullptr;                         // required
    WindowOptions* options = nullptr;                                   // the show sequence's tasks
    WindowRegistry* registry = nullptr;
    SleepFn sleep;        // null: the thread sleeps
    core::SafeGo safeGo;  // the watches of shown windows ("heal_window_visibility"); null: core::safeGo

    std::function<kit::WindowPtr()> speakerWindow;
    std::function<std::string()> currentSourceLang;
    std::function<std::vector<std::string>(std::string_view speaker)> targetsExceptSource;
    // Makes the language's widget and window exist. Called on the worker, it may only arrange for
    // them (the widgets belong to the UI thread) and show the window once it exists.
    std::function<void(std::string_view language)> ensureTranslationWindow;
    std::function<void(std::string_view language)> clearTranslationDisplay;
    std::function<void()> refreshSourceStreamDisplay;
    std::function<void()> clearLastRequestSignature;  // empties lastRequestSignature
    // Writes "ui.proj_window_visible" along with the registry's projection flag; may be null.
    std::function<void(bool)> persistProjectionVisible;
    // Right before the speaker window or a language window is shown (its first placement); may be
    // null.
    std::function<void(const kit::WindowPtr&)> beforeShow;
    SingleWindowHooks singleWindow;
};

class VisibilityRepair {
public:
    static constexpr int kMaxRepairs = 3;
    static constexpr auto kReadyTimeout = std::chrono::seconds(10);
    static constexpr auto kCheckInterval = std::chrono::milliseconds(400);
    static constexpr auto kHiddenPause = std::chrono::milliseconds(120);
    static constexpr auto kNudgeHold = std::chrono::milliseconds(30);

    explicit VisibilityRepair(VisibilityRepairServices services);
    // The application keeps its repair until the process ends; destroying one (tests) stops the
    // watches at their next look and waits for them.
    ~VisibilityRepair();
    VisibilityRepair(const VisibilityRepair&) = delete;
    VisibilityRepair& operator=(const VisibilityRepair&) = delete;

    // Returns when the window is fine, given up, or no longer wanted.
    void healWindowVisibility(const kit::WindowPtr& w, std::string_view reason, std::function<bool()> wanted,
                              std::function<void()> repaired);
    void nudgeWindowRepaint(kit::NativeWindow* w, std::string_view reason);

    // The show sequence of a language window; the shown flag is set right after the show.
    void showLanguageWindow(const kit::WindowPtr& w, const std::string& language, std::string_view reason);
    // The translation arrival show: nothing when the language window is not wanted.
    void showArrivedLanguageWindow(const std::string& language);
    void showProjectionWindows(std::string_view reason);
    // Saves the bounds of the speaker window and every language window, bumps their visibility
    // generations and hides them (clearing the languages' shown flags); with withLogs one log line
    // per language window. The projection flag is the caller's.
    void hideSpeakerAndLanguageWindows(bool withLogs);
    void syncLanguageWindows();

    // The wanted tests.
    bool languageWanted(std::string_view language) const;
    bool speakerWanted() const;

private:
    // healWindowVisibility on a background task of its own.
    void watch(const kit::WindowPtr& w, std::string_view reason, std::function<bool()> wanted,
               std::function<void()> repaired);
    void sleep(core::Duration d) const;
    GeometryWindowPtr geometryOf(kit::NativeWindow* w) const;
    bool singleMode() const;
    std::string speakerLanguage() const;
    std::vector<std::string> targets() const;

    VisibilityRepairServices m_services;
    NativeOpsPtr m_native;
    std::atomic<bool> m_stopping{false};
    // A nudge and a first placement do not overlap: the nudge puts back the bounds it read before
    // its hold, and a placement reads where the windows stand to move them apart.
    std::mutex m_boundsMu;
    core::TaskGroup m_watches;
};

// A snapshot counts as broken when it has no size, is not visible, is minimised or off screen.
bool windowLooksBroken(const platform::VisibilitySnapshot& snapshot);

}  // namespace orvanta::display
