// The thread count of Mesa's software rasteriser (llvmpipe), chosen for this process.
//
// llvmpipe starts one rasterising thread per processor and wakes every one of them for each
// flush. kit's windows present a few damaged tiles many times a second (a subtitle reveal, a
// level meter), where waking and joining those threads costs more than the rasterising they
// share: on the console's talk (bench/console_talk, eight processors) the process used 10% less
// of a core rasterising on the drawing thread itself than with one, two or eight workers, at the
// same frame rates. So on llvmpipe, and only when the environment names no count of its own,
// the process asks for no workers (LP_NUM_THREADS=0). The driver reads the variable when it
// makes its screen (at GLFW's start); it is removed again right after the first context, so no
// process this one starts inherits it.
#include <cstdlib>
#include <cstring>
#include <string_view>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>

#include "core/log.hpp"
#include "kit/detail/core.hpp"
// Xlib last: its macros (Status, Bool) collide with names of the headers above.
#include <X11/Xlib.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace orvanta::kit::detail {
namespace {
constexpr const char* kThreadsVariable = "LP_NUM_THREADS";
constexpr const char* kThreads = "0";

bool truthy(const char* v) {
    if (!v || !*v) return false;
    std::string_view s(v);
    return s != "0" && s != "false" && s != "no" && s != "off";
}

// Mesa's GLX renders in software when asked to, or when the X server offers neither DRI3 nor
// DRI2 (Xvfb, a remote display); its software driver is llvmpipe unless GALLIUM_DRIVER names
// another.
bool softwareGLAhead() {
    if (const char* driver = std::getenv("GALLIUM_DRIVER"); driver && *driver && std::string_view(driver) != "llvmpipe")
        return false;
    if (truthy(std::getenv("LIBGL_ALWAYS_SOFTWARE"))) return true;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    int opcode = 0, event = 0, error = 0;
    const bool direct = XQueryExtension(dpy, "DRI3", &opcode, &event, &error) ||
                        XQueryExtension(dpy, "DRI2", &opcode, &event, &error);
    XCloseDisplay(dpy);
    return !direct;
}
}  // namespace

bool chooseSoftwareRasteriserThreads() {
    if (std::getenv(kThreadsVariable)) return false;
    if (!softwareGLAhead()) return false;
    return ::setenv(kThreadsVariable, kThreads, 0) == 0;
}

void softwareRasteriserThreadsChosen(bool chosen) {
    if (!chosen) return;
    ::unsetenv(kThreadsVariable);
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (renderer && std::strstr(renderer, "llvmpipe"))
        core::logf("kit: software GL ({}) rasterises on the drawing thread ({}={})", renderer, kThreadsVariable, kThreads);
}

bool backBufferKeptByDriver() {
    static const bool kept = [] {
        Display* dpy = glfwGetX11Display();
        const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        if (!dpy || !renderer || (!std::strstr(renderer, "llvmpipe") && !std::strstr(renderer, "softpipe")))
            return false;
        int opcode = 0, event = 0, error = 0;
        return !XQueryExtension(dpy, "DRI3", &opcode, &event, &error) &&
               !XQueryExtension(dpy, "DRI2", &opcode, &event, &error);
    }();
    return kept;
}

}  // namespace orvanta::kit::detail
