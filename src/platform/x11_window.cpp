/*
 * Changes and inspects single X11 windows through Xlib and turns asynchronous protocol errors into
 * returned results. A typical call opens an ErrorTrap, issues its requests and ends with the
 * trap's check, which waits for the server and reports the first error. Window manager state takes
 * one of two routes: a client message to the root window for a managed window, or a direct
 * property write for one that is not. The property readers share readLongs, which reports a
 * failure only as an empty list, so the trap has to be asked whether the read worked. The
 * rectangle helpers for monitors and work areas are plain arithmetic and need no display.
 */
#include "platform/x11_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>

// Xlib's Status macro would shadow core::Status.
#undef Status

#include <algorithm>
#include <mutex>

namespace orvanta::platform::x11 {
namespace {

// Xlib reports protocol errors through one process-wide handler (the default one exits the
// process), so each batch of requests installs a trap, syncs and reads what it caught. GLFW sets
// and resets the same handler around its own requests on the main thread; a trap is only safe
// there too, which is why the queries made from other threads (x11_root_queries) use XCB.
struct TrapState {
    // Zero stands for "nothing caught", which works because X error codes start at 1.
    int code = 0;
};
// Held for a trap's whole life, so one thread at a time swaps the handler and g_activeTrap. It is
// recursive so that a function holding a trap may call another that opens its own.
std::recursive_mutex g_trapMu;
TrapState* g_activeTrap = nullptr;

// Xlib passes a handler no user pointer, so it finds its trap through g_activeTrap. Only the first
// error since the last check is kept, as later ones are often its consequences: code 3 followed by
// 8 stays 3.
int trapHandler(Display*, XErrorEvent* ev) {
    if (g_activeTrap != nullptr && g_activeTrap->code == 0) g_activeTrap->code = ev->error_code;
    return 0;
}

// Traps nest like a stack: each saves the handler and the active trap it found and puts both back
// at the end of its scope. They must therefore end in reverse order of creation, which scoped
// locals guarantee.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* dpy) : m_lock(g_trapMu), m_dpy(dpy) {
        // Flushes out errors of requests made before this trap while the earlier handler is still
        // installed; otherwise they would be blamed on this trap's first call.
        XSync(m_dpy, False);
        m_prevHandler = XSetErrorHandler(trapHandler);
        m_prevTrap = g_activeTrap;
        g_activeTrap = &m_state;
    }
    ~ErrorTrap() {
        // Errors of requests sent after the last check must arrive before the handler is restored,
        // or they would reach the previous one. They land in m_state and are dropped with it.
        XSync(m_dpy, False);
        XSetErrorHandler(m_prevHandler);
        g_activeTrap = m_prevTrap;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Syncs and turns a caught error into "<call> failed: <cause>"; the trap is reset after.
    core::Status check(std::string_view call) {
        // Requests are buffered and their errors come back later, so without this round trip the
        // code could still read 0 for a request that is about to fail.
        XSync(m_dpy, False);
        if (m_state.code == 0) return {};
        char text[256] = {};
        XGetErrorText(m_dpy, m_state.code, text, sizeof text);
        m_state.code = 0;
        return core::fail(fmt::format("{} failed: {}", call, text));
    }

private:
    // Released after the destructor's body has run, so the handler and the active trap are
    // restored while the lock is still held.
    std::unique_lock<std::recursive_mutex> m_lock;
    Display* m_dpy;
    TrapState m_state;
    XErrorHandler m_prevHandler = nullptr;
    TrapState* m_prevTrap = nullptr;
};

Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

struct XFreeDeleter {
    void operator()(void* p) const {
        if (p != nullptr) XFree(p);
    }
};

// One property read as 32-bit items (Xlib hands them out as longs).
struct PropertyLongs {
    std::vector<long> items;
    Atom type = None;
};

// Yields no items when the call fails, the property is missing, its type is not reqType or its
// format is not 32. Callers that must tell an error from an unset property check their trap
// afterwards. At most 1024 items are read; the rest of a longer property is ignored.
PropertyLongs readLongs(Display* dpy, WindowId w, Atom property, Atom reqType = AnyPropertyType) {
    PropertyLongs out;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(dpy, w, property, 0, 1024, False, reqType, &actualType, &format, &count, &after,
                           &raw) != Success) {
        return out;
    }
    // Takes ownership before the format test, so the early return below frees the buffer too.
    std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    out.type = actualType;
    if (format != 32 || raw == nullptr) return out;
    // For format 32 Xlib fills an array of C long even where long has 64 bits, so reading it as
    // 32-bit integers would split the items.
    const long* longs = reinterpret_cast<const long*>(raw);
    out.items.assign(longs, longs + count);
    return out;
}

// The message goes to the root window with the substructure masks, because that is where a window
// manager listens; the window field names the one meant. It is only queued here, so the caller has
// to flush or sync.
void sendRootMessage(Display* dpy, WindowId w, Atom type, std::array<long, 5> data) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.serial = 0;
    ev.xclient.send_event = True;
    ev.xclient.window = w;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) ev.xclient.data.l[i] = data[i];
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
}

// ICCCM WM_STATE: 0 withdrawn, 1 normal, 3 iconic; -1 when the WM never set it.
long wmState(Display* dpy, WindowId w) {
    // The property's type is the WM_STATE atom itself, hence the same atom twice. Only the first
    // item is the state.
    Atom wmStateAtom = atom(dpy, "WM_STATE");
    PropertyLongs p = readLongs(dpy, w, wmStateAtom, wmStateAtom);
    return p.items.empty() ? -1 : p.items.front();
}

}  // namespace

// Half-open edges: {0,0,100,100} and {50,20,100,100} give left 50, top 20, right 100, bottom 100,
// so {50,20,50,80}. Rectangles that merely touch have right equal to left and yield none.
std::optional<Rect> intersection(const Rect& a, const Rect& b) {
    const int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const int right = std::min(a.right(), b.right()), bottom = std::min(a.bottom(), b.bottom());
    if (right <= left || bottom <= top) return std::nullopt;
    return Rect{left, top, right - left, bottom - top};
}

std::vector<Monitor> monitorsInWorkArea(const std::vector<std::pair<Rect, bool>>& monitors, const Rect& workArea) {
    std::vector<Monitor> out;
    for (const auto& [area, primary] : monitors) {
        if (area.width <= 0 || area.height <= 0) continue;
        // With a work area of {0,30,3840,1050}, a 1920x1080 monitor at x 1920 gets
        // {1920,30,1920,1050}.
        out.push_back({area, intersection(area, workArea).value_or(area), primary});
    }
    return out;
}

// Desktop 1 reads items 4 to 7 and so needs at least 8 values. On a 1920x1080 screen the entry
// 0,40,1920,1200 has its bottom cut from 1240 to 1080, which gives a height of 1040.
std::optional<Rect> workAreaOfDesktop(const std::vector<long>& workAreas, long desktop, Rect screen) {
    // A negative index would become a huge offset in the unsigned cast, so it is read as the first
    // desktop.
    if (desktop < 0) desktop = 0;
    const auto at = static_cast<std::size_t>(desktop) * 4;
    if (workAreas.size() < at + 4) return std::nullopt;
    const long x = workAreas[at], y = workAreas[at + 1], w = workAreas[at + 2], h = workAreas[at + 3];
    const long left = std::max<long>(x, screen.x), top = std::max<long>(y, screen.y);
    const long right = std::min<long>(x + w, screen.right()), bottom = std::min<long>(y + h, screen.bottom());
    if (w <= 0 || h <= 0 || right <= left || bottom <= top) return std::nullopt;
    return Rect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                static_cast<int>(bottom - top)};
}

bool compositorActive(Display* dpy, int screen) {
    if (dpy == nullptr) return false;
    if (screen < 0) screen = DefaultScreen(dpy);
    std::string name = fmt::format("_NET_WM_CM_S{}", screen);
    return XGetSelectionOwner(dpy, atom(dpy, name.c_str())) != None;
}

core::Status setNetWmState(Display* dpy, WindowId w, std::string_view state, bool on) {
    ErrorTrap trap(dpy);
    Atom netWmState = atom(dpy, "_NET_WM_STATE");
    // XInternAtom needs a terminated string, which a string_view does not promise.
    std::string name(state);
    Atom target = atom(dpy, name.c_str());
    long managed = wmState(dpy, w);
    if (managed == NormalState || managed == IconicState) {
        constexpr long kRemove = 0, kAdd = 1;
        // The fields are action, first atom, second atom (none), source 1 for an ordinary
        // application, and an unused zero. For a managed window the window manager owns this
        // property and updates it itself, so it is asked instead of being overwritten.
        sendRootMessage(dpy, w, netWmState, {on ? kAdd : kRemove, static_cast<long>(target), 0, 1, 0});
        XFlush(dpy);
        // Success means that the message was sent, not that the window manager acted on it.
        return trap.check("XSendEvent(_NET_WM_STATE)");
    }
    // Withdrawn: the WM reads the property when it manages the window at the next map.
    PropertyLongs current = readLongs(dpy, w, netWmState, XA_ATOM);
    std::vector<long> atoms = current.items;
    // Removing the atom first serves both cases: switching off is then done, and switching on
    // cannot leave a duplicate. The window's other states are kept.
    std::erase(atoms, static_cast<long>(target));
    if (on) atoms.push_back(static_cast<long>(target));
    if (atoms.empty()) {
        XDeleteProperty(dpy, w, netWmState);
    } else {
        XChangeProperty(dpy, w, netWmState, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    }
    return trap.check("XChangeProperty(_NET_WM_STATE)");
}

core::Result<std::vector<std::string>> netWmState(Display* dpy, WindowId w) {
    ErrorTrap trap(dpy);
    PropertyLongs p = readLongs(dpy, w, atom(dpy, "_NET_WM_STATE"), XA_ATOM);
    std::vector<std::string> names;
    for (long a : p.items) {
        std::unique_ptr<char, XFreeDeleter> name(XGetAtomName(dpy, static_cast<Atom>(a)));
        if (name) names.emplace_back(name.get());
    }
    // Checked after the loop, so an error in the property read or in any name lookup discards the
    // partial list. An unset property is no error and gives an empty list.
    if (auto st = trap.check("XGetWindowProperty(_NET_WM_STATE)"); !st) return std::unexpected(st.error());
    return names;
}

core::Status setDecorated(Display* dpy, WindowId w, bool decorated) {
    ErrorTrap trap(dpy);
    constexpr long kMwmHintsDecorations = 1L << 1;
    constexpr long kMwmDecorAll = 1L << 0;
    // The five items are flags, functions, decorations, input mode and status. The flag marks only
    // the decorations field as valid, so decorated sends {2,0,1,0,0} and undecorated {2,0,0,0,0}.
    long hints[5] = {kMwmHintsDecorations, 0, decorated ? kMwmDecorAll : 0, 0, 0};
    Atom motif = atom(dpy, "_MOTIF_WM_HINTS");
    XChangeProperty(dpy, w, motif, motif, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints), 5);
    return trap.check("XChangeProperty(_MOTIF_WM_HINTS)");
}

// Applies the hints and window type first, then the two skip states. The first failure ends it,
// and the steps already done are not rolled back.
core::Status setNoActivate(Display* dpy, WindowId w, bool on) {
    {
        ErrorTrap trap(dpy);
        std::unique_ptr<XWMHints, XFreeDeleter> hints(XGetWMHints(dpy, w));
        XWMHints fresh{};
        // Existing hints are edited in place so that their other fields, such as the icon or
        // group, survive; a window without hints starts from zeros.
        XWMHints* h = hints ? hints.get() : &fresh;
        h->flags |= InputHint;
        h->input = on ? False : True;
        XSetWMHints(dpy, w, h);
        Atom type = atom(dpy, "_NET_WM_WINDOW_TYPE");
        long value = static_cast<long>(atom(dpy, on ? "_NET_WM_WINDOW_TYPE_UTILITY" : "_NET_WM_WINDOW_TYPE_NORMAL"));
        XChangeProperty(dpy, w, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
        if (auto st = trap.check("XSetWMHints"); !st) return st;
    }
    if (auto st = setNetWmState(dpy, w, "_NET_WM_STATE_SKIP_TASKBAR", on); !st) return st;
    return setNetWmState(dpy, w, "_NET_WM_STATE_SKIP_PAGER", on);
}

core::Status setOpacityProperty(Display* dpy, WindowId w, double opacity) {
    ErrorTrap trap(dpy);
    // Converting an out-of-range double to an unsigned integer is undefined, so the value is
    // bounded first. An opacity of 0.5 gives 2147483647.5, cut to 0x7FFFFFFF.
    opacity = std::clamp(opacity, 0.0, 1.0);
    long value = static_cast<long>(static_cast<std::uint32_t>(0xFFFFFFFFu * opacity));
    XChangeProperty(dpy, w, atom(dpy, "_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    return trap.check("XChangeProperty(_NET_WM_WINDOW_OPACITY)");
}

// The trap is never asked for its error, so a vanished window gives zeros just as an unset
// property does. The property's order is left, right, top, bottom, the same as the struct's.
FrameExtents frameExtents(Display* dpy, WindowId w) {
    ErrorTrap trap(dpy);
    PropertyLongs p = readLongs(dpy, w, atom(dpy, "_NET_FRAME_EXTENTS"), XA_CARDINAL);
    if (p.items.size() < 4) return {};
    return {static_cast<int>(p.items[0]), static_cast<int>(p.items[1]), static_cast<int>(p.items[2]),
            static_cast<int>(p.items[3])};
}

core::Status moveWindow(Display* dpy, WindowId w, int x, int y) {
    ErrorTrap trap(dpy);
    XMoveWindow(dpy, w, x, y);
    return trap.check("XMoveWindow");
}

core::Status resizeWindow(Display* dpy, WindowId w, int width, int height) {
    // Refused before the cast to unsigned, which would turn -1 into 4294967295; X also rejects a
    // zero size.
    if (width <= 0 || height <= 0) {
        return core::fail(fmt::format("XResizeWindow failed: invalid size {}x{}", width, height));
    }
    ErrorTrap trap(dpy);
    XResizeWindow(dpy, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    return trap.check("XResizeWindow");
}

core::Status moveResizeWindow(Display* dpy, WindowId w, int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) {
        return core::fail(fmt::format("XMoveResizeWindow failed: invalid size {}x{}", width, height));
    }
    ErrorTrap trap(dpy);
    XMoveResizeWindow(dpy, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    return trap.check("XMoveResizeWindow");
}

core::Status raiseWindow(Display* dpy, WindowId w, bool activate) {
    ErrorTrap trap(dpy);
    XRaiseWindow(dpy, w);
    if (auto st = trap.check("XRaiseWindow"); !st) return st;
    if (activate) {
        constexpr long kSourcePager = 2;
        sendRootMessage(dpy, w, atom(dpy, "_NET_ACTIVE_WINDOW"), {kSourcePager, CurrentTime, 0, 0, 0});
        XFlush(dpy);
        return trap.check("XSendEvent(_NET_ACTIVE_WINDOW)");
    }
    return {};
}

core::Status lowerWindow(Display* dpy, WindowId w) {
    ErrorTrap trap(dpy);
    XLowerWindow(dpy, w);
    return trap.check("XLowerWindow");
}

core::Result<MapSnapshot> mapSnapshot(Display* dpy, WindowId w) {
    ErrorTrap trap(dpy);
    XWindowAttributes attrs{};
    int ok = XGetWindowAttributes(dpy, w, &attrs);
    // Asked before the return value is looked at, so the caller gets the server's own error text
    // when there is one.
    if (auto st = trap.check("XGetWindowAttributes"); !st) return std::unexpected(st.error());
    if (ok == 0) return core::fail("XGetWindowAttributes failed: no such window");
    MapSnapshot snap;
    snap.viewable = attrs.map_state == IsViewable;
    snap.iconic = wmState(dpy, w) == IconicState;
    // Some window managers mark a minimized window only with the hidden state, so it is consulted
    // when WM_STATE does not say iconic.
    if (!snap.iconic) {
        Atom hidden = atom(dpy, "_NET_WM_STATE_HIDDEN");
        PropertyLongs p = readLongs(dpy, w, atom(dpy, "_NET_WM_STATE"), XA_ATOM);
        snap.iconic = std::ranges::find(p.items, static_cast<long>(hidden)) != p.items.end();
    }
    // Without this second check, a window destroyed after the first one would be reported as not
    // iconic, since the readers return empty lists on error.
    if (auto st = trap.check("XGetWindowProperty(WM_STATE)"); !st) return std::unexpected(st.error());
    return snap;
}

// Climbs one parent at a time until the next parent is the root. A client inside a frame takes two
// queries and returns the frame; the root itself has no parent and is returned as it is.
core::Result<WindowId> topLevelAncestor(Display* dpy, WindowId w) {
    ErrorTrap trap(dpy);
    Window current = w;
    for (;;) {
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        int ok = XQueryTree(dpy, current, &root, &parent, &children, &count);
        // The list is not needed here, but Xlib allocates it on each query; it is freed before the
        // returns below.
        if (children != nullptr) XFree(children);
        if (auto st = trap.check("XQueryTree"); !st) return std::unexpected(st.error());
        if (ok == 0) return core::fail("XQueryTree failed: no such window");
        if (parent == root || parent == None) return current;
        current = parent;
    }
}

core::Result<std::vector<WindowId>> stackingOrder(Display* dpy) {
    ErrorTrap trap(dpy);
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count);
    // If the query fails, the pointer and count keep their initial null and 0, so this builds an
    // empty vector and the check below reports the error.
    std::vector<WindowId> order(children, children + count);
    if (children != nullptr) XFree(children);
    if (auto st = trap.check("XQueryTree"); !st) return std::unexpected(st.error());
    return order;
}

}  // namespace orvanta::platform::x11
