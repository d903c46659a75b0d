#pragma once
// The application object: id, icon, preference store, theme, windows, the event loop and the UI
// thread. Run() is called on the process's main thread; it starts the UI thread, which runs the
// start function before its first animation tick. Quit() may be called from any thread.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/prefs.hpp"
#include "kit/resource.hpp"
#include "kit/theme.hpp"
#include "kit/window.hpp"

namespace orvanta::kit {

namespace detail {
class AppCore;
}

class App {
public:
    // Creates the application (one at a time per process); reachable through Current() until it
    // is destroyed.
    static std::shared_ptr<App> New(std::string id);
    static App* Current();
    ~App();

    const std::string& ID() const;
    core::PreferenceStore& Preferences();
    // The preferences file did not load and is kept as it is (the defaults are in use).
    bool PreferencesKeptAsDamaged() const;
    // Told, on the writer's thread, whenever the preferences cannot be written, with their file
    // and the reason.
    void SetPreferenceWriteFailureHandler(
        std::function<void(const std::filesystem::path& file, const core::Error& why)> handler);
    void SetIcon(ResourcePtr icon);
    ResourcePtr Icon() const;
    std::shared_ptr<Theme> GetTheme() const;
    void SetTheme(std::shared_ptr<Theme> theme);
    ThemeVariant Variant() const { return ThemeVariant::Light; }

    // Decorated and resizable; an empty title gets a default. Its units follow the desktop's
    // content scale (Window::PixelScale).
    WindowPtr NewWindow(std::string title);
    // No decorations, transparent framebuffer; falls back to an ordinary window. Its units are
    // device pixels whatever the desktop's scale.
    WindowPtr CreateUndecoratedWindow(std::string title);
    // The desktop's content scale (Xft.dpi / 96 on X11, as GLFW reads it), read when the
    // application is made; never below 1.
    float ContentScale() const;

    // Fails only when the display cannot be opened.
    core::Status Run(std::function<void()> start = {});
    void Quit();
    // Runs fn on the UI thread (after everything posted before it).
    void RunOnUI(std::function<void()> fn);
    bool OnUIThread() const;
    bool OnMainThread() const;

    detail::AppCore& core() { return *m_core; }

private:
    explicit App(std::string id);
    std::shared_ptr<detail::AppCore> m_core;  // kept by its windows too
};

// A repeating animation: tick(progress 0..1 within each duration) at 60 Hz on the UI thread, never
// concurrently with itself or any callback. Registered with the current App.
class Animation : public std::enable_shared_from_this<Animation> {
public:
    Animation(std::chrono::steady_clock::duration duration, std::function<void(float)> tick, bool repeat = true);
    void Start();
    void Stop();
    bool Running() const { return m_running.load(); }

    // For an animation whose ticks only do work now and then (a queue drained on every tick): while
    // pending() answers false it is not ticked and the UI thread does not wake for it; Poke() (any
    // thread, once the work is pending) has it ticked at the next frame. pending is called on the
    // UI thread, at times under the runner's lock: it must not call into kit. Set before Start.
    void SetWorkPending(std::function<bool()> pending) { m_pending = std::move(pending); }
    void Poke();

    // kit internals (UI thread): false once a non-repeating animation has finished.
    bool tickAt(std::chrono::steady_clock::time_point now);
    bool wantsTick() const { return !m_pending || m_pending(); }

private:
    std::chrono::steady_clock::duration m_duration;
    std::function<void(float)> m_tick;
    std::function<bool()> m_pending;
    bool m_repeat;
    std::atomic<bool> m_running{false};
    std::chrono::steady_clock::time_point m_start;
};

// Widget layout, subtitle styles and window contents belong to the UI thread. A path that must run
// there calls this first: a call from any other thread while the UI thread runs is a fault. It is
// logged once per `what`; with ORVANTA_UI_THREAD_CHECKS=abort in the environment (the test runs set
// it) it aborts with a stack trace instead. Before Run has started the UI thread, and after it has
// ended, every thread may build and change widgets.
void ExpectUIThread(std::string_view what);

// xdg-open, started without a shell.
core::Status OpenURL(const std::string& url);
std::filesystem::path ExecutableFolder();
std::filesystem::path HomeFolder();

}  // namespace orvanta::kit
