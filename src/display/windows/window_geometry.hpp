#pragma once
// Window geometry persistence: the size and position of the speaker window, every language
// window, the background-image window and the main console window kept in the preference store
// as outer size and screen position, and restored with retries until the native window exists.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/prefs.hpp"
#include "core/tasks.hpp"
#include "display/windows/window_op_queue.hpp"
#include "kit/geometry.hpp"
#include "kit/window.hpp"
#include "platform/window_control.hpp"

namespace orvanta::display {

inline constexpr int kWindowPositionLimit = 31999;
// Speaker and language windows.
inline constexpr int kOverlayMinWidth = 320, kOverlayMaxWidth = 1920;
inline constexpr int kOverlayMinHeight = 64, kOverlayMaxHeight = 720;
inline constexpr int kOverlayDefaultWidth = 720, kOverlayDefaultHeight = 96;
// The main console window at start.
inline constexpr int kMainDefaultWidth = 900, kMainDefaultHeight = 820;
inline constexpr int kMainMinWidth = 640, kMainMaxWidth = 2200;
inline constexpr int kMainMinHeight = 600, kMainMaxHeight = 1400;
inline constexpr int kMainDefaultPos = 80;
// The fallback entries of the speaker window: read, removed by a reset, never written.
inline constexpr std::string_view kSpeakerFallbackKey = "__speaker__";
inline constexpr std::string_view kLanguageWindowKeyPrefix = "proj_trans_";

std::string trimWindowKey(std::string_view key);
// "translate.window." + the key's language code + "." + field.
std::string windowStateKey(std::string_view key, std::string_view field);
std::string backgroundWindowPrefKey(std::string_view field);
std::string mainWindowPrefKey(std::string_view field);
bool isValidWindowPosition(long long x, long long y);
// w + 0.5 with the fraction dropped.
long long roundWindowLength(double v);

struct WindowBounds {
    int x = 0, y = 0, width = 0, height = 0;
    bool ok = false;
};

// What geometry persistence needs of a window; a kit window through kitGeometryWindow, a fake in
// tests.
class GeometryWindow {
public:
    virtual ~GeometryWindow() = default;
    virtual bool hasCanvas() const = 0;
    // The window's diagnostic label in log lines ("unknown" when it has none).
    virtual std::string diagLabel() const { return "unknown"; }
    virtual kit::SizeF canvasSize() const = 0;
    // A toolkit resize: the content size.
    virtual void resizeCanvas(kit::SizeF size) = 0;
    virtual core::Result<platform::x11::Point> nativePosition() = 0;
    virtual core::Result<platform::OuterSize> nativeOuterSize() = 0;
    virtual core::Status setNativePosition(int x, int y) = 0;
    virtual core::Status setNativeOuterBounds(int x, int y, int width, int height) = 0;
    // Places the window before its first show, else natively.
    virtual core::Status setPositionSmooth(int x, int y) = 0;
};
using GeometryWindowPtr = std::shared_ptr<GeometryWindow>;

// The adapter of a kit window over native window control; null for a null window.
GeometryWindowPtr kitGeometryWindow(kit::WindowPtr window);

// setWindowPositionSmooth: the toolkit's position-before-show (which also moves a shown window).
core::Status setWindowPositionSmooth(kit::Window* window, int x, int y);

struct MainWindowStart {
    int width = kMainDefaultWidth, height = kMainDefaultHeight;
    std::optional<platform::x11::Point> position;  // a usable saved position
};

struct WindowGeometryServices {
    core::PreferenceStore* prefs = nullptr;
    core::Clock* clock = nullptr;  // null: the system clock
    SleepFn sleep;                       // null: the thread sleeps
    // Posts a UI task (postUI); null runs the task in place.
    std::function<void(std::string source, std::function<void()> task)> postUI;
    core::SafeGo safeGo;  // null: core::safeGo
    // Whether a saved rectangle lies on a monitor that is there: a place saved on a monitor since
    // unplugged counts as none. Null: every usable place counts.
    std::function<bool(const platform::x11::Rect&)> onAMonitor;
};

// Created once by the start-up routine and kept until the process ends: the background tasks of
// the *Later operations use it.
class WindowGeometry {
public:
    explicit WindowGeometry(WindowGeometryServices services);

    // --- language family ("translate.window.") ---
    bool hasSavedWindowState(std::string_view key) const;
    std::optional<platform::x11::Point> savedWindowPosition(std::string_view key) const;
    void saveWindowState(const GeometryWindowPtr& window, std::string_view key);
    void saveWindowBounds(std::string_view key, int x, int y, bool positionKnown, bool sizeKnown, double width,
                          double height);
    // A window with no saved height takes defaultHeight (within the overlay's bounds).
    void restoreWindowSize(const GeometryWindowPtr& window, std::string_view key, int defaultHeight = kOverlayDefaultHeight);
    void restoreWindowBounds(const GeometryWindowPtr& window, std::string_view key);
    // Whether the window was placed; an error when placing failed.
    core::Result<bool> applySavedWindowPosition(const GeometryWindowPtr& window, std::string_view key);
    void restoreWindowBoundsLater(const GeometryWindowPtr& window, std::string_view key);
    // The speaker window for a speaker language, falling back to the "__speaker__" entries.
    void restoreWindowForKey(const GeometryWindowPtr& window, std::string_view key, bool full);
    void clearWindowState(std::string_view key);
    // The position saved under the key reads as none for the rest of the run, or until a position
    // is saved under the key again; what is stored stays. For a window whose stored place is
    // another window's: the speaker window and the language window of its language share a key.
    void setAsideSavedPosition(std::string_view key);

    // --- background family ("background.image.window.") ---
    void saveBackgroundWindowState(const GeometryWindowPtr& window);
    void saveBackgroundWindowBounds(int x, int y, bool positionKnown, bool sizeKnown, double width, double height);
    void restoreBackgroundWindowBounds(const GeometryWindowPtr& window);
    void restoreBackgroundWindowBoundsLater(const GeometryWindowPtr& window);

    // --- main family ("main.window.") ---
    void saveMainWindowState(const GeometryWindowPtr& window);
    // The size and position to start with; an unusable saved position rewrites "pos_saved" false.
    MainWindowStart mainWindowAtStart();
    // Resizes the main window and, for a usable saved position, starts the background task
    // "apply_window_options_later" that moves it there once it is ready.
    void restoreMainWindowAtStart(const GeometryWindowPtr& window);

    // --- readiness ---
    static std::optional<platform::x11::Point> nativeWindowPosition(const GeometryWindowPtr& window);
    // Runs apply in the UI task "retry_until_window_ready" until the window is ready, waiting
    // at most 2 s per answer; true when it became ready before the deadline.
    bool retryUntilWindowReady(const GeometryWindowPtr& window, std::function<void()> apply, core::Duration timeout);
    bool applyWhenWindowReady(const GeometryWindowPtr& window, const std::function<void()>& apply,
                              core::Duration timeout);
    // The step until the window is ready and it succeeds, for at most 30 s; logs the first real
    // failure and a later recovery.
    RetryOutcome runWindowSetupStep(const GeometryWindowPtr& window, std::string_view name,
                                    const std::function<core::Status()>& apply);

private:
    struct Family;
    void saveBounds(const Family& family, int x, int y, bool positionKnown, bool sizeKnown, double width,
                    double height);
    void saveState(const Family& family, const GeometryWindowPtr& window);
    void restoreBounds(const Family& family, const GeometryWindowPtr& window);
    std::optional<platform::x11::Point> savedPosition(const Family& family) const;
    core::Clock& clock() const;
    void sleep(core::Duration d) const;
    void go(std::string name, std::function<void()> fn) const;

    WindowGeometryServices m_services;
    // Positions set aside, by their "pos_saved" key, with the value set aside.
    mutable std::mutex m_asideMu;
    std::map<std::string, platform::x11::Point, std::less<>> m_aside;
};

}  // namespace orvanta::display
