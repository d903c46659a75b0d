#pragma once
// What native window control (src/platform) sees of a kit window: the X11 handle on the main
// thread, geometry cached from GLFW callbacks and X11 reads, and hooks that run on the main thread
// after every map and after every configure change. Nothing here includes X11 or GLFW.
//
// Threads: every function of NativeWindow may be called from any thread. Functions handed to
// runNative and the hooks run on the main thread, inside its loop iteration; they must not wait on
// another thread. kit itself never lowers a window nor clears its floating state: stacking is left
// entirely to the caller, so a "pulse to front" (floating on, then off) leaves the window where the
// window manager put it.
#include <cstdint>
#include <functional>

struct _XDisplay;
typedef struct _XDisplay Display;
struct GLFWwindow;

namespace orvanta::kit {

// The native window as the main thread sees it; valid only during the call it is passed to.
struct NativeHandle {
    ::Display* display = nullptr;  // GLFW's connection
    unsigned long xwindow = 0;     // the client window (not the WM frame)
    GLFWwindow* glfw = nullptr;
};

// Why a function given to runNative did not run.
enum class NativeUnavailable {
    NotCreated,  // the main thread has not created (and mapped) the native window yet, or it is gone
    Terminated,  // GLFW has been terminated (the event loop ended)
};

// Geometry in screen pixels (kit's logical units are pixels). Filled by the main thread.
struct NativeGeometry {
    bool valid = false;  // false before the first map, after destruction and while iconified
    int contentX = 0, contentY = 0;           // client area, root coordinates
    int contentWidth = 0, contentHeight = 0;  // client area size
    bool frameKnown = false;                  // _NET_FRAME_EXTENTS read (undecorated: all 0, known)
    int frameLeft = 0, frameRight = 0, frameTop = 0, frameBottom = 0;
    bool mapped = false;      // the window is shown (mapped by kit)
    bool iconified = false;   // GLFW iconify callback
    bool focused = false;
    std::uint64_t configureSerial = 0;  // rises on every position or size change seen
};

// Root-coordinate pointer position, refreshed by XQueryPointer on every main-loop iteration and on
// every cursor motion GLFW reports.
struct CursorPosition {
    bool valid = false;
    int x = 0, y = 0;
};
CursorPosition cursorPosition();

// Implemented by kit::Window.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;

    // True once the main thread has created and mapped the native window, false again once it is
    // destroyed (Close, or the end of the event loop).
    virtual bool nativeReady() const = 0;
    // Whether the window was created by CreateUndecoratedWindow (no decorations, transparent
    // framebuffer requested).
    virtual bool createdUndecorated() const = 0;
    // Whether the framebuffer really got an alpha channel (GLFW_TRANSPARENT_FRAMEBUFFER attribute).
    virtual bool transparentFramebuffer() const = 0;

    // Queues fn for the main thread's next iteration; it runs there with the native handle. When
    // the window has no native window at that moment (or GLFW is terminated, or the loop ends
    // before the queue is drained) fn is dropped and unavailable runs instead, also on the main
    // thread, or on the calling thread when the event loop has already ended. Either way exactly
    // one of the two runs. The loop is woken at once.
    virtual void runNative(std::function<void(const NativeHandle&)> fn,
                           std::function<void(NativeUnavailable)> unavailable) = 0;

    virtual NativeGeometry nativeGeometry() const = 0;

    // One hook of each kind per window (setting replaces, null removes). Cleared when the native
    // window is destroyed. The map hook runs after every map kit does (first show and every re-show)
    // after the remembered position was applied; the configure hook after every position or size
    // change that the main thread sees (GLFW position/size callbacks), with the new geometry.
    virtual void setMapHook(std::function<void(const NativeHandle&)> hook) = 0;
    virtual void setConfigureHook(std::function<void(const NativeHandle&, const NativeGeometry&)> hook) = 0;
    // Runs on the main thread when the pointer is released after a resize kit itself performed
    // through the 10 px edge bands of an undecorated window.
    virtual void setResizeEndHook(std::function<void(const NativeHandle&)> hook) = 0;
};

}  // namespace orvanta::kit
