#pragma once
// Native window control of the subtitle windows on X11: borderless, always on top, colour key,
// no-activate, opacity, outer geometry, stacking, cursor and visibility. Callable from any thread:
// every change is queued for the main thread and its result comes back through a completion
// (on the main thread itself, which never waits, a change is only queued); queries read the
// geometry cache. Nothing here waits for the UI thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/clock.hpp"
#include "core/color.hpp"
#include "core/error.hpp"
#include "kit/native.hpp"
#include "platform/x11_window.hpp"

namespace orvanta::platform {

// The native window does not exist yet (before the first show); callers retry later.
extern const core::Error ErrWindowNotReady;
// True when err is, or wraps, ErrWindowNotReady.
bool IsWindowNotReady(const core::Error& err);
// GLFW has shut down: "window handle unavailable (GLFW terminated)".
core::Error windowTerminatedError();

struct OuterSize {
    int width = 0, height = 0;
    bool operator==(const OuterSize&) const = default;
};

// A window's native visibility. X11 has no layered attributes: layered, the key and alpha come
// from this layer's own bookkeeping of SetColorKey and SetOpacity.
struct VisibilitySnapshot {
    bool visible = false;    // mapped, or iconified by the WM (still shown in a task bar)
    bool minimized = false;  // WM_STATE Iconic or _NET_WM_STATE_HIDDEN
    int x = 0, y = 0, width = 0, height = 0;  // outer rectangle from the cache
    bool layered = false;
    bool hasLayeredAttrs = false;
    std::uint32_t colorKey = 0;  // 0x00BBGGRR
    std::uint8_t alpha = 0;
    std::uint32_t flags = 0;  // kLayeredColorKey | kLayeredAlpha
};
inline constexpr std::uint32_t kLayeredColorKey = 1;
inline constexpr std::uint32_t kLayeredAlpha = 2;

// What happens to the stacking when always-on-top is switched off.
enum class LeaveTop {
    sendToBottom,  // the explicit always-on-top toggle: the window goes to the bottom
    keepStacking,  // ending a short pulse to the front: only ABOVE is dropped
};

struct WindowControlOptions {
    core::Clock* clock = nullptr;  // null: the system clock
    // Runs a manual-change callback on the UI thread (kit::App::RunOnUI); null runs it on the
    // timer's thread.
    std::function<void(std::function<void()>)> postToUi;
    core::Duration quietPeriod = std::chrono::milliseconds(300);
    // Switches the renderer's colour key of a window (clear to transparent, key-coloured fills
    // drawn as alpha 0); runs on the main thread. Null: SetColorKey fails. KitColorKeyRenderer()
    // is the one for kit windows.
    std::function<void(kit::NativeWindow&, std::optional<core::Rgba>)> colorKeyRenderer;
};
// Replaces the options (start-up, tests). Called on the thread that runs the toolkit's event loop,
// which it records as the main thread: a call made there before the loop runs (the start-up
// building its windows) then answers "not ready" for a window without a native window instead of
// waiting for a loop that cannot run yet.
void ConfigureWindowControl(WindowControlOptions options);
// Switches a kit::Window's clear colour to transparent and its key colour on, or both back.
std::function<void(kit::NativeWindow&, std::optional<core::Rgba>)> KitColorKeyRenderer();

// A null window fails with "window is nil" unless noted otherwise.
core::Status SetBorderless(kit::NativeWindow* w, bool on);
// Called once per finished manual move or resize: on release after the toolkit's own drag or
// resize, or after the quiet period without a further foreign configure change. Null removes it.
core::Status SetManualChangeCallback(kit::NativeWindow* w, std::function<void()> callback);
core::Status SetAlwaysOnTop(kit::NativeWindow* w, bool on, LeaveTop leave = LeaveTop::sendToBottom);
// Needs a compositor; without one the background stays opaque and the call fails.
core::Status SetColorKey(kit::NativeWindow* w, core::Rgba colour, bool on);
core::Status SetNoActivate(kit::NativeWindow* w, bool on);
// Clamped to 0..1. Below 1 without a compositor the value is set but the call fails.
core::Status SetOpacity(kit::NativeWindow* w, double opacity);

// Outer position and size; an iconified window has none.
core::Result<x11::Point> GetPosition(kit::NativeWindow* w);
core::Result<OuterSize> GetOuterSize(kit::NativeWindow* w);
core::Status SetPosition(kit::NativeWindow* w, int x, int y);
core::Status SetOuterSize(kit::NativeWindow* w, int width, int height);
core::Status SetOuterBounds(kit::NativeWindow* w, int x, int y, int width, int height);

// A null window succeeds without doing anything. No-activate windows are raised, not focused.
core::Status BringToFront(kit::NativeWindow* w);
// Raises the window without activating it (the focus stays where it is). A null window succeeds.
core::Status RaiseWithoutFocus(kit::NativeWindow* w);
// Drops ABOVE and lowers; a no-activate (background) window also gets _NET_WM_STATE_BELOW.
core::Status SendToBack(kit::NativeWindow* w);

// Root coordinates of the pointer.
core::Result<x11::Point> GetCursorPosition();
// The screen's work area (x11::rootWorkArea): where windows may go without covering the desktop's
// panels.
core::Result<x11::Rect> GetWorkArea();
// The screen's monitors, each cut by the work area (x11::monitorsInWorkArea); one monitor, the
// whole work area, where RandR lists none.
core::Result<std::vector<x11::Monitor>> GetMonitors();

core::Result<VisibilitySnapshot> VisibilityState(kit::NativeWindow* w);

}  // namespace orvanta::platform
