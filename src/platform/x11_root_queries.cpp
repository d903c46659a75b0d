#include "platform/x11_root_queries.hpp"

#include <fmt/format.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace orvanta::platform::x11 {
namespace {

// These queries go through XCB, never Xlib. Xlib reports a protocol error through one handler
// for the whole process, and on the main thread GLFW sets that handler around its own requests
// and then resets it to the default one, which ends the process. A query of Xlib's that installed
// or restored a handler from another thread could leave the default in place while one of GLFW's
// requests fails as expected (a window manager's frame already gone, say): the console would exit
// with "X Error of failed request". XCB hands a request's error back with its reply, so nothing
// here touches process-wide state.
struct Connection {
    std::mutex mu;
    xcb_connection_t* conn = nullptr;
    int screen = 0;

    // Under mu. A connection that broke (the server restarted) is replaced at the next query.
    core::Result<xcb_connection_t*> get() {
        if (conn != nullptr && xcb_connection_has_error(conn) != 0) {
            xcb_disconnect(conn);
            conn = nullptr;
        }
        if (conn == nullptr) {
            int preferred = 0;
            xcb_connection_t* c = xcb_connect(nullptr, &preferred);
            if (xcb_connection_has_error(c) != 0) {
                xcb_disconnect(c);
                return core::fail("xcb_connect failed: cannot open display");
            }
            conn = c;
            screen = preferred;
        }
        return conn;
    }
};

Connection& own() {
    static Connection c;
    return c;
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_screen_t* screenOf(xcb_connection_t* c, int index) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (; it.rem > 0; --index, xcb_screen_next(&it))
        if (index == 0) return it.data;
    return nullptr;
}

core::Error requestFailed(std::string_view call, const xcb_generic_error_t* err) {
    if (err == nullptr) return core::Error(fmt::format("{} failed: the connection was lost", call));
    return core::Error(fmt::format("{} failed: X error {}", call, static_cast<int>(err->error_code)));
}

core::Result<xcb_atom_t> internAtom(xcb_connection_t* c, std::string_view name) {
    xcb_generic_error_t* raw = nullptr;
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), &raw));
    Reply<xcb_generic_error_t> err(raw);
    if (!r) return std::unexpected(requestFailed("xcb_intern_atom", err.get()));
    return r->atom;
}

// A CARDINAL property of 32-bit items; empty when unset (or the atom was never interned, which
// means no client ever set it).
core::Result<std::vector<long>> cardinals(xcb_connection_t* c, xcb_window_t root, std::string_view name) {
    auto a = internAtom(c, name);
    if (!a) return std::unexpected(a.error());
    if (*a == XCB_ATOM_NONE) return std::vector<long>{};
    xcb_generic_error_t* raw = nullptr;
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, *a, XCB_ATOM_CARDINAL, 0, 1024), &raw));
    Reply<xcb_generic_error_t> err(raw);
    if (!r) return std::unexpected(requestFailed("xcb_get_property", err.get()));
    std::vector<long> out;
    if (r->format != 32 || r->type != XCB_ATOM_CARDINAL) return out;
    const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    const int count = xcb_get_property_value_length(r.get()) / 4;
    out.reserve(static_cast<std::size_t>(count));
    // Values are 32-bit on the wire; the work area's x and y may be read as signed.
    for (int i = 0; i < count; ++i) out.push_back(static_cast<std::int32_t>(items[i]));
    return out;
}

// One query on the own connection, with its screen, under the connection's lock.
template <class T, class Query>
core::Result<T> onRoot(Query&& query) {
    Connection& o = own();
    std::lock_guard lock(o.mu);
    auto c = o.get();
    if (!c) return std::unexpected(c.error());
    xcb_screen_t* s = screenOf(*c, o.screen);
    if (s == nullptr) return core::fail("xcb_setup_roots failed: no such screen");
    return query(*c, *s);
}

}  // namespace

core::Result<Rect> rootWorkArea() {
    return onRoot<Rect>([](xcb_connection_t* c, const xcb_screen_t& s) -> core::Result<Rect> {
        const Rect whole{0, 0, s.width_in_pixels, s.height_in_pixels};
        auto areas = cardinals(c, s.root, "_NET_WORKAREA");
        if (!areas) return std::unexpected(areas.error());
        auto current = cardinals(c, s.root, "_NET_CURRENT_DESKTOP");
        if (!current) return std::unexpected(current.error());
        const long desktop = current->empty() ? 0 : current->front();
        if (auto area = workAreaOfDesktop(*areas, desktop, whole)) return *area;
        return whole;
    });
}

core::Result<std::vector<std::pair<Rect, bool>>> rootMonitors() {
    using Monitors = std::vector<std::pair<Rect, bool>>;
    return onRoot<Monitors>([](xcb_connection_t* c, const xcb_screen_t& s) -> core::Result<Monitors> {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
        if (ext == nullptr || ext->present == 0) return Monitors{};
        xcb_generic_error_t* raw = nullptr;
        Reply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), &raw));
        Reply<xcb_generic_error_t> versionErr(raw);
        if (!version) return std::unexpected(requestFailed("xcb_randr_query_version", versionErr.get()));
        if (version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5)) return Monitors{};
        raw = nullptr;
        Reply<xcb_randr_get_monitors_reply_t> r(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, s.root, 1), &raw));
        Reply<xcb_generic_error_t> err(raw);
        if (!r) return std::unexpected(requestFailed("XRRGetMonitors", err.get()));
        Monitors out;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem > 0; xcb_randr_monitor_info_next(&it))
            out.push_back({Rect{it.data->x, it.data->y, it.data->width, it.data->height}, it.data->primary != 0});
        return out;
    });
}

core::Result<Point> rootPointer() {
    return onRoot<Point>([](xcb_connection_t* c, const xcb_screen_t& s) -> core::Result<Point> {
        xcb_generic_error_t* raw = nullptr;
        Reply<xcb_query_pointer_reply_t> r(xcb_query_pointer_reply(c, xcb_query_pointer(c, s.root), &raw));
        Reply<xcb_generic_error_t> err(raw);
        if (!r) return std::unexpected(requestFailed("xcb_query_pointer", err.get()));
        if (r->same_screen == 0) return core::fail("XQueryPointer failed: the pointer is on another screen");
        return Point{r->root_x, r->root_y};
    });
}

}  // namespace orvanta::platform::x11
