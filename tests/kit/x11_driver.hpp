#pragma once
// Test-side X11 access: find windows, synthesise input through XTest, ask the window manager to
// close a window (WM_DELETE_WINDOW) and read pixels back. Uses its own display connection.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

namespace orvanta::testing {

// Polls pred every 5 ms until it holds or the deadline passes; by default a state that must come,
// bounded only by the program's time-out (a loaded machine draws, maps and closes late).
inline bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = untilTestTimeout()) {
    return eventually(pred, timeout, std::chrono::milliseconds(5));
}

class X11Driver {
public:
    X11Driver() : m_dpy(XOpenDisplay(nullptr)) {
        if (m_dpy) watchedDisplays().push_back(m_dpy);
        static const XErrorHandler previous = XSetErrorHandler(&X11Driver::onError);
        previousHandler() = previous;
    }
    ~X11Driver() {
        if (!m_dpy) return;
        std::erase(watchedDisplays(), m_dpy);
        XCloseDisplay(m_dpy);
    }
    X11Driver(const X11Driver&) = delete;
    X11Driver& operator=(const X11Driver&) = delete;
    bool ok() const { return m_dpy != nullptr; }
    Display* display() const { return m_dpy; }

    // The client window whose _NET_WM_NAME (or WM_NAME) equals title, searched from the root.
    std::optional<Window> findWindow(const std::string& title, long pid = 0) {
        return search(DefaultRootWindow(m_dpy), title, pid);
    }

    long windowPid(Window w) {
        auto v = cardinals(w, "_NET_WM_PID", 1);
        return v.size() == 1 ? v[0] : 0;
    }

    // A CARDINAL property of the window, at most maxLength values (empty when unset).
    std::vector<long> cardinals(Window w, const char* name, long maxLength) {
        Atom prop = XInternAtom(m_dpy, name, False);
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        std::vector<long> out;
        if (XGetWindowProperty(m_dpy, w, prop, 0, maxLength, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
            data) {
            if (format == 32) out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
            XFree(data);
        }
        return out;
    }

    std::string windowName(Window w) {
        Atom utf8 = XInternAtom(m_dpy, "UTF8_STRING", False);
        Atom netName = XInternAtom(m_dpy, "_NET_WM_NAME", False);
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(m_dpy, w, netName, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
            out.assign(reinterpret_cast<char*>(data), n);
            XFree(data);
            return out;
        }
        char* name = nullptr;
        if (XFetchName(m_dpy, w, &name) && name) {
            out = name;
            XFree(name);
        }
        return out;
    }

    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };
    // The client area in root coordinates.
    Rect geometry(Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(m_dpy, w, &a);
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(m_dpy, w, DefaultRootWindow(m_dpy), 0, 0, &rx, &ry, &child);
        return {rx, ry, a.width, a.height};
    }

    // _NET_FRAME_EXTENTS: left, right, top, bottom (zeros when unset).
    std::vector<long> frameExtents(Window w) {
        std::vector<long> out = cardinals(w, "_NET_FRAME_EXTENTS", 4);
        out.resize(4, 0);
        return out;
    }

    // _NET_WM_ICON, the icon a panel or task switcher shows for the window: its first image as
    // width, height and 0xAARRGGBB pixels, rows top to bottom (empty when the window has none).
    struct Icon {
        long width = 0, height = 0;
        std::vector<std::uint32_t> argb;
    };
    Icon netWmIcon(Window w) {
        const std::vector<long> v = cardinals(w, "_NET_WM_ICON", 1L << 24);
        Icon icon;
        if (v.size() >= 2 && v[0] > 0 && v[1] > 0 && v.size() - 2 >= static_cast<std::size_t>(v[0] * v[1])) {
            icon.width = v[0];
            icon.height = v[1];
            for (long i = 0; i < v[0] * v[1]; i++) icon.argb.push_back(static_cast<std::uint32_t>(v[2 + i]));
        }
        return icon;
    }

    // What the window manager does when the user clicks the close button.
    void sendDeleteWindow(Window w) {
        clientMessage(w, w, "WM_PROTOCOLS", static_cast<long>(XInternAtom(m_dpy, "WM_DELETE_WINDOW", False)), NoEventMask);
    }

    // What a task bar does when the user picks a window: the window manager raises and focuses it.
    void activate(Window w) {
        // 2: from a pager or task bar, never refused as focus stealing.
        clientMessage(DefaultRootWindow(m_dpy), w, "_NET_ACTIVE_WINDOW", 2, SubstructureRedirectMask | SubstructureNotifyMask);
    }

    // A client message about w of one type, its first item l0 and the current time, sent to to.
    void clientMessage(Window to, Window w, const char* type, long l0, long mask) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(m_dpy, type, False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = l0;
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_dpy, to, False, mask, &ev);
        XFlush(m_dpy);
    }

    // Whether the top-level window holding a (its frame, when the window manager framed it) stands
    // above the one holding b in the root's stacking order; none when either is not on the screen.
    std::optional<bool> stackedAbove(Window a, Window b) {
        const auto ta = topLevelOf(a), tb = topLevelOf(b);
        if (!ta || !tb) return std::nullopt;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(m_dpy, DefaultRootWindow(m_dpy), &root, &parent, &children, &n)) return std::nullopt;
        std::optional<unsigned> ia, ib;  // bottom to top
        for (unsigned i = 0; i < n; i++) {
            if (children[i] == *ta) ia = i;
            if (children[i] == *tb) ib = i;
        }
        if (children) XFree(children);
        if (!ia || !ib) return std::nullopt;
        return *ia > *ib;
    }

    // The child of the root that holds w (w itself when unframed).
    std::optional<Window> topLevelOf(Window w) {
        const Window rootWindow = DefaultRootWindow(m_dpy);
        for (;;) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(m_dpy, w, &root, &parent, &children, &n)) return std::nullopt;
            if (children) XFree(children);
            if (parent == rootWindow) return w;
            if (parent == 0) return std::nullopt;
            w = parent;
        }
    }

    void moveTo(int x, int y) {
        XTestFakeMotionEvent(m_dpy, -1, x, y, CurrentTime);
        XFlush(m_dpy);
    }
    void button(bool down, unsigned b = 1) {
        XTestFakeButtonEvent(m_dpy, b, down ? True : False, CurrentTime);
        XFlush(m_dpy);
    }
    void click(int x, int y) {
        moveTo(x, y);
        pause();
        button(true);
        pause();
        button(false);
        XSync(m_dpy, False);
    }
    void key(KeySym sym) {
        KeyCode code = XKeysymToKeycode(m_dpy, sym);
        XTestFakeKeyEvent(m_dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(m_dpy, code, False, CurrentTime);
        XSync(m_dpy, False);
    }
    static void pause(int ms = 40) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    // Pixels (0xRRGGBB) of a window region.
    std::vector<std::uint32_t> capture(Window w, int x, int y, int width, int height) {
        std::vector<std::uint32_t> out;
        XImage* img = XGetImage(m_dpy, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!img) return out;
        out.reserve(static_cast<size_t>(width) * height);
        for (int j = 0; j < height; j++)
            for (int i = 0; i < width; i++) out.push_back(static_cast<std::uint32_t>(XGetPixel(img, i, j)) & 0xFFFFFF);
        XDestroyImage(img);
        return out;
    }

private:
    // The windows a driver looks at belong to other programs and may go at any moment, between a
    // listing and the read of a property: a request of the driver's own connection that names a
    // window gone is answered as empty instead of ending the test program. Any other error goes to
    // the handler that was there before.
    static int onError(Display* dpy, XErrorEvent* e) {
        const bool gone = e->error_code == BadWindow || e->error_code == BadDrawable || e->error_code == BadMatch;
        const auto& mine = watchedDisplays();
        if (gone && std::find(mine.begin(), mine.end(), dpy) != mine.end()) return 0;
        return previousHandler() ? previousHandler()(dpy, e) : 0;
    }
    static std::vector<Display*>& watchedDisplays() {
        static std::vector<Display*> displays;
        return displays;
    }
    static XErrorHandler& previousHandler() {
        static XErrorHandler handler = nullptr;
        return handler;
    }

    std::optional<Window> search(Window w, const std::string& title, long pid) {
        if (windowName(w) == title && (pid == 0 || windowPid(w) == pid)) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(m_dpy, w, &a) && a.map_state == IsViewable) return w;
        }
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(m_dpy, w, &root, &parent, &children, &n)) return std::nullopt;
        std::optional<Window> found;
        for (unsigned i = 0; i < n && !found; i++) found = search(children[i], title, pid);
        if (children) XFree(children);
        return found;
    }
    Display* m_dpy;
};

}  // namespace orvanta::testing
