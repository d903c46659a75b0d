// What becomes of an X protocol error that no trap is waiting for.
//
// Xlib hands every protocol error to one handler for the whole process, and its default handler
// ends the process. GLFW 3.3 sets its own handler around the requests whose errors it expects and
// afterwards puts back the default, not the handler it found. Some errors no trap waits for are a
// normal part of a desktop's life: a subtitle window resized by the window manager between the GL
// driver's look at its size (when its context is made current) and the partial present of the
// frame drawn at the size kit knew, a window's frame destroyed by the window manager between two
// requests that name it. Each of these is one request that did nothing, and the next events set
// it right (the configure event of the resize makes the next frame whole); the console must not
// end over one. So the main thread keeps a handler of kit's in place, which logs the error and
// goes on: at the start of each pass of the loop, after every poll of GLFW's events and before
// each frame's present, the places after which GLFW may have left the default.
#include <atomic>
#include <cstdint>

#include "core/log.hpp"
#include "kit/detail/core.hpp"
// Xlib last: its macros (Status, Bool) collide with names of the headers above.
#include <X11/Xlib.h>

namespace orvanta::kit::detail {
namespace {

std::atomic<std::uint64_t> g_ignored{0};

int logAndGoOn(Display* dpy, XErrorEvent* e) {
    const std::uint64_t n = g_ignored.fetch_add(1) + 1;
    // A storm (a window gone while every frame still names it) is told, not written out whole.
    if (n > 20 && n % 1000 != 0) return 0;
    char text[128] = {};
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    core::logf("kit: X error ignored: {} (request {}.{}, resource 0x{:x}, {} so far)", text,
               static_cast<int>(e->request_code), static_cast<int>(e->minor_code), e->resourceid, n);
    return 0;
}

}  // namespace

void keepXErrorHandler() {
    // XSetErrorHandler only swaps a pointer under Xlib's lock; it sends nothing.
    XErrorHandler previous = XSetErrorHandler(logAndGoOn);
    (void)previous;
}

std::uint64_t xErrorsIgnored() { return g_ignored.load(); }

}  // namespace orvanta::kit::detail
