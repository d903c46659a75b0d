// The desktop's content scale on X11: Xft.dpi of the root window's resource database over 96,
// the value GLFW reports as every window's and monitor's content scale there. Read when the
// application is made, before the display is opened for the windows, so that the console is laid
// out at its scale from the start.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kit/detail/core.hpp"

// Xlib's macros (Status, None, Bool) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xresource.h>

namespace orvanta::kit::detail {

float readDesktopContentScale() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    float dpi = 96;
    if (const char* resources = XResourceManagerString(dpy)) {
        XrmInitialize();
        if (XrmDatabase db = XrmGetStringDatabase(resources)) {
            char* type = nullptr;
            XrmValue value{};
            if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && type && std::strcmp(type, "String") == 0 &&
                value.addr)
                dpi = static_cast<float>(std::atof(value.addr));
            XrmDestroyDatabase(db);
        }
    }
    XCloseDisplay(dpy);
    const float scale = dpi / 96;
    // A desktop set below 1 (or to nonsense) keeps the console at its own size.
    return std::isfinite(scale) ? std::clamp(scale, 1.f, 8.f) : 1.f;
}

}  // namespace orvanta::kit::detail
