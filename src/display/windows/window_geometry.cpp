/*
 * Saves and restores window positions and sizes through the preference store and waits for native
 * windows that are not ready yet. Subtitle and background windows share saveBounds, savedPosition
 * and restoreBounds, with a Family choosing the preference keys and the save limits; the main
 * window has its own path, based on canvas size. The Later methods do their work in background
 * tasks that retry until the native position can be read; these tasks capture this, so the object
 * has to outlive them. A position set aside counts as absent until a new one is saved or the state
 * is cleared.
 */
#include "display/windows/window_geometry.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "display/windows/window_diag_labels.hpp"
#include "textfix/language.hpp"

namespace orvanta::display {

using namespace std::chrono_literals;

namespace {

constexpr auto kRestoreTimeout = 30s;
constexpr auto kSetupStepTimeout = 30s;
// How long one try waits for its UI task before it counts as not ready; the whole retry has its
// own, longer timeout.
constexpr auto kAnswerWait = 2s;

// Forwards to the kit window and the platform calls. It needs a non-null window, which
// kitGeometryWindow checks, and shares ownership, so background tasks can still use the object
// after the window has closed.
class KitGeometryWindow final : public GeometryWindow {
public:
    explicit KitGeometryWindow(kit::WindowPtr w) : m_w(std::move(w)) {}

    // A closed window reports no canvas, which makes saveState leave the stored bounds alone.
    bool hasCanvas() const override { return !m_w->Closed(); }
    std::string diagLabel() const override { return windowDiagLabel(m_w.get()); }
    kit::SizeF canvasSize() const override { return m_w->Canvas().Size(); }
    void resizeCanvas(kit::SizeF size) override { m_w->Resize(size); }
    core::Result<platform::x11::Point> nativePosition() override { return platform::GetPosition(m_w.get()); }
    core::Result<platform::OuterSize> nativeOuterSize() override { return platform::GetOuterSize(m_w.get()); }
    core::Status setNativePosition(int x, int y) override { return platform::SetPosition(m_w.get(), x, y); }
    core::Status setNativeOuterBounds(int x, int y, int width, int height) override {
        return platform::SetOuterBounds(m_w.get(), x, y, width, height);
    }
    core::Status setPositionSmooth(int x, int y) override { return setWindowPositionSmooth(m_w.get(), x, y); }

private:
    kit::WindowPtr m_w;
};

// A one-place answer slot whose wait also ends when its timer expires.
class AnswerSlot {
public:
    // The first of answer and expire to come closes the slot, and it may be called from another
    // thread than the waiting one.
    void answer(bool ready) {
        {
            std::lock_guard lock(m_mu);
            if (m_done) return;  // a late answer finds the slot closed and is ignored
            m_done = true;
            m_ready = ready;
            m_answered = true;
        }
        m_cv.notify_all();
    }
    // Leaves m_answered false, so the waiter wakes and reads the try as not ready. After an answer
    // it changes nothing.
    void expire() {
        {
            std::lock_guard lock(m_mu);
            m_done = true;
        }
        m_cv.notify_all();
    }
    // True when an answer came and it said ready.
    bool waitReady() {
        std::unique_lock lock(m_mu);
        m_cv.wait(lock, [&] { return m_done; });
        return m_answered && m_ready;
    }

private:
    std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_done = false, m_answered = false, m_ready = false;
};

// Clamps while the value is still 64 bits wide, so a huge stored number ends at the limit instead
// of wrapping in the cast.
int clampInt(long long v, int lo, int hi) { return static_cast<int>(std::clamp<long long>(v, lo, hi)); }

}  // namespace

// Describes one set of preference keys. The limits are used only when saving, so the reading and
// restoring methods pass zeros. The key function also serves as identity: restoreBounds compares
// it to tell subtitle windows from the background window.
struct WindowGeometry::Family {
    std::string (*key)(std::string_view prefix, std::string_view field);
    std::string prefixArg;  // the window key for the language family
    int minWidth, maxWidth, minHeight, maxHeight;  // max 0: no upper limit on save

    std::string operator()(std::string_view field) const { return key(prefixArg, field); }
};

namespace {

std::string languageFamilyKey(std::string_view windowKey, std::string_view field) {
    return windowStateKey(windowKey, field);
}
// There is one background window, so the prefix argument is ignored.
std::string backgroundFamilyKey(std::string_view, std::string_view field) { return backgroundWindowPrefKey(field); }

}  // namespace

std::string trimWindowKey(std::string_view key) { return std::string(core::trim(key)); }

// Builds the preference key in steps: trim, drop the language window prefix, normalise the
// language, lower the case. If normalising gives nothing, the lowered text itself is used, and if
// that is empty too, the code is "unknown", so field "width" gives
// "translate.window.unknown.width". A language window and a speaker key for the same language
// therefore share one saved state.
std::string windowStateKey(std::string_view key, std::string_view field) {
    std::string_view rest = core::trim(key);
    if (rest.starts_with(kLanguageWindowKeyPrefix)) rest.remove_prefix(kLanguageWindowKeyPrefix.size());
    std::string code(core::trim(core::toLower(textfix::NormalizeLanguage(rest))));
    if (code.empty()) code = std::string(core::trim(core::toLower(rest)));
    if (code.empty()) code = "unknown";
    std::string out = "translate.window.";
    out += code;
    out += '.';
    out += field;
    return out;
}

std::string backgroundWindowPrefKey(std::string_view field) {
    return std::string("background.image.window.") + std::string(field);
}

std::string mainWindowPrefKey(std::string_view field) { return std::string("main.window.") + std::string(field); }

// Both limits are inclusive. The arguments are 64 bits wide so that stored values can be tested
// before they are narrowed to int.
bool isValidWindowPosition(long long x, long long y) {
    return x >= -kWindowPositionLimit && x <= kWindowPositionLimit && y >= -kWindowPositionLimit &&
           y <= kWindowPositionLimit;
}

// Adds a half and cuts the fraction: 719.5 becomes 720 and 640.4 becomes 640. NaN and infinity
// become 0, because converting them to an integer is undefined.
long long roundWindowLength(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<long long>(std::trunc(v + 0.5));
}

GeometryWindowPtr kitGeometryWindow(kit::WindowPtr window) {
    if (!window) return nullptr;
    return std::make_shared<KitGeometryWindow>(std::move(window));
}

// Hands the position to the kit through SetPositionBeforeShow instead of the platform's
// SetPosition; the only failure reported here is a missing window.
core::Status setWindowPositionSmooth(kit::Window* window, int x, int y) {
    if (!window) return core::fail("window is nil");
    window->SetPositionBeforeShow(x, y);
    return {};
}

WindowGeometry::WindowGeometry(WindowGeometryServices services) : m_services(std::move(services)) {}

core::Clock& WindowGeometry::clock() const { return m_services.clock ? *m_services.clock : core::systemClock(); }

void WindowGeometry::sleep(core::Duration d) const {
    if (m_services.sleep)
        m_services.sleep(d);
    else
        std::this_thread::sleep_for(d);
}

void WindowGeometry::go(std::string name, std::function<void()> fn) const {
    if (m_services.safeGo)
        m_services.safeGo(std::move(name), std::move(fn));
    else
        core::safeGo(std::move(name), std::move(fn));
}

// ---- saving ----

void WindowGeometry::saveBounds(const Family& f, int x, int y, bool positionKnown, bool sizeKnown, double width,
                                double height) {
    auto& prefs = *m_services.prefs;
    // Size and position are stored independently, so an unknown one keeps its earlier value. A NaN
    // width rounds to 0 and is then raised to the family's minimum before it is stored.
    if (sizeKnown) {
        long long w = std::max<long long>(roundWindowLength(width), f.minWidth);
        long long h = std::max<long long>(roundWindowLength(height), f.minHeight);
        if (f.maxWidth > 0) w = std::min<long long>(w, f.maxWidth);
        if (f.maxHeight > 0) h = std::min<long long>(h, f.maxHeight);
        prefs.setInt(f("width"), w);
        prefs.setInt(f("height"), h);
    }
    if (positionKnown && isValidWindowPosition(x, y)) {
        {
            std::lock_guard lock(m_asideMu);
            // A new save makes the position count again, even when it has the same coordinates as
            // the one set aside.
            m_aside.erase(f("pos_saved"));
        }
        prefs.setInt(f("pos_x"), x);
        prefs.setInt(f("pos_y"), y);
        // Written after both coordinates, so the flag does not announce a first position before
        // its values are there.
        prefs.setBool(f("pos_saved"), true);
    }
}

// Measures the window and passes on what could be read; a position that cannot be read leaves the
// stored one in place.
void WindowGeometry::saveState(const Family& f, const GeometryWindowPtr& window) {
    if (!window || !window->hasCanvas()) return;
    int x = 0, y = 0;
    bool positionKnown = false;
    if (auto pos = window->nativePosition()) {
        x = pos->x;
        y = pos->y;
        positionKnown = true;
    }
    // An outer size that cannot be measured keeps the saved one: storing the smaller canvas size
    // instead would shrink the window from one save to the next.
    int w = 0, h = 0;
    bool sizeKnown = false;
    if (auto size = window->nativeOuterSize(); size && size->width >= 1 && size->height >= 1) {
        w = size->width;
        h = size->height;
        sizeKnown = true;
    }
    saveBounds(f, x, y, positionKnown, sizeKnown, w, h);
}

void WindowGeometry::saveWindowBounds(std::string_view key, int x, int y, bool positionKnown, bool sizeKnown,
                                      double width, double height) {
    saveBounds(Family{languageFamilyKey, std::string(key), kOverlayMinWidth, kOverlayMaxWidth, kOverlayMinHeight,
                      kOverlayMaxHeight},
               x, y, positionKnown, sizeKnown, width, height);
}

void WindowGeometry::saveWindowState(const GeometryWindowPtr& window, std::string_view key) {
    saveState(Family{languageFamilyKey, std::string(key), kOverlayMinWidth, kOverlayMaxWidth, kOverlayMinHeight,
                     kOverlayMaxHeight},
              window);
}

void WindowGeometry::saveBackgroundWindowBounds(int x, int y, bool positionKnown, bool sizeKnown, double width,
                                                double height) {
    // The zero maxima switch off the upper limits, so a background window may be saved at any
    // larger size; the minimum sizes still apply.
    saveBounds(Family{backgroundFamilyKey, {}, kOverlayMinWidth, 0, kOverlayMinHeight, 0}, x, y, positionKnown,
               sizeKnown, width, height);
}

void WindowGeometry::saveBackgroundWindowState(const GeometryWindowPtr& window) {
    saveState(Family{backgroundFamilyKey, {}, kOverlayMinWidth, 0, kOverlayMinHeight, 0}, window);
}

// Stores the canvas size, which restoreMainWindowAtStart gives back to resizeCanvas, whereas the
// other windows store outer sizes. Nothing is clamped here; mainWindowAtStart applies the limits
// when it reads.
void WindowGeometry::saveMainWindowState(const GeometryWindowPtr& window) {
    if (!window) return;
    auto& prefs = *m_services.prefs;
    kit::SizeF canvas = window->canvasSize();
    prefs.setInt(mainWindowPrefKey("width"), roundWindowLength(canvas.width));
    prefs.setInt(mainWindowPrefKey("height"), roundWindowLength(canvas.height));
    if (auto pos = window->nativePosition(); pos && isValidWindowPosition(pos->x, pos->y)) {
        prefs.setInt(mainWindowPrefKey("pos_x"), pos->x);
        prefs.setInt(mainWindowPrefKey("pos_y"), pos->y);
        prefs.setBool(mainWindowPrefKey("pos_saved"), true);
    }
}

// ---- reading and restoring ----

bool WindowGeometry::hasSavedWindowState(std::string_view key) const {
    auto& prefs = *m_services.prefs;
    if (prefs.getBool(windowStateKey(key, "pos_saved"), false)) return true;
    // A size counts only when both lengths are positive; a width alone is not a saved state.
    return prefs.getInt(windowStateKey(key, "width"), 0) > 0 && prefs.getInt(windowStateKey(key, "height"), 0) > 0;
}

// Returns the stored position only if it is flagged as saved, lies within the limits, is on a
// monitor according to the hook, when there is one, and has not been set aside. Otherwise the
// caller gets nothing and keeps the window where it is.
std::optional<platform::x11::Point> WindowGeometry::savedPosition(const Family& f) const {
    auto& prefs = *m_services.prefs;
    if (!prefs.getBool(f("pos_saved"), false)) return std::nullopt;
    long long x = prefs.getInt(f("pos_x"), 0), y = prefs.getInt(f("pos_y"), 0);
    if (!isValidWindowPosition(x, y)) return std::nullopt;
    const platform::x11::Point pos{static_cast<int>(x), static_cast<int>(y)};
    if (m_services.onAMonitor) {
        const auto w = prefs.getInt(f("width"), kOverlayDefaultWidth), h = prefs.getInt(f("height"), kOverlayDefaultHeight);
        // The clamp to 1..100000 is only for this test: it keeps the cast within int and gives the
        // rectangle an area even if a stored size is 0.
        const platform::x11::Rect saved{pos.x, pos.y, static_cast<int>(std::clamp<long long>(w, 1, 100000)),
                                        static_cast<int>(std::clamp<long long>(h, 1, 100000))};
        if (!m_services.onAMonitor(saved)) return std::nullopt;
    }
    std::lock_guard lock(m_asideMu);
    // Compared by value, so an entry only hides the exact position it was made for, not one stored
    // later by another writer.
    if (auto it = m_aside.find(f("pos_saved")); it != m_aside.end() && it->second == pos) return std::nullopt;
    return pos;
}

// Hides the position from later reads without touching the preferences, so hasSavedWindowState
// still reports a saved state. If there is no usable position, or it is already set aside, nothing
// changes.
void WindowGeometry::setAsideSavedPosition(std::string_view key) {
    const Family f{languageFamilyKey, std::string(key), 0, 0, 0, 0};
    auto pos = savedPosition(f);
    if (!pos) return;
    std::lock_guard lock(m_asideMu);
    m_aside[f("pos_saved")] = *pos;
}

std::optional<platform::x11::Point> WindowGeometry::savedWindowPosition(std::string_view key) const {
    return savedPosition(Family{languageFamilyKey, std::string(key), 0, 0, 0, 0});
}

// Tries to set position and size in one native call. Without a usable position, or when that call
// fails, it resizes the canvas and then sets the position separately.
void WindowGeometry::restoreBounds(const Family& f, const GeometryWindowPtr& window) {
    if (!window) return;
    auto& prefs = *m_services.prefs;
    // No upper limit here: a size another writer stored is taken as it stands.
    // With no size saved, a subtitle window keeps the size it was made or first placed with: its
    // height for its line count at its text size, its width narrowed to fit beside the others.
    long long fallbackWidth = kOverlayDefaultWidth, fallbackHeight = kOverlayDefaultHeight;
    // Only subtitle windows fall back to their present size; the background window uses the
    // defaults. A canvas narrower than the minimum is ignored for the width, and the height can
    // only raise the default, not lower it.
    if (f.key == &languageFamilyKey && window->hasCanvas()) {
        const kit::SizeF canvas = window->canvasSize();
        if (canvas.width >= kOverlayMinWidth) fallbackWidth = roundWindowLength(canvas.width);
        fallbackHeight = std::max<long long>(fallbackHeight, roundWindowLength(canvas.height));
    }
    // The fallback applies only when no width is stored. The bound at INT32_MAX keeps the cast to
    // int from overflowing.
    int width = static_cast<int>(std::clamp<long long>(prefs.getInt(f("width"), fallbackWidth), kOverlayMinWidth,
                                                       INT32_MAX));
    int height = static_cast<int>(std::clamp<long long>(prefs.getInt(f("height"), fallbackHeight),
                                                        kOverlayMinHeight, INT32_MAX));
    auto pos = savedPosition(f);
    if (pos && window->setNativeOuterBounds(pos->x, pos->y, width, height)) return;
    window->resizeCanvas({static_cast<float>(width), static_cast<float>(height)});
    if (pos) (void)window->setNativePosition(pos->x, pos->y);
}

void WindowGeometry::restoreWindowBounds(const GeometryWindowPtr& window, std::string_view key) {
    restoreBounds(Family{languageFamilyKey, std::string(key), 0, 0, 0, 0}, window);
}

void WindowGeometry::restoreBackgroundWindowBounds(const GeometryWindowPtr& window) {
    restoreBounds(Family{backgroundFamilyKey, {}, 0, 0, 0, 0}, window);
}

// Unlike restoreBounds this applies the upper limits as well, sets no position, and takes the
// height for an unsaved window from the caller.
void WindowGeometry::restoreWindowSize(const GeometryWindowPtr& window, std::string_view key, int defaultHeight) {
    if (!window) return;
    auto& prefs = *m_services.prefs;
    int width = clampInt(prefs.getInt(windowStateKey(key, "width"), kOverlayDefaultWidth), kOverlayMinWidth,
                         kOverlayMaxWidth);
    int height = clampInt(prefs.getInt(windowStateKey(key, "height"), defaultHeight), kOverlayMinHeight,
                          kOverlayMaxHeight);
    window->resizeCanvas({static_cast<float>(width), static_cast<float>(height)});
}

// Returns false when there is no window or no usable position, which is not an error; a failure
// means there was a position but it could not be set.
core::Result<bool> WindowGeometry::applySavedWindowPosition(const GeometryWindowPtr& window, std::string_view key) {
    if (!window) return false;
    auto pos = savedWindowPosition(key);
    if (!pos) return false;
    if (auto st = window->setPositionSmooth(pos->x, pos->y); !st) return core::fail(st.error());
    return true;
}

void WindowGeometry::restoreWindowBoundsLater(const GeometryWindowPtr& window, std::string_view key) {
    if (!window) return;
    // The key is copied into the task because the caller's view may not live until it runs.
    go("restore_translation_window_bounds", [this, window, key = std::string(key)] {
        retryUntilWindowReady(window, [this, window, key] { restoreWindowBounds(window, key); }, kRestoreTimeout);
    });
}

void WindowGeometry::restoreBackgroundWindowBoundsLater(const GeometryWindowPtr& window) {
    if (!window) return;
    go("restore_background_image_window_bounds", [this, window] {
        retryUntilWindowReady(window, [this, window] { restoreBackgroundWindowBounds(window); }, kRestoreTimeout);
    });
}

// Applies the state saved for key, or that of kSpeakerFallbackKey when key has none. A full
// restore acts at once and again in the background, for a native window that is not ready yet; the
// other form only sets the size and passes the position through setPositionSmooth.
void WindowGeometry::restoreWindowForKey(const GeometryWindowPtr& window, std::string_view key, bool full) {
    if (!window) return;
    std::string effective = trimWindowKey(key);
    if (!hasSavedWindowState(effective)) effective = std::string(kSpeakerFallbackKey);
    if (full) {
        restoreWindowBounds(window, effective);
        restoreWindowBoundsLater(window, effective);
    } else {
        // The height the window was made with, or 0 once it is closed; the larger of it and the
        // default is used when no height is saved.
        const int made = window->hasCanvas() ? static_cast<int>(roundWindowLength(window->canvasSize().height)) : 0;
        restoreWindowSize(window, effective, std::max(kOverlayDefaultHeight, made));
        (void)applySavedWindowPosition(window, effective);
    }
}

void WindowGeometry::clearWindowState(std::string_view key) {
    // A blank key would still form a valid preference key and wipe whatever is stored under it.
    if (core::trim(key).empty()) return;
    auto& prefs = *m_services.prefs;
    for (std::string_view field : {"width", "height", "pos_x", "pos_y", "pos_saved"})
        prefs.remove(windowStateKey(key, field));
    std::lock_guard lock(m_asideMu);
    // The mark goes with the state, or it would hide a later position that happened to have the
    // same coordinates.
    m_aside.erase(windowStateKey(key, "pos_saved"));
}

// Reads the main window's size and position within their limits. It also writes: a stored position
// outside the limits has its flag cleared, so the next start does not try it again.
MainWindowStart WindowGeometry::mainWindowAtStart() {
    auto& prefs = *m_services.prefs;
    MainWindowStart start;
    start.width = clampInt(prefs.getInt(mainWindowPrefKey("width"), kMainDefaultWidth), kMainMinWidth, kMainMaxWidth);
    start.height =
        clampInt(prefs.getInt(mainWindowPrefKey("height"), kMainDefaultHeight), kMainMinHeight, kMainMaxHeight);
    if (prefs.getBool(mainWindowPrefKey("pos_saved"), false)) {
        long long x = prefs.getInt(mainWindowPrefKey("pos_x"), kMainDefaultPos);
        long long y = prefs.getInt(mainWindowPrefKey("pos_y"), kMainDefaultPos);
        if (isValidWindowPosition(x, y))
            start.position = platform::x11::Point{static_cast<int>(x), static_cast<int>(y)};
        else
            prefs.setBool(mainWindowPrefKey("pos_saved"), false);
    }
    return start;
}

// The size is set at once, while the position is left to a background task because it needs a
// native window that is ready.
void WindowGeometry::restoreMainWindowAtStart(const GeometryWindowPtr& window) {
    if (!window) return;
    MainWindowStart start = mainWindowAtStart();
    window->resizeCanvas({static_cast<float>(start.width), static_cast<float>(start.height)});
    if (!start.position) return;
    auto pos = *start.position;
    go("apply_window_options_later", [this, window, pos] {
        runWindowSetupStep(window, "main_window_position",
                           [&] { return ignoreWindowNotReady(window->setNativePosition(pos.x, pos.y)); });
    });
}

// ---- readiness ----

std::optional<platform::x11::Point> WindowGeometry::nativeWindowPosition(const GeometryWindowPtr& window) {
    if (!window) return std::nullopt;
    auto pos = window->nativePosition();
    if (!pos) return std::nullopt;
    return *pos;
}

// Runs apply on every try, ready or not, and returns true after a try that found the window ready
// before applying. The pauses grow as 20, 40, 80, 160, 320 and then 500 ms. The deadline is tested
// after a try, so there is at least one, and the call may end later than the timeout. It blocks on
// the UI task's answer and must not be called on the thread that runs postUI tasks.
bool WindowGeometry::retryUntilWindowReady(const GeometryWindowPtr& window, std::function<void()> apply,
                                           core::Duration timeout) {
    if (!window) return false;
    auto& clk = clock();
    const auto deadline = clk.now() + timeout;
    core::Duration delay = 20ms;
    // Shared with the posted tasks, because one that answers too late may still run after this
    // method has returned.
    auto shared = std::make_shared<std::function<void()>>(std::move(apply));
    for (;;) {
        // Each try has a fresh slot, so a late answer from an earlier one cannot be taken for the
        // present one.
        auto slot = std::make_shared<AnswerSlot>();
        auto timer = clk.afterFunc(kAnswerWait, [slot] { slot->expire(); });
        auto task = [window, shared, slot] {
            // Asked before apply runs, so a true answer means that apply had a ready window to
            // work on.
            bool ready = nativeWindowPosition(window).has_value();
            if (*shared) (*shared)();
            slot->answer(ready);
        };
        if (m_services.postUI)
            m_services.postUI("retry_until_window_ready", std::move(task));
        else
            task();
        bool ready = slot->waitReady();
        timer->stop();
        if (ready) return true;
        if (clk.now() > deadline) return false;
        sleep(delay);
        delay = std::min<core::Duration>(delay * 2, 500ms);
    }
}

// Unlike retryUntilWindowReady, this posts nothing to the UI thread; the readiness test and apply
// go straight to the retry helper, with the same clock and sleep.
bool WindowGeometry::applyWhenWindowReady(const GeometryWindowPtr& window, const std::function<void()>& apply,
                                          core::Duration timeout) {
    return retryApplyUntilReady([&] { return nativeWindowPosition(window).has_value(); }, apply, timeout,
                                [this](core::Duration d) { sleep(d); }, clock());
}

// Runs one set-up step until it succeeds or 30 seconds are over, and keeps the log short: the
// first real failure is logged, later ones are not, and a window that is merely not ready is not
// logged at all. A null apply counts as a success.
RetryOutcome WindowGeometry::runWindowSetupStep(const GeometryWindowPtr& window, std::string_view name,
                                                const std::function<core::Status()>& apply) {
    if (!window) return {};
    bool loggedFailure = false;
    auto logged = [&]() -> core::Status {
        core::Status st = apply ? apply() : core::Status{};
        if (!st && !loggedFailure && !platform::IsWindowNotReady(st.error())) {
            core::logf("window_setup_failed window={} step={} err={}", core::quote(window->diagLabel()),
                       core::quote(name), core::quote(st.error().text()));
            loggedFailure = true;
        }
        return st;
    };
    auto outcome = retryApplyUntilSucceeded([&] { return nativeWindowPosition(window).has_value(); }, logged,
                                            kSetupStepTimeout, [this](core::Duration d) { sleep(d); }, clock());
    // Logged only after a logged failure, so each recovery line has a failure line before it.
    if (outcome.ready && outcome.status && loggedFailure)
        core::logf("window_setup_recovered window={} step={}", core::quote(window->diagLabel()), core::quote(name));
    return outcome;
}

}  // namespace orvanta::display
