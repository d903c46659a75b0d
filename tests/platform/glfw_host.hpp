/*
 * Runs window code that expects a separate main thread against live X11 windows, inside a single
 * test process. Callers hand callbacks to a window's queue from any thread and wake the host. The
 * host's loop waits briefly for events, lets each window run its queued work, then rereads the
 * geometry and reports changes through hooks. State shared between threads sits behind a mutex per
 * window, and callbacks are called with that mutex released, so they may call back into the
 * window. The host must outlive its windows, because GLFW lives exactly as long as it does.
 */
#pragma once
// A stand-in for kit's main thread: real GLFW windows behind the kit::NativeWindow interface,
// pumped by the test's own thread, which plays the main thread. Window-control calls are made
// from a helper thread (they wait for the main thread), so tests use host.call(fn).
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#undef Status

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kit/native.hpp"
#include "platform/x11_window.hpp"
#include "support/gl_driver.hpp"

// GLFW's X11 accessors (glfw3native.h would also want the Xrandr headers).
extern "C" ::Window glfwGetX11Window(GLFWwindow* window);
extern "C" ::Display* glfwGetX11Display(void);

namespace orvanta::testing {

class GlfwHost;

class GlfwTestWindow final : public kit::NativeWindow {
public:
    explicit GlfwTestWindow(GlfwHost& host, bool undecorated) : m_host(host), m_undecorated(undecorated) {}
    ~GlfwTestWindow() override { destroyNative(); }

    // Main thread: create hidden, place, map (the first-show order of kit).
    void create(int x, int y, int width, int height) {
        // Hints are global to GLFW and persist from one create to the next, so they are reset
        // first.
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_DECORATED, m_undecorated ? GLFW_FALSE : GLFW_TRUE);
        glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, m_undecorated ? GLFW_TRUE : GLFW_FALSE);
        m_glfw = glfwCreateWindow(width, height, "native test", nullptr, nullptr);
        // After a failed create the window stays not ready, and work queued on it is answered with
        // NotCreated by iterate().
        if (m_glfw == nullptr) return;
        // Each test ends GLFW, which would unload the driver the window's context loaded.
        keepGlDriverLoaded();
        glfwSetWindowPos(m_glfw, x, y);
        glfwShowWindow(m_glfw);
        {
            // mapped must be set before refresh(), which derives valid from it; otherwise the map
            // hook would find the geometry still marked invalid.
            std::lock_guard lock(m_mu);
            m_ready = true;
            m_geometry.mapped = true;
        }
        refresh();
        runHook(true);
    }

    // Main thread: the native window goes away; hooks are cleared as kit does.
    void destroyNative() {
        // Makes a second call harmless, such as the destructor's after an explicit destroy.
        if (m_glfw == nullptr) return;
        glfwDestroyWindow(m_glfw);
        m_glfw = nullptr;
        std::deque<Pending> dropped;
        {
            std::lock_guard lock(m_mu);
            m_ready = false;
            m_geometry = {};
            m_mapHook = nullptr;
            m_configureHook = nullptr;
            m_resizeEndHook = nullptr;
            dropped.swap(m_queue);
        }
        for (auto& p : dropped) p.unavailable(kit::NativeUnavailable::NotCreated);
    }

    // Needs a created window. Only mapped changes here; valid follows at the next refresh(), and
    // no hook runs.
    void hide() {
        glfwHideWindow(m_glfw);
        std::lock_guard lock(m_mu);
        m_geometry.mapped = false;
    }
    void show() {
        glfwShowWindow(m_glfw);
        {
            std::lock_guard lock(m_mu);
            m_geometry.mapped = true;
        }
        runHook(true);
    }

    GLFWwindow* glfw() const { return m_glfw; }
    unsigned long xwindow() const { return m_glfw != nullptr ? glfwGetX11Window(m_glfw) : 0; }

    // kit::NativeWindow
    bool nativeReady() const override {
        std::lock_guard lock(m_mu);
        return m_ready;
    }
    bool createdUndecorated() const override { return m_undecorated; }
    // Reports what the window got, not what was asked for: GLFW treats the hint as a wish that the
    // display may not grant.
    bool transparentFramebuffer() const override {
        return m_glfw != nullptr && glfwGetWindowAttrib(m_glfw, GLFW_TRANSPARENT_FRAMEBUFFER) == GLFW_TRUE;
    }
    void runNative(std::function<void(const kit::NativeHandle&)> fn,
                   std::function<void(kit::NativeUnavailable)> unavailable) override;
    // Returns a copy taken under the lock, so a reader never sees a new position paired with an
    // old size.
    kit::NativeGeometry nativeGeometry() const override {
        std::lock_guard lock(m_mu);
        return m_geometry;
    }
    void setMapHook(std::function<void(const kit::NativeHandle&)> hook) override {
        std::lock_guard lock(m_mu);
        m_mapHook = std::move(hook);
    }
    void setConfigureHook(std::function<void(const kit::NativeHandle&, const kit::NativeGeometry&)> hook) override {
        std::lock_guard lock(m_mu);
        m_configureHook = std::move(hook);
    }
    void setResizeEndHook(std::function<void(const kit::NativeHandle&)> hook) override {
        std::lock_guard lock(m_mu);
        m_resizeEndHook = std::move(hook);
    }

    // Main thread: the release after the toolkit's own edge resize.
    void endResize() {
        std::function<void(const kit::NativeHandle&)> hook;
        {
            std::lock_guard lock(m_mu);
            hook = m_resizeEndHook;
        }
        if (hook) hook(handle());
    }

    // Main thread, once per iteration: run queued work, then refresh the geometry cache.
    void iterate() {
        // Swapping the queue out lets a callback queue more work without deadlock; that work waits
        // for the next pass, so this loop ends.
        std::deque<Pending> work;
        {
            std::lock_guard lock(m_mu);
            work.swap(m_queue);
        }
        for (auto& p : work) {
            // Tested for each item because an earlier callback may have destroyed the window; the
            // remaining items then get NotCreated.
            if (m_glfw != nullptr) {
                p.fn(handle());
            } else {
                p.unavailable(kit::NativeUnavailable::NotCreated);
            }
        }
        if (m_glfw != nullptr) refresh();
    }

    // The flag is set and the queue emptied under one lock, so runNative() either queues in time
    // to be dropped here or sees the flag. Nothing can slip in between and be left unanswered.
    void terminate() {
        std::deque<Pending> dropped;
        {
            std::lock_guard lock(m_mu);
            m_terminated = true;
            m_ready = false;
            dropped.swap(m_queue);
        }
        for (auto& p : dropped) p.unavailable(kit::NativeUnavailable::Terminated);
    }

private:
    struct Pending {
        std::function<void(const kit::NativeHandle&)> fn;
        std::function<void(kit::NativeUnavailable)> unavailable;
    };

    // Needs a live window.
    kit::NativeHandle handle() const { return {glfwGetX11Display(), glfwGetX11Window(m_glfw), m_glfw}; }

    void refresh() {
        int x = 0, y = 0, w = 0, h = 0;
        glfwGetWindowPos(m_glfw, &x, &y);
        glfwGetWindowSize(m_glfw, &w, &h);
        bool iconified = glfwGetWindowAttrib(m_glfw, GLFW_ICONIFIED) == GLFW_TRUE;
        platform::x11::FrameExtents f;
        // Asked before the lock is taken, so readers on other threads don't wait for the X server.
        if (!m_undecorated) f = platform::x11::frameExtents(glfwGetX11Display(), glfwGetX11Window(m_glfw));
        bool changed = false;
        {
            std::lock_guard lock(m_mu);
            kit::NativeGeometry& g = m_geometry;
            // Only content position and size count as a change. A move from x=100 to x=140 raises
            // the serial by one and runs the configure hook once; new frame extents or iconifying
            // update the cache silently. Two moves between passes are reported as one.
            changed = g.contentX != x || g.contentY != y || g.contentWidth != w || g.contentHeight != h;
            g.contentX = x;
            g.contentY = y;
            g.contentWidth = w;
            g.contentHeight = h;
            g.frameKnown = true;
            g.frameLeft = f.left;
            g.frameRight = f.right;
            g.frameTop = f.top;
            g.frameBottom = f.bottom;
            g.iconified = iconified;
            g.valid = g.mapped && !iconified;
            if (changed) ++g.configureSerial;
        }
        if (changed) runHook(false);
    }

    // Hooks and geometry are copied under the lock and called after it, since the mutex isn't
    // recursive and a hook may well ask for nativeGeometry().
    void runHook(bool map) {
        std::function<void(const kit::NativeHandle&)> mapHook;
        std::function<void(const kit::NativeHandle&, const kit::NativeGeometry&)> configureHook;
        kit::NativeGeometry g;
        {
            std::lock_guard lock(m_mu);
            mapHook = m_mapHook;
            configureHook = m_configureHook;
            g = m_geometry;
        }
        if (map && mapHook) mapHook(handle());
        if (!map && configureHook) configureHook(handle(), g);
    }

    GlfwHost& m_host;
    const bool m_undecorated;
    GLFWwindow* m_glfw = nullptr;
    // Guards the flags, geometry, queue and hooks below. m_glfw is outside it and is written only
    // by create() and destroyNative(), on the main thread.
    mutable std::mutex m_mu;
    bool m_ready = false;
    bool m_terminated = false;
    kit::NativeGeometry m_geometry;
    std::deque<Pending> m_queue;
    std::function<void(const kit::NativeHandle&)> m_mapHook;
    std::function<void(const kit::NativeHandle&, const kit::NativeGeometry&)> m_configureHook;
    std::function<void(const kit::NativeHandle&)> m_resizeEndHook;
};

class GlfwHost {
public:
    GlfwHost() { m_ok = glfwInit() == GLFW_TRUE; }
    ~GlfwHost() {
        // Windows must go before glfwTerminate(): as a member, the vector would otherwise be
        // destroyed after this body, calling into a GLFW already shut down.
        m_windows.clear();
        if (m_ok) glfwTerminate();
    }
    bool ok() const { return m_ok; }

    // The reference stays good as more windows are added, because the vector holds pointers. Don't
    // call this from a queued callback or hook: it would grow m_windows while iterate() loops over
    // it.
    GlfwTestWindow& window(bool undecorated, int x, int y, int width = 320, int height = 200) {
        m_windows.push_back(std::make_unique<GlfwTestWindow>(*this, undecorated));
        m_windows.back()->create(x, y, width, height);
        settle();
        return *m_windows.back();
    }

    void iterate() {
        // The 5 ms cap matters to pumpUntil(), whose condition may come true without any window
        // event.
        glfwWaitEventsTimeout(0.005);
        for (auto& w : m_windows) w->iterate();
    }

    // Pumps the main thread until pred holds or the deadline passes; returns pred().
    template <class Pred>
    bool pumpUntil(Pred pred, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + deadline;
        while (!pred()) {
            // Tests once more after the deadline, so a condition met during the last pass still
            // counts.
            if (std::chrono::steady_clock::now() > end) return pred();
            iterate();
        }
        return true;
    }
    // Lets the WM catch up (frame, map, properties).
    void settle(std::chrono::milliseconds d = std::chrono::milliseconds(150)) {
        auto end = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < end) iterate();
    }

    // Runs fn on a helper thread while this thread pumps, and returns its result.
    template <class F>
    auto call(F fn) -> decltype(fn()) {
        // The async policy is required: a deferred future would never report ready to the
        // zero-length wait below.
        auto fut = std::async(std::launch::async, std::move(fn));
        pumpUntil([&] { return fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                  std::chrono::seconds(20));
        // Also rethrows on the test's thread whatever fn threw.
        return fut.get();
    }

    // One of the few GLFW calls allowed from any thread.
    void wake() { glfwPostEmptyEvent(); }

private:
    bool m_ok = false;
    std::vector<std::unique_ptr<GlfwTestWindow>> m_windows;
};

// Defined down here because it needs the complete GlfwHost. Even on the main thread fn is only
// queued, so waiting there for its result without pumping would never end.
inline void GlfwTestWindow::runNative(std::function<void(const kit::NativeHandle&)> fn,
                                      std::function<void(kit::NativeUnavailable)> unavailable) {
    bool terminated = false;
    {
        std::lock_guard lock(m_mu);
        terminated = m_terminated;
        if (!terminated) m_queue.push_back({std::move(fn), std::move(unavailable)});
    }
    if (terminated) {
        // The loop has ended: the calling thread hears it at once.
        unavailable(kit::NativeUnavailable::Terminated);
        return;
    }
    m_host.wake();
}

}  // namespace orvanta::testing
