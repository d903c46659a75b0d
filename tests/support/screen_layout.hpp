#pragma once
// How the top-level windows lie on the screen, read from the X server itself: each window's outer
// rectangle (its client area grown by the window manager's frame) and the work area the window
// manager leaves to ordinary windows; and what is wrong with a layout that should keep windows
// apart inside that area.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/screen_room.hpp"

namespace orvanta::testing {

struct ScreenBox {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
};

namespace screen_layout_detail {
inline std::vector<long> cardinals(Display* dpy, ::Window w, const char* property) {
    std::vector<long> out;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, property, False), 0, 1024, False, XA_CARDINAL, &type, &format, &n,
                           &after, &data) == Success &&
        data) {
        if (format == 32) out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
        XFree(data);
    }
    return out;
}
}  // namespace screen_layout_detail

// The client window's outer rectangle in root coordinates; none when the server does not know it.
inline std::optional<ScreenBox> outerBox(Display* dpy, ::Window w, std::string name) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, w, &a)) return std::nullopt;
    int rx = 0, ry = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child)) return std::nullopt;
    auto frame = screen_layout_detail::cardinals(dpy, w, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
    frame.resize(4, 0);
    return ScreenBox{std::move(name), rx - static_cast<int>(frame[0]), ry - static_cast<int>(frame[2]),
                     a.width + static_cast<int>(frame[0] + frame[1]), a.height + static_cast<int>(frame[2] + frame[3])};
}

// The current desktop's _NET_WORKAREA entry, or the whole screen when the window manager sets none.
inline ScreenBox workAreaBox(Display* dpy) {
    const int screen = DefaultScreen(dpy);
    ScreenBox area{"work area", 0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)};
    const auto areas = screen_layout_detail::cardinals(dpy, DefaultRootWindow(dpy), "_NET_WORKAREA");
    const auto current = screen_layout_detail::cardinals(dpy, DefaultRootWindow(dpy), "_NET_CURRENT_DESKTOP");
    const std::size_t at = current.empty() ? 0 : static_cast<std::size_t>(current.front()) * 4;
    if (areas.size() >= at + 4 && areas[at + 2] > 0 && areas[at + 3] > 0)
        area = {"work area", static_cast<int>(areas[at]), static_cast<int>(areas[at + 1]), static_cast<int>(areas[at + 2]),
                static_cast<int>(areas[at + 3])};
    return area;
}

// Each pair of windows that share pixels and each window not wholly inside the area, in words.
inline std::vector<std::string> layoutFaults(const std::vector<ScreenBox>& windows, const ScreenBox& area) {
    auto describe = [](const ScreenBox& b) {
        return b.name + " at " + std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.width) + "x" +
               std::to_string(b.height);
    };
    std::vector<std::string> faults;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto& a = windows[i];
        if (a.x < area.x || a.y < area.y || a.right() > area.right() || a.bottom() > area.bottom())
            faults.push_back(describe(a) + " is not inside the " + describe(area));
        for (std::size_t j = i + 1; j < windows.size(); ++j) {
            const auto& b = windows[j];
            if (std::min(a.right(), b.right()) > std::max(a.x, b.x) && std::min(a.bottom(), b.bottom()) > std::max(a.y, b.y))
                faults.push_back(describe(a) + " covers " + describe(b));
        }
    }
    return faults;
}

// What is wrong with where subtitle windows opened on their first show, beside the console: a
// window or the console not wholly inside the area, a window narrower than the least first-show
// width, two windows sharing pixels where the area has room to keep them apart, a window over the
// console where the bands around it have room for them all (screen_room.hpp). Without a console
// (it stands on another monitor) only the windows count.
inline std::vector<std::string> firstShowFaults(const std::optional<ScreenBox>& console,
                                                const std::vector<ScreenBox>& windows, const ScreenBox& area) {
    auto describe = [](const ScreenBox& b) {
        return b.name + " at " + std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.width) + "x" +
               std::to_string(b.height);
    };
    auto inside = [&](const ScreenBox& b) {
        return b.x >= area.x && b.y >= area.y && b.right() <= area.right() && b.bottom() <= area.bottom();
    };
    auto share = [](const ScreenBox& a, const ScreenBox& b) {
        return std::min(a.right(), b.right()) > std::max(a.x, b.x) && std::min(a.bottom(), b.bottom()) > std::max(a.y, b.y);
    };
    const RoomBox room{area.x, area.y, area.width, area.height};
    int tallest = 0;
    for (const auto& w : windows) tallest = std::max(tallest, w.height);
    const bool apart = roomApart(room, windows.size(), tallest);
    const bool offConsole =
        console && roomBesideConsole(room, {console->x, console->y, console->width, console->height}, windows.size(), tallest);
    std::vector<std::string> faults;
    if (console && !inside(*console)) faults.push_back(describe(*console) + " is not inside the " + describe(area));
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto& a = windows[i];
        if (!inside(a)) faults.push_back(describe(a) + " is not inside the " + describe(area));
        if (a.width < leastWidthOn(room))
            faults.push_back(describe(a) + " is narrower than " + std::to_string(leastWidthOn(room)));
        if (offConsole && share(a, *console)) faults.push_back(describe(a) + " covers " + describe(*console));
        for (std::size_t j = i + 1; apart && j < windows.size(); ++j)
            if (share(a, windows[j])) faults.push_back(describe(a) + " covers " + describe(windows[j]));
    }
    return faults;
}

// The single window's rows never get less than one whole line each: where that is taller than the
// area, the window starts at the area's top and its part below the area's bottom is not counted.
// A window taller than the area that does not start at its top is told as a fault.
inline ScreenBox tallSingleWindowCut(const ScreenBox& single, const ScreenBox& area, std::vector<std::string>& faults) {
    if (single.height <= area.height) return single;
    if (single.y != area.y)
        faults.push_back(single.name + " is taller than the work area and does not start at its top (y=" +
                         std::to_string(single.y) + ")");
    ScreenBox cut = single;
    cut.height = area.bottom() - std::max(single.y, area.y);
    return cut;
}

// One monitor as RandR lists it to every client (XRRGetMonitors), with its part of the work area.
// The desktop's scale setting: Xft.dpi in the root's resource database (RESOURCE_MANAGER), which
// GLFW and the console read as every window's content scale when they connect; 96 when unset.
inline void setDesktopDpi(Display* dpy, int dpi) {
    const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
    XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "RESOURCE_MANAGER", False), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                    static_cast<int>(resources.size()));
    XSync(dpy, False);
}
inline int desktopDpi(Display* dpy) {
    // The property as it is now (XResourceManagerString keeps what the connection saw at its start).
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "RESOURCE_MANAGER", False), 0, 1 << 16, False,
                           XA_STRING, &type, &format, &n, &after, &data) == Success) {
        text = data && format == 8 ? std::string(reinterpret_cast<const char*>(data), n) : std::string();
        if (data) XFree(data);
    }
    const auto at = text.find("Xft.dpi:");
    return at == std::string::npos ? 96 : std::atoi(text.c_str() + at + 8);
}

struct MonitorBox {
    ScreenBox area, workArea;
    bool primary = false;
};

inline std::vector<MonitorBox> monitorBoxes(Display* dpy) {
    std::vector<MonitorBox> out;
    const ScreenBox work = workAreaBox(dpy);
    int n = 0;
    XRRMonitorInfo* info = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n);
    for (int i = 0; i < n; ++i) {
        MonitorBox m;
        m.area = {"monitor " + std::to_string(i), info[i].x, info[i].y, info[i].width, info[i].height};
        const int left = std::max(m.area.x, work.x), top = std::max(m.area.y, work.y);
        const int right = std::min(m.area.right(), work.right()), bottom = std::min(m.area.bottom(), work.bottom());
        m.workArea = {std::string(info[i].primary ? "primary" : "other") + " monitor's work area", left, top,
                      std::max(0, right - left), std::max(0, bottom - top)};
        m.primary = info[i].primary != 0;
        out.push_back(m);
    }
    if (info) XRRFreeMonitors(info);
    return out;
}

// The monitor a box shares the most pixels with; none when it shares none.
inline std::optional<MonitorBox> monitorOfBox(const ScreenBox& b, const std::vector<MonitorBox>& monitors) {
    std::optional<MonitorBox> best;
    long long most = 0;
    for (const auto& m : monitors) {
        const long long w = std::min(b.right(), m.area.right()) - std::max(b.x, m.area.x);
        const long long h = std::min(b.bottom(), m.area.bottom()) - std::max(b.y, m.area.y);
        if (w > 0 && h > 0 && w * h > most) {
            most = w * h;
            best = m;
        }
    }
    return best;
}

// On a screen of two monitors: the console inside the primary monitor's work area, and every
// subtitle window inside the other monitor's (the projector's), laid out there as on one screen of
// that size; a window across the two lies inside neither and is told so.
inline std::vector<std::string> twoMonitorFaults(const ScreenBox& console, const std::vector<ScreenBox>& windows,
                                                 const std::vector<MonitorBox>& monitors) {
    std::vector<std::string> faults;
    const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const MonitorBox& m) { return m.primary; });
    const auto projector = std::find_if(monitors.begin(), monitors.end(), [](const MonitorBox& m) { return !m.primary; });
    if (primary == monitors.end() || projector == monitors.end()) return {"the screen has no primary monitor and another"};
    for (auto& f : firstShowFaults(console, {}, primary->workArea)) faults.push_back(f);
    for (auto& f : firstShowFaults(std::nullopt, windows, projector->workArea)) faults.push_back(f);
    return faults;
}

}  // namespace orvanta::testing
