/*
 * Changes and reads native windows through GLFW and X11, and tells a user's move or resize from
 * the ones requested here. Setters go through change and onMain, which run the operation on the
 * main thread and wait for its result, unless the caller is that thread. In the other direction,
 * hooks on each window bring map, configure and resize-end events back. Both sides share one Entry
 * per window, kept in a table under a single mutex. ConfigureWindowControl belongs on the main
 * thread, since it records its caller as that thread.
 */
#include "platform/window_control.hpp"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "core/log.hpp"
#include "platform/x11_root_queries.hpp"

// Xlib's Status macro would shadow core::Status.
#undef Status

namespace orvanta::platform {

const core::Error ErrWindowNotReady("字幕窗口尚未准备好，请先显示字幕端");

bool IsWindowNotReady(const core::Error& err) {
    // Follows the chain of causes, so an error that wraps ErrWindowNotReady is recognised too.
    for (const core::Error* e = &err; e != nullptr; e = e->cause()) {
        if (*e == ErrWindowNotReady) return true;
    }
    return false;
}

core::Error windowTerminatedError() { return core::Error("window handle unavailable (GLFW terminated)"); }

namespace {

using core::Status;

// Per-window state of this layer. Reset whenever the native window behind a kit window is
// destroyed or re-created, so a reused window object or handle never inherits it.
struct Entry {
    // Set under the mutex before the hooks go in, so two threads meeting the same new window do
    // not both install them.
    bool hooksInstalled = false;
    const void* hookToken = nullptr;  // the HookToken of the hooks now installed
    // Tells a window that has gone from one not created yet: only an entry that was once ready is
    // discarded when the window stops being ready.
    bool wasReady = false;
    // Zero until a native handle has been seen; the first handle therefore does not count as a
    // re-creation.
    unsigned long xwindow = 0;
    // Manual changes are reported only while this is set.
    bool borderless = false;
    bool alwaysOnTop = false;
    bool keepBelow = false;
    bool noActivate = false;
    std::optional<core::Rgba> colorKey;
    double opacity = 1.0;
    // What our own last requests asked for, in content coordinates: the change that matches is
    // their answer. Until `answerBy` a request counts as outstanding: every change meanwhile is
    // the window manager's answer to it (it may keep a window inside the screen, say), and the
    // geometry read back is the one asked for, as a synchronous move gives it on other systems.
    std::optional<std::pair<int, int>> expectedPos;
    std::optional<std::pair<int, int>> expectedSize;
    std::chrono::steady_clock::time_point answerBy{};
    // False until the first configure event, which then counts as both a move and a resize.
    bool lastKnown = false;
    int lastX = 0, lastY = 0, lastW = 0, lastH = 0;
    std::function<void()> manualCallback;
    // Moved out under the mutex and stopped after it is released. The timer's function takes the
    // same mutex, so a stop that waited for it under the lock would hang.
    std::unique_ptr<core::Timer> quietTimer;
};

struct Tables {
    std::mutex mu;
    // Shared ownership lets an operation already queued keep its entry after the table has dropped
    // it. Hooks and timers hold weak references and do nothing once it is gone.
    std::unordered_map<const kit::NativeWindow*, std::shared_ptr<Entry>> entries;
    WindowControlOptions options;
};

Tables& tables() {
    // Not deleted, so a hook token that ends during static destruction still finds the mutex and
    // the table.
    static auto* t = new Tables;
    return *t;
}

// Set when the toolkit reports termination and not cleared again, so later calls on unready
// windows fail at once.
std::atomic<bool> g_terminated{false};
// The default id matches no running thread, so until it is set callers take the waiting path in
// onMain.
std::atomic<std::thread::id> g_mainThread{};

core::Clock& clockOf(const WindowControlOptions& o) { return o.clock != nullptr ? *o.clock : core::systemClock(); }

void installHooks(kit::NativeWindow* w, const std::shared_ptr<Entry>& e);

// The entry of w, fresh when w's native window went away since it was last seen.
std::shared_ptr<Entry> entryFor(kit::NativeWindow* w) {
    auto& t = tables();
    bool ready = w->nativeReady();
    std::shared_ptr<Entry> e;
    std::unique_ptr<core::Timer> stale;
    bool install = false;
    {
        std::lock_guard lock(t.mu);
        auto& slot = t.entries[w];
        // The window was ready and no longer is, so its settings, callback and expectations go
        // with the old entry.
        if (slot && slot->wasReady && !ready) {
            stale = std::move(slot->quietTimer);
            slot.reset();
        }
        if (!slot) slot = std::make_shared<Entry>();
        if (ready) slot->wasReady = true;
        if (ready && !slot->hooksInstalled) {
            slot->hooksInstalled = true;
            install = true;
        }
        e = slot;
    }
    if (stale) stale->stop();
    // Done after the lock is released, because installHooks takes the same mutex to record its
    // token.
    if (install) installHooks(w, e);
    return e;
}

// On the main thread: a different client window behind the same kit window means it was
// re-created; whatever was recorded for the old one no longer applies.
void noteHandle(kit::NativeWindow* w, const std::shared_ptr<Entry>& e, const kit::NativeHandle& h) {
    // Called from the hooks and from operations on the main thread, so each call refreshes which
    // thread that is.
    g_mainThread.store(std::this_thread::get_id());
    bool reinstall = false;
    std::unique_ptr<core::Timer> stale;
    {
        std::lock_guard lock(tables().mu);
        // The entry is cleared in place rather than replaced, so the shared and weak references
        // held by queued operations still lead to the current state. Clearing also resets
        // hooksInstalled, which makes the code below install new hooks.
        if (e->xwindow != 0 && e->xwindow != h.xwindow) {
            // A re-created window starts without the old registrations.
            stale = std::move(e->quietTimer);
            *e = Entry{};
        }
        e->xwindow = h.xwindow;
        e->wasReady = true;
        if (!e->hooksInstalled) {
            e->hooksInstalled = true;
            reinstall = true;
        }
    }
    if (stale) stale->stop();
    if (reinstall) installHooks(w, e);
}

// Copies the callback and runs it outside the mutex, since it may well call functions such as
// GetPosition that lock it. With postToUi set it is handed over there; otherwise it runs on the
// calling thread, which may be the timer's.
void runManualChange(const std::weak_ptr<Entry>& weak) {
    auto e = weak.lock();
    if (!e) return;
    std::function<void()> callback;
    std::function<void(std::function<void()>)> post;
    {
        std::lock_guard lock(tables().mu);
        callback = e->manualCallback;
        post = tables().options.postToUi;
    }
    if (!callback) return;
    if (post) {
        post(std::move(callback));
    } else {
        callback();
    }
}

// A change of geometry that no request of ours explains starts (or restarts) the quiet period.
void onConfigured(const std::weak_ptr<Entry>& weak, const kit::NativeGeometry& g) {
    auto e = weak.lock();
    if (!e) return;
    auto& t = tables();
    std::lock_guard lock(t.mu);
    bool moved = !e->lastKnown || e->lastX != g.contentX || e->lastY != g.contentY;
    bool resized = !e->lastKnown || e->lastW != g.contentWidth || e->lastH != g.contentHeight;
    e->lastKnown = true;
    e->lastX = g.contentX;
    e->lastY = g.contentY;
    e->lastW = g.contentWidth;
    e->lastH = g.contentHeight;
    // Worked out before any expectation is cleared, so one event that answers a move and also
    // changes the size is judged as a whole.
    const bool outstanding = (e->expectedPos || e->expectedSize) && clockOf(t.options).now() < e->answerBy;
    bool own = true;
    if (moved) {
        // After a request for (100, 50), an event with exactly that position settles it, even past
        // the deadline, and a following move to (140, 50) is foreign. If the window manager chose
        // (100, 80) instead, that counts as ours only until answerBy.
        const bool answered = e->expectedPos && *e->expectedPos == std::pair{g.contentX, g.contentY};
        if (answered) e->expectedPos.reset();
        own = answered || outstanding;
    }
    if (resized) {
        const bool answered = e->expectedSize && *e->expectedSize == std::pair{g.contentWidth, g.contentHeight};
        if (answered) e->expectedSize.reset();
        // When both position and size changed, both need an explanation; a foreign resize is not
        // hidden by an expected move.
        own = own && (answered || outstanding);
    }
    if (own || !e->manualCallback || !e->borderless) return;
    // Each further event restarts the wait, so a long drag gives one callback, a quiet period
    // after its last event.
    if (e->quietTimer) {
        e->quietTimer->reset(t.options.quietPeriod);
    } else {
        e->quietTimer = clockOf(t.options).afterFunc(t.options.quietPeriod, [weak] { runManualChange(weak); });
    }
}

// glfwGetError returns the calling thread's last error and clears it. Callers therefore empty it
// before their GLFW call, or an older error would be blamed on that call.
Status glfwResult(std::string_view call) {
    const char* description = nullptr;
    int code = glfwGetError(&description);
    if (code == GLFW_NO_ERROR) return {};
    if (code == GLFW_NOT_INITIALIZED) return core::fail(windowTerminatedError());
    return core::fail(fmt::format("{} failed: {}", call, description != nullptr ? description : "unknown error"));
}

Status setGlfwAttrib(GLFWwindow* win, int attrib, bool value, std::string_view call) {
    glfwGetError(nullptr);
    glfwSetWindowAttrib(win, attrib, value ? GLFW_TRUE : GLFW_FALSE);
    return glfwResult(call);
}

Status applyAbove(const kit::NativeHandle& h, bool on) {
    if (h.glfw != nullptr) return setGlfwAttrib(h.glfw, GLFW_FLOATING, on, "glfwSetWindowAttrib(GLFW_FLOATING)");
    return x11::setNetWmState(h.display, h.xwindow, "_NET_WM_STATE_ABOVE", on);
}

// After every map: the WM forgets _NET_WM_STATE when a window is withdrawn.
void onMapped(const std::weak_ptr<Entry>& weak, const kit::NativeHandle& h) {
    auto e = weak.lock();
    if (!e) return;
    // The flags are copied so that the X11 calls run without the mutex.
    bool above, below, noActivate;
    {
        std::lock_guard lock(tables().mu);
        above = e->alwaysOnTop;
        below = e->keepBelow;
        noActivate = e->noActivate;
    }
    // Nobody waits for a map event, so a failure is only logged and the remaining states are still
    // applied.
    auto report = [](const Status& st) {
        if (!st) core::logf("[windowctl] reapply after map failed: {}", st.error().text());
    };
    if (noActivate) report(x11::setNoActivate(h.display, h.xwindow, true));
    if (above) report(x11::setNetWmState(h.display, h.xwindow, "_NET_WM_STATE_ABOVE", true));
    if (below) report(x11::setNetWmState(h.display, h.xwindow, "_NET_WM_STATE_BELOW", true));
}

// The toolkit's own edge resize ended with the release: report at once, not after the quiet period.
void onResizeEnded(const std::weak_ptr<Entry>& weak) {
    auto e = weak.lock();
    if (!e) return;
    std::unique_ptr<core::Timer> pending;
    bool report;
    {
        std::lock_guard lock(tables().mu);
        // Taking the pending timer away keeps the same resize from being reported a second time
        // after the quiet period.
        pending = std::move(e->quietTimer);
        report = e->manualCallback && e->borderless;
    }
    if (pending) pending->stop();
    if (report) runManualChange(weak);
}

// Held only by the hooks installed on a window. kit drops the hooks when the native window is
// destroyed (and with the window object), so the token's end is the window's end: its entry
// leaves the table, and a later window at the same address starts clean.
struct HookToken {
    const kit::NativeWindow* key;
    std::weak_ptr<Entry> entry;
    ~HookToken() {
        std::unique_ptr<core::Timer> timer;
        {
            std::lock_guard lock(tables().mu);
            auto it = tables().entries.find(key);
            auto live = entry.lock();
            // The entry is erased only if it is still the table's and this token is its current
            // one. When new hooks replace old ones, the old token ends too but no longer matches,
            // so the live entry stays.
            if (it != tables().entries.end() && live && it->second == live && live->hookToken == this) {
                timer = std::move(live->quietTimer);
                live->manualCallback = nullptr;
                tables().entries.erase(it);
            }
        }
        if (timer) timer->stop();
    }
};

void installHooks(kit::NativeWindow* w, const std::shared_ptr<Entry>& e) {
    std::weak_ptr<Entry> weak = e;
    // The three hooks share the token, and it ends when the last of them is dropped.
    std::shared_ptr<HookToken> token(new HookToken{w, weak});
    {
        std::lock_guard lock(tables().mu);
        // Recorded before the hooks below replace earlier ones: the old token's destructor
        // compares itself with this value and would otherwise erase the entry.
        e->hookToken = token.get();
    }
    w->setResizeEndHook([w, weak, token](const kit::NativeHandle& h) {
        // Checked before the event is handled, so an event from a re-created window is not judged
        // by the old window's state.
        if (auto entry = weak.lock()) noteHandle(w, entry, h);
        onResizeEnded(weak);
    });
    w->setMapHook([w, weak, token](const kit::NativeHandle& h) {
        if (auto entry = weak.lock()) noteHandle(w, entry, h);
        onMapped(weak, h);
    });
    w->setConfigureHook([w, weak, token](const kit::NativeHandle& h, const kit::NativeGeometry& g) {
        if (auto entry = weak.lock()) noteHandle(w, entry, h);
        onConfigured(weak, g);
    });
}

Status lookup(kit::NativeWindow* w) {
    if (w == nullptr) return core::fail("window is nil");
    return {};
}

core::Error unavailableError(kit::NativeUnavailable why) {
    if (why == kit::NativeUnavailable::Terminated) {
        // Remembered so that onMain can refuse later calls for windows that are not ready without
        // queueing them.
        g_terminated.store(true);
        return windowTerminatedError();
    }
    return ErrWindowNotReady;
}

// Passes one result from the main thread to one waiting caller. The first set wins and later ones
// are ignored, which lets DropGuard report its error unconditionally. wait moves the result out,
// so it may be called once.
template <class T>
class Completion {
public:
    void set(core::Result<T> r) {
        {
            std::lock_guard lock(m_mu);
            if (m_result) return;
            m_result.emplace(std::move(r));
        }
        m_cv.notify_all();
    }
    core::Result<T> wait() {
        std::unique_lock lock(m_mu);
        m_cv.wait(lock, [&] { return m_result.has_value(); });
        return std::move(*m_result);
    }

private:
    std::mutex m_mu;
    std::condition_variable m_cv;
    std::optional<core::Result<T>> m_result;
};

// Releases the waiter even if the toolkit destroys both functions without running either.
template <class T>
struct DropGuard {
    std::shared_ptr<Completion<T>> completion = std::make_shared<Completion<T>>();
    // Has no effect after a normal result; it matters when neither function ran.
    ~DropGuard() { completion->set(std::unexpected(windowTerminatedError())); }
};

// Runs op on the main thread with the native handle and waits for its result. On the main
// thread itself (which never waits) the op is only queued, and the result is not known.
// Only the toolkit knows whether a window that is not ready was never created or outlived GLFW,
// so even a failing call goes through runNative, whose unavailable branch tells which.
template <class T>
core::Result<T> onMain(kit::NativeWindow* w, std::function<core::Result<T>(const kit::NativeHandle&)> op) {
    if (auto st = lookup(w); !st) return std::unexpected(st.error());
    if (!w->nativeReady() && g_terminated.load()) return core::fail(windowTerminatedError());
    auto entry = entryFor(w);
    // Waiting here would block the very thread that has to run the operation.
    if (g_mainThread.load() == std::this_thread::get_id()) {
        if (!w->nativeReady()) return core::fail(ErrWindowNotReady);
        w->runNative([w, entry, op](const kit::NativeHandle& h) {
            noteHandle(w, entry, h);
            (void)op(h);
        }, [](kit::NativeUnavailable why) { (void)unavailableError(why); });
        // Success on this path means that the operation was handed over, not that it worked: its
        // own result is dropped. A call that must return a value can only fail.
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return core::fail("window control: result unavailable on the main thread");
        }
    }
    auto guard = std::make_shared<DropGuard<T>>();
    // A separate reference, so the waiter keeps the result alive while the guard belongs to the
    // two functions alone.
    auto completion = guard->completion;
    w->runNative(
        [w, entry, op, guard](const kit::NativeHandle& h) {
            noteHandle(w, entry, h);
            guard->completion->set(op(h));
        },
        [guard](kit::NativeUnavailable why) { guard->completion->set(std::unexpected(unavailableError(why))); });
    // Without this the caller's own reference would keep the guard alive during the wait, and
    // dropping both functions unrun would leave it waiting for good.
    guard.reset();
    return completion->wait();
}

// The operation receives the entry along with the handle. Capturing it as a shared pointer keeps
// the reference valid until the operation has run; its fields still need the mutex.
Status change(kit::NativeWindow* w, std::function<Status(const kit::NativeHandle&, Entry&)> op) {
    if (auto st = lookup(w); !st) return st;
    auto entry = entryFor(w);
    return onMain<void>(w, [entry, op](const kit::NativeHandle& h) -> Status {
        return op(h, *entry);
    });
}

// Frame extents for converting between content and outer coordinates.
x11::FrameExtents frameOf(kit::NativeWindow* w, const kit::NativeGeometry& g) {
    // Zero extents make outer and content coordinates the same. That holds for a window created
    // undecorated and serves as the fallback while the frame is unknown.
    if (w->createdUndecorated() || !g.frameKnown) return {};
    return {g.frameLeft, g.frameRight, g.frameTop, g.frameBottom};
}

// Main thread: fresh extents, the cache may lag behind a decoration change.
x11::FrameExtents frameNow(kit::NativeWindow* w, const kit::NativeHandle& h) {
    if (w->createdUndecorated()) return {};
    return x11::frameExtents(h.display, h.xwindow);
}

// Opacity and colour keys depend on a compositor to blend the window with what lies behind it. The
// message names the manager selection of the display's default screen.
Status needCompositor(const kit::NativeHandle& h, std::string_view call) {
    if (x11::compositorActive(h.display)) return {};
    return core::fail(fmt::format("{} failed: no compositing manager is running (_NET_WM_CM_S{} has no owner)", call,
                                  DefaultScreen(h.display)));
}

Status ensureReady(kit::NativeWindow* w);

}  // namespace

void ConfigureWindowControl(WindowControlOptions options) {
    g_mainThread.store(std::this_thread::get_id());
    std::lock_guard lock(tables().mu);
    tables().options = std::move(options);
}

Status SetBorderless(kit::NativeWindow* w, bool on) {
    return change(w, [on](const kit::NativeHandle& h, Entry& e) -> Status {
        {
            std::lock_guard lock(tables().mu);
            // Recorded before the native call and kept if that fails. It also switches the
            // reporting of manual changes on or off.
            e.borderless = on;
        }
        if (h.glfw != nullptr) return setGlfwAttrib(h.glfw, GLFW_DECORATED, !on, "glfwSetWindowAttrib(GLFW_DECORATED)");
        return x11::setDecorated(h.display, h.xwindow, !on);
    });
}

Status SetManualChangeCallback(kit::NativeWindow* w, std::function<void()> callback) {
    // The window has to exist first, so that entryFor finds it ready and the hooks that feed the
    // callback are installed.
    if (auto st = ensureReady(w); !st) return st;
    auto e = entryFor(w);
    bool undecorated = w->createdUndecorated();
    std::unique_ptr<core::Timer> stopped;
    {
        std::lock_guard lock(tables().mu);
        // Such a window is borderless without a call to SetBorderless; unless it is marked here,
        // its moves would not be reported.
        if (undecorated) e->borderless = true;
        e->manualCallback = std::move(callback);
        // An empty callback ends reporting and cancels a quiet period already running.
        if (!e->manualCallback) stopped = std::move(e->quietTimer);
    }
    if (stopped) stopped->stop();
    return {};
}

Status SetAlwaysOnTop(kit::NativeWindow* w, bool on, LeaveTop leave) {
    return change(w, [on, leave](const kit::NativeHandle& h, Entry& e) -> Status {
        bool below;
        {
            std::lock_guard lock(tables().mu);
            e.alwaysOnTop = on;
            below = e.keepBelow;
            if (on) e.keepBelow = false;
        }
        // Above and below exclude each other, so a window that SendToBack had pinned below loses
        // that state before it is raised. A failure here stops before the above state is asked
        // for.
        if (on && below) {
            if (auto st = x11::setNetWmState(h.display, h.xwindow, "_NET_WM_STATE_BELOW", false); !st) return st;
        }
        if (auto st = applyAbove(h, on); !st) return st;
        if (!on && leave == LeaveTop::sendToBottom) return x11::lowerWindow(h.display, h.xwindow);
        return {};
    });
}

Status SetColorKey(kit::NativeWindow* w, core::Rgba colour, bool on) {
    return change(w, [w, colour, on](const kit::NativeHandle& h, Entry& e) -> Status {
        std::function<void(kit::NativeWindow&, std::optional<core::Rgba>)> renderer;
        {
            std::lock_guard lock(tables().mu);
            renderer = tables().options.colorKeyRenderer;
            e.colorKey = on ? std::optional(colour) : std::nullopt;
        }
        // Turning the key off without a renderer succeeds, since nothing was drawn with one.
        if (!renderer) {
            return on ? core::fail("SetColorKey failed: no colour key renderer is configured") : Status{};
        }
        if (!on) {
            renderer(*w, std::nullopt);
            return {};
        }
        // Both a compositor and a framebuffer with alpha are needed for the desktop to show
        // through.
        Status composited = needCompositor(h, "SetColorKey");
        if (composited && !w->transparentFramebuffer()) {
            composited = core::fail("SetColorKey failed: the window has no transparent framebuffer");
        }
        if (!composited) {
            // The desktop cannot show through: keep the background opaque rather than black.
            renderer(*w, std::nullopt);
            return composited;
        }
        renderer(*w, colour);
        return {};
    });
}

Status SetNoActivate(kit::NativeWindow* w, bool on) {
    return change(w, [on](const kit::NativeHandle& h, Entry& e) -> Status {
        bool below;
        {
            std::lock_guard lock(tables().mu);
            e.noActivate = on;
            below = e.keepBelow;
            // Only SendToBack on a window that takes no focus pins it below, so the pin ends
            // together with that mode.
            if (!on) e.keepBelow = false;
        }
        if (auto st = x11::setNoActivate(h.display, h.xwindow, on); !st) return st;
        if (h.glfw != nullptr) {
            if (auto st = setGlfwAttrib(h.glfw, GLFW_FOCUS_ON_SHOW, !on, "glfwSetWindowAttrib(GLFW_FOCUS_ON_SHOW)");
                !st) {
                return st;
            }
        }
        if (!on && below) return x11::setNetWmState(h.display, h.xwindow, "_NET_WM_STATE_BELOW", false);
        return {};
    });
}

Status SetOpacity(kit::NativeWindow* w, double opacity) {
    // Values outside the range are accepted and limited: 1.3 becomes 1.0.
    opacity = std::clamp(opacity, 0.0, 1.0);
    return change(w, [opacity](const kit::NativeHandle& h, Entry& e) -> Status {
        {
            std::lock_guard lock(tables().mu);
            e.opacity = opacity;
        }
        if (h.glfw != nullptr) {
            glfwGetError(nullptr);
            glfwSetWindowOpacity(h.glfw, static_cast<float>(opacity));
            if (auto st = glfwResult("glfwSetWindowOpacity"); !st) return st;
        } else if (auto st = x11::setOpacityProperty(h.display, h.xwindow, opacity); !st) {
            return st;
        }
        // Checked after the value has been set, so without a compositor the caller gets an error
        // although the opacity is stored and applied to the window.
        if (opacity < 1.0) return needCompositor(h, "glfwSetWindowOpacity");
        return {};
    });
}

namespace {

// Geometry from the cache. A window that is not ready costs one main-thread round trip, which
// tells a window still to be created from one that outlived GLFW.
Status ensureReady(kit::NativeWindow* w) {
    if (auto st = lookup(w); !st) return st;
    if (w->nativeReady()) return {};
    // An operation that does nothing; only the error of the round trip matters.
    return onMain<void>(w, [](const kit::NativeHandle&) -> Status { return {}; });
}

// How long a request of ours waits for the window manager's answer before changes count as
// foreign again and the geometry read back is the reported one.
constexpr auto kAnswerWait = std::chrono::seconds(2);

// Replaces just the parts given. A move soon after a resize keeps the expected size, and the new
// deadline then applies to both.
void expect(Entry& e, std::optional<std::pair<int, int>> pos, std::optional<std::pair<int, int>> size) {
    auto& t = tables();
    std::lock_guard lock(t.mu);
    if (pos) e.expectedPos = pos;
    if (size) e.expectedSize = size;
    e.answerBy = clockOf(t.options).now() + kAnswerWait;
}

// The reported geometry, with what an outstanding request of ours asked for in its place.
kit::NativeGeometry askedFor(kit::NativeWindow* w) {
    kit::NativeGeometry g = w->nativeGeometry();
    auto e = entryFor(w);
    auto& t = tables();
    std::lock_guard lock(t.mu);
    // An answered expectation has been cleared by onConfigured, so the reported value shows again
    // at once; an unanswered one gives way at the deadline.
    if (!g.valid || clockOf(t.options).now() >= e->answerBy) return g;
    if (e->expectedPos) std::tie(g.contentX, g.contentY) = *e->expectedPos;
    if (e->expectedSize) std::tie(g.contentWidth, g.contentHeight) = *e->expectedSize;
    return g;
}

core::Result<kit::NativeGeometry> cachedGeometry(kit::NativeWindow* w) {
    if (auto st = ensureReady(w); !st) return std::unexpected(st.error());
    return askedFor(w);
}

}  // namespace

core::Result<x11::Point> GetPosition(kit::NativeWindow* w) {
    auto cached = cachedGeometry(w);
    if (!cached) return std::unexpected(cached.error());
    const kit::NativeGeometry& g = *cached;
    if (g.iconified) return core::fail("GetPosition failed: the window is iconified");
    if (!g.valid) return core::fail(ErrWindowNotReady);
    x11::FrameExtents f = frameOf(w, g);
    // With a frame of 4 on the left and 30 on top, content at (104, 80) gives an outer position of
    // (100, 50).
    return x11::Point{g.contentX - f.left, g.contentY - f.top};
}

core::Result<OuterSize> GetOuterSize(kit::NativeWindow* w) {
    auto cached = cachedGeometry(w);
    if (!cached) return std::unexpected(cached.error());
    const kit::NativeGeometry& g = *cached;
    if (g.iconified) return core::fail("GetOuterSize failed: the window is iconified");
    if (!g.valid) return core::fail(ErrWindowNotReady);
    x11::FrameExtents f = frameOf(w, g);
    return OuterSize{g.contentWidth + f.left + f.right, g.contentHeight + f.top + f.bottom};
}

Status SetPosition(kit::NativeWindow* w, int x, int y) {
    return change(w, [w, x, y](const kit::NativeHandle& h, Entry& e) -> Status {
        x11::FrameExtents f = frameNow(w, h);
        int cx = x + f.left, cy = y + f.top;
        // Stored before the request goes out, so the event that answers it finds the expectation.
        // With a frame of 4 and 30, a request for (100, 50) expects content at (104, 80).
        expect(e, std::pair{cx, cy}, std::nullopt);
        return x11::moveWindow(h.display, h.xwindow, cx, cy);
    });
}

Status SetOuterSize(kit::NativeWindow* w, int width, int height) {
    return change(w, [w, width, height](const kit::NativeHandle& h, Entry& e) -> Status {
        x11::FrameExtents f = frameNow(w, h);
        // An outer size of 800 by 600 with a frame of 4 left, right and bottom and 30 on top asks
        // for content of 792 by 566.
        int cw = width - f.left - f.right, ch = height - f.top - f.bottom;
        expect(e, std::nullopt, std::pair{cw, ch});
        return x11::resizeWindow(h.display, h.xwindow, cw, ch);
    });
}

Status SetOuterBounds(kit::NativeWindow* w, int x, int y, int width, int height) {
    return change(w, [w, x, y, width, height](const kit::NativeHandle& h, Entry& e) -> Status {
        x11::FrameExtents f = frameNow(w, h);
        int cx = x + f.left, cy = y + f.top;
        int cw = width - f.left - f.right, ch = height - f.top - f.bottom;
        // Position and size are expected together because a single request changes both.
        expect(e, std::pair{cx, cy}, std::pair{cw, ch});
        return x11::moveResizeWindow(h.display, h.xwindow, cx, cy, cw, ch);
    });
}

Status BringToFront(kit::NativeWindow* w) {
    // A null window counts as success here, unlike in the geometry setters, which return an error.
    if (w == nullptr) return {};
    return change(w, [](const kit::NativeHandle& h, Entry& e) -> Status {
        bool noActivate;
        {
            std::lock_guard lock(tables().mu);
            noActivate = e.noActivate;
        }
        // A window set to take no focus is raised without being activated.
        return x11::raiseWindow(h.display, h.xwindow, !noActivate);
    });
}

Status RaiseWithoutFocus(kit::NativeWindow* w) {
    if (w == nullptr) return {};
    return change(w, [](const kit::NativeHandle& h, Entry&) -> Status { return x11::raiseWindow(h.display, h.xwindow, false); });
}

Status SendToBack(kit::NativeWindow* w) {
    if (w == nullptr) return {};
    return change(w, [](const kit::NativeHandle& h, Entry& e) -> Status {
        bool background;
        {
            std::lock_guard lock(tables().mu);
            // Cleared so that onMapped does not put the window back on top at its next map.
            e.alwaysOnTop = false;
            background = e.noActivate;
            // Only a window that takes no focus stays pinned below; any other is lowered once and
            // may rise again.
            e.keepBelow = background;
        }
        if (auto st = applyAbove(h, false); !st) return st;
        if (background) {
            if (auto st = x11::setNetWmState(h.display, h.xwindow, "_NET_WM_STATE_BELOW", true); !st) return st;
        }
        return x11::lowerWindow(h.display, h.xwindow);
    });
}

core::Result<x11::Point> GetCursorPosition() { return x11::rootPointer(); }

core::Result<x11::Rect> GetWorkArea() { return x11::rootWorkArea(); }

core::Result<std::vector<x11::Monitor>> GetMonitors() {
    auto area = x11::rootWorkArea();
    if (!area) return std::unexpected(area.error());
    auto listed = x11::rootMonitors();
    if (!listed) return std::unexpected(listed.error());
    auto monitors = x11::monitorsInWorkArea(*listed, *area);
    // With no monitor left inside the work area, the whole area stands in as the only one, so a
    // successful result is not empty.
    if (monitors.empty()) monitors.push_back({*area, *area, true});
    return monitors;
}

core::Result<VisibilitySnapshot> VisibilityState(kit::NativeWindow* w) {
    if (auto st = lookup(w); !st) return std::unexpected(st.error());
    // The map state needs a round trip to the main thread, so a call made on that thread returns
    // an error.
    auto map = onMain<x11::MapSnapshot>(w, [](const kit::NativeHandle& h) {
        return x11::mapSnapshot(h.display, h.xwindow);
    });
    if (!map) return std::unexpected(map.error());
    VisibilitySnapshot snap;
    snap.minimized = map->iconic;
    // An iconified window still counts as visible; minimized tells the two apart.
    snap.visible = map->viewable || map->iconic;
    // Must come before the lock below, since askedFor and entryFor take the same mutex. If the
    // geometry is not valid, position and size keep their defaults.
    kit::NativeGeometry g = askedFor(w);
    if (g.valid) {
        x11::FrameExtents f = frameOf(w, g);
        snap.x = g.contentX - f.left;
        snap.y = g.contentY - f.top;
        snap.width = g.contentWidth + f.left + f.right;
        snap.height = g.contentHeight + f.top + f.bottom;
    }
    auto e = entryFor(w);
    std::lock_guard lock(tables().mu);
    if (e->colorKey) {
        // Red goes into the lowest byte: r 0x12, g 0x34 and b 0x56 give 0x563412.
        snap.colorKey = e->colorKey->r | (e->colorKey->g << 8) | (e->colorKey->b << 16);
        snap.flags |= kLayeredColorKey;
    }
    if (e->opacity < 1.0) {
        // Rounded to the nearest step: 0.5 gives 127.5 plus 0.5, so 128. Full opacity sets no
        // flag.
        snap.alpha = static_cast<std::uint8_t>(e->opacity * 255.0 + 0.5);
        snap.flags |= kLayeredAlpha;
    }
    snap.layered = snap.flags != 0;
    snap.hasLayeredAttrs = snap.layered;
    return snap;
}

}  // namespace orvanta::platform
