#pragma once
// The client of the toolkit's test driver. A program started with ORVANTA_TEST_DRIVER=<socket
// path> (KitDriver::envVar) serves the driver there; a test connects, lists the windows, finds
// widgets by their text or test id (CanvasObject::SetID), reads texts and taps, types and presses
// keys through the windows' own input path:
//
//   KitDriver d(dir / "driver.sock");
//   ASSERT_TRUE(d.connect()) << d.lastError();
//   ASSERT_TRUE(d.type(kMain, KitMatch::Placeholder("请输入用户名"), "alice"));
//   ASSERT_TRUE(d.tap(kMain, KitMatch::Text("登录").ofKind("button")));
//   EXPECT_TRUE(d.waitForText(kMain, KitMatch::ID("login_prompt"), "用户名或密码错误"));
//
// Input requests return once their input was drawn, the UI thread has run what it posted and the
// window has drawn again; queries answer from the window's last drawn frame (sync = true first
// waits for the UI thread and the next frame). Rectangles are in root (screen) coordinates. A tap
// or typing on a widget scrolled out of its scroll area's view first wheels it into view.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

namespace orvanta::testing {

struct KitRect {
    double x = 0, y = 0, width = 0, height = 0;
    double centerX() const { return x + width / 2; }
    double centerY() const { return y + height / 2; }
    bool contains(double px, double py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

// Selects widgets of a window; fields left empty match anything. Tap, type and text need exactly
// one match unless at() picks one.
struct KitMatch {
    std::string id, text, contains, placeholder, kind, layer, dialog;
    int index = -1;

    static KitMatch ID(std::string v) { return KitMatch{.id = std::move(v)}; }
    static KitMatch Text(std::string v) { return KitMatch{.text = std::move(v)}; }
    static KitMatch Contains(std::string v) { return KitMatch{.contains = std::move(v)}; }
    static KitMatch Placeholder(std::string v) { return KitMatch{.placeholder = std::move(v)}; }
    static KitMatch Kind(std::string v) { return KitMatch{.kind = std::move(v)}; }
    // "button", "label", "entry", "select", "option" (an open select's choice), "check", "slider",
    // "link", "radio", "richtext", "text", "title" (a dialog's), "rectangle", "image", "custom", ...
    KitMatch& ofKind(std::string v) { return kind = std::move(v), *this; }
    // "content", "overlay", "dialog" or "popup".
    KitMatch& inLayer(std::string v) { return layer = std::move(v), *this; }
    KitMatch& inDialog(std::string title) { return dialog = std::move(title), *this; }
    KitMatch& at(int i) { return index = i, *this; }

    nlohmann::json toJson() const {
        nlohmann::json j = nlohmann::json::object();
        auto put = [&](const char* k, const std::string& v) {
            if (!v.empty()) j[k] = v;
        };
        put("id", id);
        put("text", text);
        put("contains", contains);
        put("placeholder", placeholder);
        put("kind", kind);
        put("layer", layer);
        put("dialog", dialog);
        if (index >= 0) j["index"] = index;
        return j;
    }
};

struct KitWidget {
    std::string kind, id, text, placeholder;
    std::string layer, layerTitle;  // "content", "overlay", "dialog" (with its title), "popup"
    bool enabled = false;
    bool shown = false;    // neither it nor a container above it is hidden
    bool visible = false;  // drawn in the window's last frame, and not clipped away
    std::optional<KitRect> rect, visibleRect;  // root coordinates, from the last drawn frame
    // Every field of the answer, including per kind: "importance", "icon", "icon_drawn"
    // (buttons); "password", "multiline" (entries); "selected", "options" (selects, radio
    // groups); "checked" (check boxes); "value" (sliders).
    nlohmann::json raw;
};

struct KitLayer {
    std::string kind, title, id;  // "overlay", "dialog" or "popup"; a dialog's title; the root's test id
};

struct KitWindow {
    std::uint64_t id = 0;
    std::string title;
    bool visible = false, mapped = false, ready = false, focused = false, iconified = false, undecorated = false;
    double scale = 1;             // device pixels per canvas unit (the desktop's scale, 1 undecorated)
    std::optional<KitRect> rect;  // the content area in root coordinates, while known
    std::uint64_t frames = 0;
    std::uint64_t presented = 0, pixelsRedrawn = 0;  // frames presented and the pixels they drew
    std::uint64_t presentedPartly = 0;               // those of them that redrew only damaged parts
    std::uint64_t presentedFromMemory = 0;           // of those, the ones put from pixels kept before
    std::uint64_t presentedByCpu = 0;                // of those, the ones drawn without GL
    std::vector<KitLayer> layers;  // open overlays, then dialogs and pop-ups, bottom to top
    bool hasLayer(const std::string& kind, const std::string& title = {}) const {
        for (auto& l : layers)
            if (l.kind == kind && (title.empty() || l.title == title)) return true;
        return false;
    }
};

struct KitResult {
    bool ok = false;
    std::string error;
    nlohmann::json answer;
    explicit operator bool() const { return ok; }
};

inline std::ostream& operator<<(std::ostream& os, const KitResult& r) {
    return os << (r.ok ? std::string("ok") : "error: " + r.error);
}

class KitDriver {
public:
    // The environment entry that makes a kit program serve its driver at socket.
    static std::string envVar(const std::filesystem::path& socket) { return "ORVANTA_TEST_DRIVER=" + socket.string(); }

    explicit KitDriver(std::filesystem::path socket) : m_path(std::move(socket)) {}
    ~KitDriver() { close(); }
    KitDriver(const KitDriver&) = delete;
    KitDriver& operator=(const KitDriver&) = delete;

    // Connects, retrying while the program starts up (by default until the test's own time-out).
    bool connect(std::chrono::milliseconds timeout = untilTestTimeout()) {
        close();
        bool ok = eventually([&] { return tryConnect(); }, timeout, std::chrono::milliseconds(20));
        if (!ok) m_error = "cannot connect to " + m_path.string() + ": " + m_error;
        return ok;
    }
    // Connects to a program that is starting up: as long as running() holds and the socket is not
    // there yet, the program is still on its way to serving it (it does so only once its first
    // window can be drawn), and the wait goes on however long a loaded machine takes; once the
    // socket is there, the program has timeout to answer (by default until the test's own
    // time-out). Fails at once when the program ended.
    bool connect(const std::function<bool()>& running, std::optional<std::chrono::milliseconds> timeout = {}) {
        close();
        auto limit = [&] { return timeout ? *timeout : untilTestTimeout(); };
        auto deadline = std::chrono::steady_clock::now() + limit();
        for (;;) {
            if (tryConnect()) return true;
            std::error_code ec;
            const bool served = std::filesystem::is_socket(m_path, ec);
            if (!running()) {
                m_error = "the program ended before it served " + m_path.string() + " (" + m_error + ")";
                return false;
            }
            if (!served) {
                deadline = std::chrono::steady_clock::now() + limit();
            } else if (std::chrono::steady_clock::now() > deadline) {
                m_error = "cannot connect to " + m_path.string() + ": " + m_error;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool connected() const { return m_fd >= 0; }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        m_buf.clear();
    }
    // The error of the last request that failed.
    const std::string& lastError() const { return m_error; }

    // One request; "seq" is added. The program bounds the request's waits (for a frame, for the
    // UI thread) by its "timeout_ms": the one set with setTimeout, else what is left of the test's
    // own time-out, so that a slow machine never runs a request out of a budget of its own. The
    // answer is waited for 5 s beyond that bound: the program's answer that a wait gave up.
    KitResult request(nlohmann::json req) {
        KitResult r;
        if (m_fd < 0) return fail(r, "not connected");
        req["seq"] = ++m_seq;
        if (!req.contains("timeout_ms")) req["timeout_ms"] = requestTimeoutMs();
        std::string line = req.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        for (std::size_t off = 0; off < line.size();) {
            ssize_t n = ::send(m_fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail(r, "send failed: " + std::string(std::strerror(errno)));
            off += static_cast<std::size_t>(n);
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(req["timeout_ms"].get<int>() + 5000);
        for (;;) {
            std::size_t nl = m_buf.find('\n');
            if (nl != std::string::npos) {
                std::string answer = m_buf.substr(0, nl);
                m_buf.erase(0, nl + 1);
                r.answer = nlohmann::json::parse(answer, nullptr, false);
                if (r.answer.is_discarded() || !r.answer.is_object()) return fail(r, "unreadable answer: " + answer);
                if (r.answer.value("seq", std::int64_t{0}) != m_seq) continue;  // an answer to an abandoned request
                r.ok = r.answer.value("ok", false);
                if (!r.ok) return fail(r, r.answer.value("error", std::string("failed")));
                return r;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return fail(r, "no answer in time to " + req.value("op", std::string()));
            pollfd p{m_fd, POLLIN, 0};
            int pr = ::poll(&p, 1, static_cast<int>(left.count()));
            if (pr < 0 && errno == EINTR) continue;
            if (pr <= 0) continue;
            char chunk[8192];
            ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                close();
                return fail(r, "the program closed the driver connection");
            }
            m_buf.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The bound of each request's waits, in place of the test's own time-out.
    void setTimeout(std::chrono::milliseconds t) { m_timeoutMs = static_cast<int>(t.count()); }

    std::vector<KitWindow> windows() {
        std::vector<KitWindow> out;
        KitResult r = request({{"op", "windows"}});
        if (!r) return out;
        for (auto& j : r.answer["windows"]) {
            KitWindow w;
            w.id = j.value("id", std::uint64_t{0});
            w.title = j.value("title", std::string());
            w.visible = j.value("visible", false);
            w.mapped = j.value("mapped", false);
            w.ready = j.value("ready", false);
            w.focused = j.value("focused", false);
            w.iconified = j.value("iconified", false);
            w.undecorated = j.value("undecorated", false);
            w.scale = j.value("scale", 1.0);
            w.frames = j.value("frames", std::uint64_t{0});
            w.presented = j.value("presented", std::uint64_t{0});
            w.pixelsRedrawn = j.value("pixels_redrawn", std::uint64_t{0});
            w.presentedPartly = j.value("presented_partly", std::uint64_t{0});
            w.presentedFromMemory = j.value("presented_from_memory", std::uint64_t{0});
            w.presentedByCpu = j.value("presented_by_cpu", std::uint64_t{0});
            w.rect = rect(j["rect"]);
            for (auto& l : j["layers"])
                w.layers.push_back({l.value("kind", std::string()), l.value("title", std::string()), l.value("id", std::string())});
            out.push_back(std::move(w));
        }
        return out;
    }

    // The shown window of that title, else the first one of that title.
    std::optional<KitWindow> window(const std::string& title) {
        std::optional<KitWindow> found;
        for (auto& w : windows()) {
            if (w.title != title) continue;
            if (w.visible) return w;
            if (!found) found = w;
        }
        if (!found) m_error = "no window " + title;
        return found;
    }

    std::vector<KitWidget> find(const std::string& window, const KitMatch& m, bool sync = false) {
        std::vector<KitWidget> out;
        KitResult r = request({{"op", "find"}, {"window", window}, {"match", m.toJson()}, {"sync", sync}});
        if (!r) return out;
        for (auto& j : r.answer["widgets"]) out.push_back(widget(j));
        return out;
    }

    // Exactly one widget, else none (lastError says why).
    std::optional<KitWidget> one(const std::string& window, const KitMatch& m, bool sync = false) {
        return oneOf({{"op", "find"}, {"window", window}, {"match", m.toJson()}, {"sync", sync}});
    }
    // The same, read by a reader that has taken the items of the widget's details numbered up to
    // taken (a subtitle stream's drawn texts), which the widget may then let go.
    std::optional<KitWidget> oneTaking(const std::string& window, const KitMatch& m, std::uint64_t taken) {
        return oneOf({{"op", "find"}, {"window", window}, {"match", m.toJson()}, {"taken", taken}});
    }
    std::optional<KitWidget> oneOf(const nlohmann::json& find) {
        KitResult r = request(find);
        if (!r) return std::nullopt;
        if (r.answer["widgets"].size() != 1) {
            m_error = std::to_string(r.answer["widgets"].size()) + " widgets match";
            return std::nullopt;
        }
        return widget(r.answer["widgets"][0]);
    }

    // What the widget reads; for a custom widget, what it says it shows (a subtitle stream: its
    // drawn lines, one a line).
    std::optional<std::string> text(const std::string& window, const KitMatch& m, bool sync = false) {
        KitResult r = request({{"op", "text"}, {"window", window}, {"match", m.toJson()}, {"sync", sync}});
        if (!r) return std::nullopt;
        return r.answer.value("text", std::string());
    }

    KitResult tap(const std::string& window, const KitMatch& m) {
        return request({{"op", "tap"}, {"window", window}, {"match", m.toJson()}});
    }
    // A point in the window's content coordinates.
    KitResult tapAt(const std::string& window, double x, double y) {
        return request({{"op", "tap"}, {"window", window}, {"point", {{"x", x}, {"y", y}}}});
    }
    // Taps the entry, selects its text (append: goes to its end) and types text; "\n" is Enter.
    KitResult type(const std::string& window, const KitMatch& m, const std::string& text, bool append = false) {
        return request({{"op", "type"}, {"window", window}, {"match", m.toJson()}, {"text", text}, {"append", append}});
    }
    // "enter", "escape", "tab", "backspace", "delete", arrows, "home", "end", "pageup",
    // "pagedown", "space" or a letter; mods "ctrl", "shift", "alt".
    KitResult key(const std::string& window, const std::string& key, std::vector<std::string> mods = {}) {
        return request({{"op", "key"}, {"window", window}, {"key", key}, {"mods", mods}});
    }
    // Pointer steps at root coordinates, for drags: "down", "move" (repeat), "up".
    KitResult pointer(const std::string& window, const std::string& action, double screenX, double screenY, int button = 0) {
        return request({{"op", "pointer"}, {"window", window}, {"action", action},
                        {"screen", {{"x", screenX}, {"y", screenY}}}, {"button", button}});
    }
    // Wheel steps (positive: up) with the pointer over the widget.
    KitResult scroll(const std::string& window, const KitMatch& m, double dy) {
        return request({{"op", "scroll"}, {"window", window}, {"match", m.toJson()}, {"dy", dy}});
    }
    // Scrolls the widget's scroll area with the wheel until the widget is in view (tap and type do
    // this themselves); answer["steps"] counts the wheel steps.
    KitResult reveal(const std::string& window, const KitMatch& m) {
        return request({{"op", "reveal"}, {"window", window}, {"match", m.toJson()}});
    }
    // Waits until the UI thread has run what was posted so far and the window has drawn again.
    KitResult sync(const std::string& window = {}) {
        nlohmann::json req = {{"op", "sync"}};
        if (!window.empty()) req["window"] = window;
        return request(req);
    }

    // Polls pred until it holds or the limit passes. The default limits of the waits below are
    // those of a state that must come: only the program's own time-out (tests/README.md).
    template <class Pred>
    bool waitFor(Pred&& pred, std::chrono::milliseconds limit = untilTestTimeout(),
                 std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
        return eventually(pred, limit, poll);
    }
    // Until the one widget matching m shows text; lastError then holds what it showed.
    bool waitForText(const std::string& window, const KitMatch& m, const std::string& expected,
                     std::chrono::milliseconds limit = untilTestTimeout()) {
        std::string seen = "(none)";
        bool ok = waitFor([&] {
            auto t = text(window, m);
            if (t) seen = *t;
            return t && *t == expected;
        }, limit);
        if (!ok) m_error = "text stayed " + seen + ", wanted " + expected;
        return ok;
    }

    // Until the one widget matching m stands still in a window that stands still (two reads 60 ms
    // apart agree): a tap while the layout or the window manager still moves it could press in
    // one place and release in another.
    bool waitSettled(const std::string& window, const KitMatch& m, std::chrono::milliseconds limit = untilTestTimeout()) {
        std::optional<KitRect> lastWidget, lastWindow;
        return waitFor([&] {
            auto w = this->window(window);
            auto widget = one(window, m, true);
            if (!w || !w->rect || !widget || !widget->visible || !widget->visibleRect) return false;
            auto same = [](const std::optional<KitRect>& a, const KitRect& b) {
                return a && a->x == b.x && a->y == b.y && a->width == b.width && a->height == b.height;
            };
            const bool still = same(lastWidget, *widget->visibleRect) && same(lastWindow, *w->rect);
            lastWidget = widget->visibleRect;
            lastWindow = w->rect;
            return still;
        }, limit, std::chrono::milliseconds(60));
    }

private:
    bool tryConnect() {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string p = m_path.string();
        if (p.size() >= sizeof(addr.sun_path)) {
            ::close(fd);
            m_error = "socket path too long";
            return false;
        }
        std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            m_error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        m_fd = fd;
        KitResult r = request({{"op", "ping"}});
        if (!r) close();
        return r.ok;
    }

    KitResult& fail(KitResult& r, std::string error) {
        r.ok = false;
        r.error = error;
        m_error = std::move(error);
        return r;
    }

    static std::optional<KitRect> rect(const nlohmann::json& j) {
        if (!j.is_object()) return std::nullopt;
        return KitRect{j.value("x", 0.0), j.value("y", 0.0), j.value("width", 0.0), j.value("height", 0.0)};
    }

    static KitWidget widget(const nlohmann::json& j) {
        KitWidget w;
        w.kind = j.value("kind", std::string());
        w.id = j.value("id", std::string());
        w.text = j.value("text", std::string());
        w.placeholder = j.value("placeholder", std::string());
        if (j.contains("layer")) {
            w.layer = j["layer"].value("kind", std::string());
            w.layerTitle = j["layer"].value("title", std::string());
        }
        w.enabled = j.value("enabled", false);
        w.shown = j.value("shown", false);
        w.visible = j.value("visible", false);
        w.rect = rect(j.value("rect", nlohmann::json()));
        w.visibleRect = rect(j.value("visible_rect", nlohmann::json()));
        w.raw = j;
        return w;
    }

    std::filesystem::path m_path;
    int m_fd = -1;
    std::string m_buf, m_error;
    std::int64_t m_seq = 0;
    int m_timeoutMs = 0;  // 0: what is left of the test's own time-out

    int requestTimeoutMs() const {
        if (m_timeoutMs > 0) return m_timeoutMs;
        return static_cast<int>(std::clamp<std::int64_t>(untilTestTimeout().count(), 1, kMaxRequestTimeoutMs));
    }
    static constexpr std::int64_t kMaxRequestTimeoutMs = 24LL * 3600 * 1000;  // the program's own bound
};

}  // namespace orvanta::testing
