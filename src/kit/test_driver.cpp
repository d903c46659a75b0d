// The test driver's server. Requests and answers are single-line JSON objects; every request may
// carry "seq" (echoed in its answer) and "timeout_ms" (bound of its waits, default 5000).
//
//   {"op":"ping"}                      -> {"pid":N}
//   {"op":"windows"}                   -> {"windows":[window...]}
//   {"op":"find","window":W,"match":M[,"sync":true][,"taken":N]}
//                                      -> {"widgets":[widget...],"synced":bool}
//                                         ("taken": the reader has taken the items numbered up to N
//                                         of each custom widget's details; they may be let go)
//   {"op":"text","window":W,"match":M[,"sync":true]}
//                                      -> {"text":"...","widget":widget}
//   {"op":"tap","window":W,"match":M}  or  {"op":"tap","window":W,"point":{"x":..,"y":..}}
//                                      -> {"at":{"x","y"},"widget":widget?,"synced":bool}
//   {"op":"type","window":W,"match":M,"text":"...",["append":true]}
//                                      -> {"text":"<the entry's text afterwards>","synced":bool}
//   {"op":"key","window":W,"key":"enter"[,"mods":["ctrl","shift","alt"]]}
//   {"op":"pointer","window":W,"action":"down"|"move"|"up","point"|"screen":{"x":..,"y":..}[,"button":0]}
//   {"op":"scroll","window":W,"match":M|"point"|"screen":{..},"dy":N[,"dx":N]}  (wheel steps; + is up)
//   {"op":"reveal","window":W,"match":M}  -> {"widget":widget,"steps":N}
//   {"op":"sync"[,"window":W]}         -> {"synced":bool}
//
// Every answer has "ok"; a failed request has "ok":false and "error". W is a window's exact
// title or its "id" from "windows". M selects widgets: "id" (test id), "text" (exact), "contains",
// "placeholder", "kind", "layer" ("content", "overlay", "dialog", "popup"), "dialog" (a dialog's
// title) and "index" (the n-th match); tap, type and text need exactly one match unless "index"
// is given. "point" is in the window's content coordinates, "screen" in root coordinates; both,
// like every rectangle of an answer, are in device pixels, whatever the window's pixel scale
// ("scale" of a window: its pixels per canvas unit).
//
// Input goes through the window's own input path (the functions the GLFW callbacks call), one
// step per drawn frame: pointer move, press, release; characters; keys. After input, and for a
// query with "sync", the driver waits until everything posted to the UI thread before it has run
// and the window has drawn again, so the answer shows the effects of that input. Widget states
// are read through the widgets' own locked getters, rectangles from the window's last drawn frame.
// A widget of a scroll area that lies out of its view is first scrolled into it with the wheel
// over that area ("reveal"; tap and type do it unless "reveal" is false), as a user would.
#include "kit/detail/test_driver.hpp"

#include <GLFW/glfw3.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/tasks.hpp"
#include "core/utf8.hpp"
#include "kit/canvas.hpp"
#include "kit/custom.hpp"
#include "kit/detail/core.hpp"
#include "kit/widgets.hpp"

namespace orvanta::kit::detail {
namespace {

using json = nlohmann::json;
using Deadline = Clock::time_point;

constexpr std::size_t kMaxRequestBytes = 1 << 20;
// A test passes what is left of its own time-out, which may be hours for a program run by hand.
constexpr int kDefaultTimeoutMs = 5000, kMaxTimeoutMs = 24 * 3600 * 1000;

struct Failure {
    std::string text;
};

// ---- what a widget is and says ----

std::string kindOf(const CanvasObject& o) {
    if (dynamic_cast<const Button*>(&o)) return "button";
    if (dynamic_cast<const Label*>(&o)) return "label";
    if (dynamic_cast<const Entry*>(&o)) return "entry";
    if (dynamic_cast<const Select*>(&o)) return "select";
    if (dynamic_cast<const Check*>(&o)) return "check";
    if (dynamic_cast<const Slider*>(&o)) return "slider";
    if (dynamic_cast<const Link*>(&o)) return "link";
    if (dynamic_cast<const RadioGroup*>(&o)) return "radio";
    if (dynamic_cast<const RichText*>(&o)) return "richtext";
    if (dynamic_cast<const Text*>(&o)) return "text";
    if (dynamic_cast<const Rectangle*>(&o)) return "rectangle";
    if (dynamic_cast<const Image*>(&o)) return "image";
    if (dynamic_cast<const Raster*>(&o)) return "raster";
    if (dynamic_cast<const Separator*>(&o)) return "separator";
    if (dynamic_cast<const Spacer*>(&o) || dynamic_cast<const FixedSpacer*>(&o)) return "spacer";
    if (dynamic_cast<const Card*>(&o)) return "card";
    if (dynamic_cast<const Scroll*>(&o)) return "scroll";
    if (dynamic_cast<const Container*>(&o)) return "container";
    if (dynamic_cast<const CustomWidget*>(&o)) return "custom";
    return "object";
}

// A password entry shows one bullet per character, and so does the driver.
std::string masked(const std::string& text) {
    std::string out;
    for (std::size_t i = 0, n = core::utf8::toRunes(text).size(); i < n; i++) out += "•";
    return out;
}

// The text a user reads on the widget (a select shows its placeholder while nothing is chosen).
std::string textOf(const CanvasObject& o) {
    if (auto* b = dynamic_cast<const Button*>(&o)) return b->GetText();
    if (auto* l = dynamic_cast<const Label*>(&o)) return l->GetText();
    if (auto* e = dynamic_cast<const Entry*>(&o))
        return e->Kind() == EntryKind::Password ? masked(e->GetText()) : e->GetText();
    if (auto* s = dynamic_cast<const Select*>(&o)) {
        std::string sel = s->Selected();
        return sel.empty() ? s->Placeholder() : sel;
    }
    if (auto* c = dynamic_cast<const Check*>(&o)) return c->GetText();
    if (auto* l = dynamic_cast<const Link*>(&o)) return l->GetText();
    if (auto* r = dynamic_cast<const RadioGroup*>(&o)) return r->Selected();
    if (auto* r = dynamic_cast<const RichText*>(&o)) return r->GetText();
    if (auto* t = dynamic_cast<const Text*>(&o)) return t->GetText();
    if (auto* c = dynamic_cast<const CustomWidget*>(&o)) return c->ShownText();
    return {};
}

std::string placeholderOf(const CanvasObject& o) {
    if (auto* e = dynamic_cast<const Entry*>(&o)) return e->Placeholder();
    if (auto* s = dynamic_cast<const Select*>(&o)) return s->Placeholder();
    return {};
}

bool enabledOf(const CanvasObject& o) {
    if (auto* w = dynamic_cast<const Widget*>(&o)) return !w->Disabled();
    return true;
}

bool shownOf(const CanvasObject& o) {
    for (const CanvasObject* p = &o; p; p = p->parent())
        if (!p->Visible()) return false;
    return true;
}

const char* importanceName(Importance i) {
    switch (i) {
        case Importance::High: return "high";
        case Importance::Low: return "low";
        case Importance::Danger: return "danger";
        case Importance::Medium: break;
    }
    return "medium";
}

// ---- candidates: every object in the window's trees plus the items kit drew itself ----

struct Candidate {
    ObjectPtr obj;                 // null for an item kit drew itself
    const DrawnItem* item = nullptr;  // its entry in the last frame, if drawn there
    std::string layerKind, layerTitle;
};

struct Snapshot {
    WindowPtr window;
    std::shared_ptr<const FrameRecord> frame;
    std::vector<Candidate> candidates;
    int originX = 0, originY = 0;  // the content's top-left in root coordinates
    float scale = 1;               // the window's pixels per canvas unit
    bool visible = false;
};

void walk(const ObjectPtr& o, const std::string& kind, const std::string& title, std::vector<Candidate>& out) {
    if (!o) return;
    out.push_back({o, nullptr, kind, title});
    Objects children;
    o->collectChildren(children);
    for (auto& c : children) walk(c, kind, title, out);
}

Snapshot snapshot(const WindowPtr& w) {
    Snapshot s;
    s.window = w;
    WindowCore& c = w->core();
    ObjectPtr content;
    std::vector<ObjectPtr> overlays;
    {
        std::lock_guard lock(c.mu);
        content = c.content;
        overlays = c.overlays;
        s.originX = c.geo.contentX;
        s.originY = c.geo.contentY;
    }
    s.scale = c.pixelScale();
    s.visible = c.visible.load() && c.ready.load();
    {
        std::lock_guard lock(c.drawnMu);
        s.frame = c.drawn;
    }
    walk(content, "content", "", s.candidates);
    for (auto& o : overlays) walk(o, "overlay", "", s.candidates);
    for (auto& l : openLayers(c)) walk(l.content, l.kind, l.title, s.candidates);
    if (s.frame) {
        std::unordered_map<const CanvasObject*, const DrawnItem*> drawnAt;
        // An object gone since the frame may have left its address to a new one.
        for (auto& item : s.frame->items)
            if (item.key && !item.obj.expired()) drawnAt.emplace(item.key, &item);
        for (auto& cand : s.candidates)
            if (auto it = drawnAt.find(cand.obj.get()); it != drawnAt.end()) cand.item = it->second;
        for (auto& item : s.frame->items) {
            if (item.key) continue;
            const DrawnLayer* layer =
                item.layer >= 0 && item.layer < static_cast<int>(s.frame->layers.size()) ? &s.frame->layers[item.layer] : nullptr;
            s.candidates.push_back({nullptr, &item, layer ? layer->kind : "", layer ? layer->title : ""});
        }
    }
    return s;
}

std::string kindOf(const Candidate& c) { return c.obj ? kindOf(*c.obj) : c.item->kind; }
std::string textOf(const Candidate& c) { return c.obj ? textOf(*c.obj) : c.item->text; }

struct Match {
    std::optional<std::string> id, text, contains, placeholder, kind, layer, dialog;
    int index = -1;
};

Match parseMatch(const json& req) {
    if (!req.contains("match") || !req["match"].is_object()) throw Failure{"missing \"match\" object"};
    const json& m = req["match"];
    Match out;
    auto field = [&](const char* name, std::optional<std::string>& into) {
        if (!m.contains(name)) return;
        if (!m[name].is_string()) throw Failure{std::string("match field \"") + name + "\" must be a string"};
        into = m[name].get<std::string>();
    };
    field("id", out.id);
    field("text", out.text);
    field("contains", out.contains);
    field("placeholder", out.placeholder);
    field("kind", out.kind);
    field("layer", out.layer);
    field("dialog", out.dialog);
    if (m.contains("index")) {
        if (!m["index"].is_number_integer() || m["index"].get<int>() < 0) throw Failure{"match field \"index\" must be a number from 0"};
        out.index = m["index"].get<int>();
    }
    return out;
}

bool matches(const Candidate& c, const Match& m) {
    if (m.id && (!c.obj || c.obj->ID() != *m.id)) return false;
    if (m.kind && kindOf(c) != *m.kind) return false;
    if (m.layer && c.layerKind != *m.layer) return false;
    if (m.dialog && (c.layerKind != "dialog" || c.layerTitle != *m.dialog)) return false;
    if (m.text || m.contains) {
        std::string t = textOf(c);
        if (m.text && t != *m.text) return false;
        if (m.contains && (m.contains->empty() || t.find(*m.contains) == std::string::npos)) return false;
    }
    if (m.placeholder && (!c.obj || placeholderOf(*c.obj) != *m.placeholder)) return false;
    return true;
}

std::vector<const Candidate*> pick(const Snapshot& s, const Match& m) {
    std::vector<const Candidate*> out;
    for (auto& c : s.candidates)
        if (matches(c, m)) out.push_back(&c);
    if (m.index >= 0) {
        if (m.index >= static_cast<int>(out.size())) return {};
        return {out[static_cast<std::size_t>(m.index)]};
    }
    return out;
}

const Candidate& selectOne(const Snapshot& s, const Match& m) {
    auto found = pick(s, m);
    if (found.empty()) throw Failure{"no widget matches"};
    if (found.size() > 1)
        throw Failure{"ambiguous: " + std::to_string(found.size()) + " widgets match (give \"index\" or narrow the match)"};
    return *found.front();
}

json rectJson(float x, float y, float w, float h) { return {{"x", x}, {"y", y}, {"width", w}, {"height", h}}; }

// The drawn part of a candidate, in content coordinates (empty when not drawn or clipped away).
std::optional<std::pair<ImVec2, ImVec2>> clippedPart(const DrawnItem& item, ImVec2 min, ImVec2 max) {
    ImVec2 a(std::max(min.x, item.clipMin.x), std::max(min.y, item.clipMin.y));
    ImVec2 b(std::min(max.x, item.clipMax.x), std::min(max.y, item.clipMax.y));
    if (b.x <= a.x || b.y <= a.y) return std::nullopt;
    return std::make_pair(a, b);
}

std::optional<std::pair<ImVec2, ImVec2>> visiblePart(const Snapshot& s, const Candidate& c) {
    if (!c.item || !s.visible) return std::nullopt;
    return clippedPart(*c.item, c.item->min, c.item->max);
}

// What of the widget a person's click lands on: the visible part of what takes the click (a
// check's box and label), the whole visible widget for widgets that take it everywhere.
std::optional<std::pair<ImVec2, ImVec2>> clickablePart(const Snapshot& s, const Candidate& c) {
    if (!c.item || !s.visible) return std::nullopt;
    if (!c.item->clickable) return visiblePart(s, c);
    auto [a, b] = *c.item->clickable;
    return clippedPart(*c.item, ImVec2(std::max(a.x, c.item->min.x), std::max(a.y, c.item->min.y)),
                       ImVec2(std::min(b.x, c.item->max.x), std::min(b.y, c.item->max.y)));
}

json describe(const Snapshot& s, const Candidate& c) {
    json j;
    j["kind"] = kindOf(c);
    j["text"] = textOf(c);
    j["layer"] = {{"kind", c.layerKind}, {"title", c.layerTitle}};
    auto part = visiblePart(s, c);
    j["visible"] = part.has_value();
    if (c.item && s.visible) {
        const DrawnItem& d = *c.item;
        j["rect"] = rectJson(d.min.x * s.scale + s.originX, d.min.y * s.scale + s.originY, (d.max.x - d.min.x) * s.scale,
                             (d.max.y - d.min.y) * s.scale);
    } else {
        j["rect"] = nullptr;
    }
    if (part)
        j["visible_rect"] = rectJson(part->first.x * s.scale + s.originX, part->first.y * s.scale + s.originY,
                                     (part->second.x - part->first.x) * s.scale, (part->second.y - part->first.y) * s.scale);
    else
        j["visible_rect"] = nullptr;
    if (!c.obj) {
        j["id"] = "";
        j["enabled"] = c.item->enabled;
        j["shown"] = true;
        return j;
    }
    const CanvasObject& o = *c.obj;
    j["id"] = o.ID();
    j["enabled"] = enabledOf(o);
    j["shown"] = shownOf(o);
    if (auto* b = dynamic_cast<const Button*>(&o)) {
        j["importance"] = importanceName(b->GetImportance());
        j["icon"] = b->IconName();
        j["icon_drawn"] = c.item && c.item->iconDrawn;
    } else if (auto* e = dynamic_cast<const Entry*>(&o)) {
        j["placeholder"] = e->Placeholder();
        j["password"] = e->Kind() == EntryKind::Password;
        j["multiline"] = e->Kind() == EntryKind::MultiLine;
    } else if (auto* sel = dynamic_cast<const Select*>(&o)) {
        j["placeholder"] = sel->Placeholder();
        j["selected"] = sel->Selected();
        j["options"] = sel->Options();
    } else if (auto* cw = dynamic_cast<const CustomWidget*>(&o)) {
        if (std::string d = cw->ShownDetails(); !d.empty()) j["details"] = json::parse(d, nullptr, false);
    } else if (auto* ch = dynamic_cast<const Check*>(&o)) {
        j["checked"] = ch->Checked();
    } else if (auto* sl = dynamic_cast<const Slider*>(&o)) {
        j["value"] = sl->Value();
    } else if (auto* r = dynamic_cast<const RadioGroup*>(&o)) {
        j["selected"] = r->Selected();
        j["options"] = r->Options();
    }
    return j;
}

// ---- waits on the main and UI threads ----

struct Signal {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, dropped = false;
    std::uint64_t value = 0;
    void set(std::uint64_t v = 0, bool drop = false) {
        {
            std::lock_guard lock(mu);
            done = true;
            dropped = drop;
            value = v;
        }
        cv.notify_all();
    }
    // Waits until set, the deadline passes or stop is raised (checked every 50 ms).
    bool wait(Deadline until, const std::atomic<bool>& stop) {
        std::unique_lock lock(mu);
        while (!done && !stop.load()) {
            Deadline slice = std::min(until, Clock::now() + std::chrono::milliseconds(50));
            cv.wait_until(lock, slice, [&] { return done; });
            if (Clock::now() >= until) break;
        }
        return done && !dropped;
    }
};

class Server final : public TestDriver {
public:
    Server(AppCore& app, std::string path, int listenFd, int wakeRead, int wakeWrite)
        : m_app(app), m_path(std::move(path)), m_listen(listenFd), m_wakeRead(wakeRead), m_wakeWrite(wakeWrite) {
        m_app.recordFrames = true;
        m_acceptor = std::thread([this] {
            pthread_setname_np(pthread_self(), "kit_test_driver");
            acceptLoop();
        });
    }
    ~Server() override { stop(); }

    void stop() override {
        if (m_stopped.exchange(true)) return;
        m_app.recordFrames = false;
        m_app.syntheticPointerHeld = false;
        char b = 1;
        (void)!::write(m_wakeWrite, &b, 1);
        m_app.frameWaitCv.notify_all();
        if (m_acceptor.joinable()) m_acceptor.join();
        std::list<Connection> conns;
        {
            std::lock_guard lock(m_connMu);
            conns.swap(m_conns);
            for (int fd : m_connFds) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& c : conns)
            if (c.thread.joinable()) c.thread.join();
        ::close(m_listen);
        ::close(m_wakeRead);
        ::close(m_wakeWrite);
        ::unlink(m_path.c_str());
    }

private:
    void acceptLoop() {
        for (;;) {
            pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents || m_stopped.load()) return;
            if (!(fds[0].revents & POLLIN)) continue;
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ucred peer{};
            socklen_t len = sizeof(peer);
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
                core::logf("kit: test driver refused a peer of another user");
                ::close(fd);
                continue;
            }
            // A client that stops reading cannot hold the program: a blocked answer gives up.
            timeval sendLimit{2, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
            reapFinished();
            std::lock_guard lock(m_connMu);
            m_connFds.push_back(fd);
            auto self = m_conns.emplace(m_conns.end());
            self->thread = std::thread([this, fd, self] {
                pthread_setname_np(pthread_self(), "kit_test_conn");
                serve(fd);
                std::lock_guard lock(m_connMu);
                std::erase(m_connFds, fd);
                ::close(fd);
                self->finished = true;
            });
        }
    }

    // Joins the threads of the connections that ended, so that a long run of short connections
    // keeps no thread (nor its stack) per connection it ever had.
    void reapFinished() {
        std::list<Connection> done;
        {
            std::lock_guard lock(m_connMu);
            for (auto it = m_conns.begin(); it != m_conns.end();) {
                auto next = std::next(it);
                if (it->finished) done.splice(done.end(), m_conns, it);
                it = next;
            }
        }
        for (auto& c : done) c.thread.join();
    }

    void serve(int fd) {
        std::string buf;
        char chunk[4096];
        for (;;) {
            std::size_t nl;
            while ((nl = buf.find('\n')) != std::string::npos) {
                std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.empty()) continue;
                if (!sendLine(fd, answer(line))) return;
            }
            if (buf.size() > kMaxRequestBytes) {
                sendLine(fd, json{{"ok", false}, {"error", "request longer than 1 MiB"}});
                return;
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents || m_stopped.load()) return;
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buf.append(chunk, static_cast<std::size_t>(n));
        }
    }

    static bool sendLine(int fd, const json& j) {
        std::string out = j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        std::size_t off = 0;
        while (off < out.size()) {
            ssize_t n = ::send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }

    json answer(const std::string& line) {
        json req = json::parse(line, nullptr, false);
        json out = json::object();
        if (req.is_discarded() || !req.is_object()) return {{"ok", false}, {"error", "a request is one JSON object per line"}};
        if (req.contains("seq")) out["seq"] = req["seq"];
        try {
            json result = dispatch(req);
            for (auto& [k, v] : result.items()) out[k] = v;
            out["ok"] = true;
        } catch (const Failure& f) {
            out["ok"] = false;
            out["error"] = f.text;
        } catch (const std::exception& e) {
            out["ok"] = false;
            out["error"] = std::string("bad request: ") + e.what();
        }
        return out;
    }

    json dispatch(const json& req) {
        if (!req.contains("op") || !req["op"].is_string()) throw Failure{"missing \"op\""};
        std::string op = req["op"].get<std::string>();
        Deadline until = deadline(req);
        if (op == "ping") return {{"pid", ::getpid()}};
        if (op == "windows") return listWindows();
        if (op == "find") return find(req, until);
        if (op == "text") return text(req, until);
        if (op == "tap") return tap(req, until);
        if (op == "type") return type(req, until);
        if (op == "key") return key(req, until);
        if (op == "pointer") return pointer(req, until);
        if (op == "scroll") return scroll(req, until);
        if (op == "reveal") {
            WindowPtr w = window(req);
            Match m = parseMatch(req);
            int steps = reveal(w, m, until);
            Snapshot s = snapshot(w);
            return {{"widget", describe(s, selectOne(s, m))}, {"steps", steps}};
        }
        if (op == "sync") {
            if (!req.contains("window")) return {{"synced", uiIdle(until)}};
            return {{"synced", sync(window(req), until)}};
        }
        throw Failure{"unknown op " + core::quote(op)};
    }

    static Deadline deadline(const json& req) {
        int ms = kDefaultTimeoutMs;
        if (req.contains("timeout_ms")) {
            if (!req["timeout_ms"].is_number()) throw Failure{"\"timeout_ms\" must be a number"};
            ms = std::clamp(req["timeout_ms"].get<int>(), 1, kMaxTimeoutMs);
        }
        return Clock::now() + std::chrono::milliseconds(ms);
    }

    std::vector<WindowPtr> windows() const {
        std::lock_guard lock(m_app.mu);
        return m_app.windows;
    }

    WindowPtr window(const json& req) const {
        if (!req.contains("window")) throw Failure{"missing \"window\""};
        const json& sel = req["window"];
        WindowPtr found;
        for (auto& w : windows()) {
            bool hit = sel.is_string() ? w->Title() == sel.get<std::string>()
                                       : sel.is_number_unsigned() && w->core().serial == sel.get<std::uint64_t>();
            if (!hit) continue;
            if (w->core().visible.load()) return w;
            if (!found) found = w;
        }
        if (!found) throw Failure{"no window " + (sel.is_string() ? core::quote(sel.get<std::string>()) : sel.dump())};
        return found;
    }

    json listWindows() const {
        json list = json::array();
        for (auto& w : windows()) {
            WindowCore& c = w->core();
            json j;
            j["id"] = c.serial;
            j["title"] = w->Title();
            j["visible"] = c.visible.load();
            j["ready"] = c.ready.load();
            j["undecorated"] = c.undecorated;
            j["scale"] = c.pixelScale();
            j["frames"] = c.framesDrawn.load();
            j["presented"] = c.framesPresented.load();
            j["presented_partly"] = c.partialFrames.load();
            j["presented_from_memory"] = c.framesFromMemory.load();
            j["presented_by_cpu"] = c.framesByCpu.load();
            j["pixels_redrawn"] = c.pixelsRedrawn.load();
            std::vector<ObjectPtr> overlays;
            {
                std::lock_guard lock(c.mu);
                j["mapped"] = c.geo.mapped;
                j["focused"] = c.geo.focused;
                j["iconified"] = c.geo.iconified;
                if (c.geo.valid)
                    j["rect"] = rectJson(static_cast<float>(c.geo.contentX), static_cast<float>(c.geo.contentY),
                                         static_cast<float>(c.geo.contentWidth), static_cast<float>(c.geo.contentHeight));
                else
                    j["rect"] = nullptr;
                overlays = c.overlays;
            }
            json layers = json::array();
            for (auto& o : overlays) layers.push_back({{"kind", "overlay"}, {"title", ""}, {"id", o->ID()}});
            for (auto& l : openLayers(c))
                layers.push_back({{"kind", l.kind}, {"title", l.title}, {"id", l.content ? l.content->ID() : ""}});
            j["layers"] = std::move(layers);
            list.push_back(std::move(j));
        }
        return {{"windows", std::move(list)}};
    }

    static bool wantsSync(const json& req) { return req.contains("sync") && req["sync"].is_boolean() && req["sync"].get<bool>(); }

    json find(const json& req, Deadline until) {
        WindowPtr w = window(req);
        Match m = parseMatch(req);
        bool synced = wantsSync(req) ? sync(w, until) : false;
        Snapshot s = snapshot(w);
        const auto picked = pick(s, m);
        if (auto taken = req.find("taken"); taken != req.end() && taken->is_number_unsigned())
            for (auto* c : picked)
                if (auto* cw = dynamic_cast<CustomWidget*>(c->obj.get())) cw->DetailsTaken(taken->get<std::uint64_t>());
        json list = json::array();
        for (auto* c : picked) list.push_back(describe(s, *c));
        return {{"widgets", std::move(list)}, {"synced", synced}};
    }

    json text(const json& req, Deadline until) {
        WindowPtr w = window(req);
        Match m = parseMatch(req);
        if (wantsSync(req)) sync(w, until);
        Snapshot s = snapshot(w);
        const Candidate& c = selectOne(s, m);
        return {{"text", textOf(c)}, {"widget", describe(s, c)}};
    }

    // The centre of a widget's drawn part, in content coordinates (the window's pixels).
    static std::pair<float, float> target(const Snapshot& s, const Candidate& c) {
        if (!visiblePart(s, c)) throw Failure{"the widget " + core::quote(textOf(c)) + " is not drawn in the window's last frame"};
        auto part = clickablePart(s, c);
        if (!part) throw Failure{"the part of " + core::quote(textOf(c)) + " that takes a click is not in view"};
        return {std::floor((part->first.x + part->second.x) / 2 * s.scale),
                std::floor((part->first.y + part->second.y) / 2 * s.scale)};
    }

    // Empty when the widget was drawn under (x, y) in the frame that showed the press (or is
    // drawn no more: the press may have closed it); else why the press went elsewhere. A widget
    // that moves under a tap is the caller's to wait for.
    std::string movedFrom(const WindowPtr& w, const ObjectPtr& widget, float px, float py) {
        if (!widget) return {};
        Snapshot s = snapshot(w);
        const float x = px / s.scale, y = py / s.scale;
        for (auto& c : s.candidates) {
            if (c.obj != widget) continue;
            if (!visiblePart(s, c)) return {};
            auto part = clickablePart(s, c);
            if (!part) return "the part of " + core::quote(textOf(c)) + " that takes a click went out of view under the tap";
            if (x >= part->first.x && x < part->second.x && y >= part->first.y && y < part->second.y) return {};
            return "the widget " + core::quote(textOf(c)) + " moved under the tap: pressed at (" + std::to_string(int(x)) +
                   ", " + std::to_string(int(y)) + "), it stood at (" + std::to_string(int(part->first.x)) + ", " +
                   std::to_string(int(part->first.y)) + ")-(" + std::to_string(int(part->second.x)) + ", " +
                   std::to_string(int(part->second.y)) + ") when the press was drawn";
        }
        return {};
    }

    json tap(const json& req, Deadline until) {
        WindowPtr w = window(req);
        json out;
        float x = 0, y = 0;
        ObjectPtr widget;
        if (req.contains("point")) {
            auto p = point(req["point"]);
            x = p.first;
            y = p.second;
        } else {
            Match m = parseMatch(req);
            if (wantsReveal(req)) reveal(w, m, until);
            Snapshot s = snapshot(w);
            const Candidate& c = selectOne(s, m);
            std::tie(x, y) = target(s, c);
            out["widget"] = describe(s, c);
            widget = c.obj;
        }
        int button = buttonOf(req);
        std::string moved;
        pressAndRelease(w, x, y, button, until, [&] { moved = movedFrom(w, widget, x, y); });
        if (!moved.empty()) throw Failure{moved};
        out["at"] = {{"x", x}, {"y", y}};
        out["synced"] = sync(w, until);
        return out;
    }

    json type(const json& req, Deadline until) {
        WindowPtr w = window(req);
        if (!req.contains("text") || !req["text"].is_string()) throw Failure{"missing \"text\""};
        std::string text = req["text"].get<std::string>();
        bool append = req.contains("append") && req["append"].is_boolean() && req["append"].get<bool>();
        ObjectPtr entry;
        {
            Match m = parseMatch(req);
            if (wantsReveal(req)) reveal(w, m, until);
            Snapshot s = snapshot(w);
            const Candidate& c = selectOne(s, m);
            if (!c.obj || !dynamic_cast<Entry*>(c.obj.get())) throw Failure{"the widget is a " + kindOf(c) + ", not an entry"};
            // Nobody can type into a disabled entry, and the keys would reach whatever has the focus.
            if (!enabledOf(*c.obj)) throw Failure{"the entry is disabled"};
            entry = c.obj;
            auto [x, y] = target(s, c);
            std::string moved;
            pressAndRelease(w, x, y, 0, until, [&] { moved = movedFrom(w, entry, x, y); });
            if (!moved.empty()) throw Failure{moved};
        }
        // Select everything typed so far (or go to its end), then type: a line feed is the Enter key.
        if (append) keyStroke(w, GLFW_KEY_END, 0, until);
        else keyStroke(w, GLFW_KEY_A, GLFW_MOD_CONTROL, until);
        std::u32string runes = core::utf8::toRunes(text);
        std::size_t i = 0;
        while (i < runes.size()) {
            std::vector<unsigned> chars;
            while (i < runes.size() && runes[i] != U'\n') chars.push_back(static_cast<unsigned>(runes[i++]));
            if (!chars.empty())
                step(w, [chars](WindowCore& c) {
                    for (unsigned ch : chars) c.inputChar(ch);
                }, until);
            if (i < runes.size()) {
                keyStroke(w, GLFW_KEY_ENTER, 0, until);
                i++;
            }
        }
        bool synced = sync(w, until);
        auto* e = static_cast<Entry*>(entry.get());
        return {{"text", e->Kind() == EntryKind::Password ? masked(e->GetText()) : e->GetText()}, {"synced", synced}};
    }

    json key(const json& req, Deadline until) {
        WindowPtr w = window(req);
        if (!req.contains("key") || !req["key"].is_string()) throw Failure{"missing \"key\""};
        int k = keyCode(req["key"].get<std::string>());
        int mods = 0;
        if (req.contains("mods")) {
            if (!req["mods"].is_array()) throw Failure{"\"mods\" must be a list"};
            for (auto& m : req["mods"]) {
                std::string name = m.is_string() ? m.get<std::string>() : "";
                if (name == "ctrl") mods |= GLFW_MOD_CONTROL;
                else if (name == "shift") mods |= GLFW_MOD_SHIFT;
                else if (name == "alt") mods |= GLFW_MOD_ALT;
                else throw Failure{"unknown modifier " + core::quote(name)};
            }
        }
        keyStroke(w, k, mods, until);
        return {{"synced", sync(w, until)}};
    }

    json pointer(const json& req, Deadline until) {
        WindowPtr w = window(req);
        std::string action = req.contains("action") && req["action"].is_string() ? req["action"].get<std::string>() : "";
        if (action != "down" && action != "move" && action != "up") throw Failure{"\"action\" must be down, move or up"};
        bool screen = req.contains("screen");
        if (!screen && !req.contains("point")) throw Failure{"missing \"point\" or \"screen\""};
        auto [px, py] = point(screen ? req["screen"] : req["point"]);
        int button = buttonOf(req);
        auto place = std::make_shared<std::pair<float, float>>(px, py);
        step(w, [this, screen, place, action, button](WindowCore& c) {
            if (screen) {
                std::lock_guard lock(c.mu);
                place->first -= static_cast<float>(c.geo.contentX);
                place->second -= static_cast<float>(c.geo.contentY);
            }
            // A press takes the window's pointer until its release ("up").
            if (action == "down") c.driverPointer = true;
            c.inputCursor(place->first, place->second);
            if (action == "down") {
                m_app.syntheticPointerHeld = true;
                c.inputButton(button, GLFW_PRESS);
            } else if (action == "up") {
                c.inputButton(button, GLFW_RELEASE);
                m_app.syntheticPointerHeld = false;
                c.driverPointer = false;
            }
        }, until);
        json out;
        out["at"] = {{"x", place->first}, {"y", place->second}};
        out["synced"] = action == "up" ? sync(w, until) : false;
        return out;
    }

    json scroll(const json& req, Deadline until) {
        WindowPtr w = window(req);
        auto number = [&](const char* name) {
            if (!req.contains(name)) return 0.f;
            if (!req[name].is_number()) throw Failure{std::string("\"") + name + "\" must be a number"};
            return req[name].get<float>();
        };
        float dx = number("dx"), dy = number("dy");
        bool screen = req.contains("screen");
        std::pair<float, float> at;
        if (req.contains("match")) {
            Snapshot s = snapshot(w);
            at = target(s, selectOne(s, parseMatch(req)));
        } else if (screen || req.contains("point")) {
            at = point(screen ? req["screen"] : req["point"]);
        } else {
            throw Failure{"missing \"match\", \"point\" or \"screen\""};
        }
        wheel(w, at.first, at.second, screen, dx, dy, until);
        return {{"synced", sync(w, until)}};
    }

    // Pointer to (x, y) (root coordinates when screen), then wheel steps there.
    void wheel(const WindowPtr& w, float x, float y, bool screen, float dx, float dy, Deadline until) {
        PointerGesture gesture(*this, w);
        step(w, [x, y, screen](WindowCore& c) {
            float cx = x, cy = y;
            if (screen) {
                std::lock_guard lock(c.mu);
                cx -= static_cast<float>(c.geo.contentX);
                cy -= static_cast<float>(c.geo.contentY);
            }
            c.driverPointer = true;
            c.inputCursor(cx, cy);
        }, until);
        step(w, [dx, dy](WindowCore& c) {
            c.inputScroll(dx, dy);
            c.driverPointer = false;
        }, until);
        gesture.done();
    }

    static bool wantsReveal(const json& req) {
        return !(req.contains("reveal") && req["reveal"].is_boolean() && !req["reveal"].get<bool>());
    }

    // Scrolls the nearest scroll area above the widget until the widget is in its view (or as far
    // as the area goes); returns the wheel steps taken. A widget outside any scroll area, or not
    // drawn at all, is left as it is.
    int reveal(const WindowPtr& w, const Match& m, Deadline until) {
        std::optional<std::pair<float, float>> last;
        for (int steps = 0; steps < 400; steps++) {
            Snapshot s = snapshot(w);
            const Candidate& c = selectOne(s, m);
            if (!c.obj || !c.item) return steps;
            const Scroll* area = nullptr;
            for (const CanvasObject* p = c.obj->parent(); p && !area; p = p->parent()) area = dynamic_cast<const Scroll*>(p);
            if (!area) return steps;
            const Candidate* ac = nullptr;
            for (auto& cand : s.candidates)
                if (cand.obj.get() == area) ac = &cand;
            auto view = ac ? visiblePart(s, *ac) : std::nullopt;
            if (!view) return steps;
            float top = c.item->min.y, bottom = c.item->max.y;
            float viewTop = view->first.y, viewBottom = view->second.y;
            float dy = 0;
            if (top < viewTop) dy = 1;  // above the view: the wheel up
            else if (bottom > viewBottom && top > viewTop) dy = -1;
            if (dy == 0) return steps;
            // The area scrolls no further.
            if (last && last->first == top && last->second == bottom) return steps;
            last = std::make_pair(top, bottom);
            wheel(w, std::floor((view->first.x + view->second.x) / 2 * s.scale),
                  std::floor((viewTop + viewBottom) / 2 * s.scale), false, 0, dy, until);
        }
        return 400;
    }

    static std::pair<float, float> point(const json& p) {
        if (!p.is_object() || !p.contains("x") || !p.contains("y") || !p["x"].is_number() || !p["y"].is_number())
            throw Failure{"a point is {\"x\": number, \"y\": number}"};
        return {p["x"].get<float>(), p["y"].get<float>()};
    }

    static int buttonOf(const json& req) {
        if (!req.contains("button")) return 0;
        if (!req["button"].is_number_integer() || req["button"].get<int>() < 0 || req["button"].get<int>() > 2)
            throw Failure{"\"button\" is 0, 1 or 2"};
        return req["button"].get<int>();
    }

    static int keyCode(const std::string& name) {
        static const std::map<std::string, int> keys = {
            {"enter", GLFW_KEY_ENTER},   {"escape", GLFW_KEY_ESCAPE}, {"tab", GLFW_KEY_TAB},
            {"backspace", GLFW_KEY_BACKSPACE}, {"delete", GLFW_KEY_DELETE}, {"left", GLFW_KEY_LEFT},
            {"right", GLFW_KEY_RIGHT},   {"up", GLFW_KEY_UP},         {"down", GLFW_KEY_DOWN},
            {"home", GLFW_KEY_HOME},     {"end", GLFW_KEY_END},       {"pageup", GLFW_KEY_PAGE_UP},
            {"pagedown", GLFW_KEY_PAGE_DOWN}, {"space", GLFW_KEY_SPACE},
        };
        if (auto it = keys.find(name); it != keys.end()) return it->second;
        if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return GLFW_KEY_A + (name[0] - 'a');
        throw Failure{"unknown key " + core::quote(name)};
    }

    // ---- input, one step per drawn frame ----

    // Runs fn on the main thread with the window shown, then waits until the window has drawn
    // a frame after it.
    void step(const WindowPtr& w, std::function<void(WindowCore&)> fn, Deadline until) {
        auto sig = std::make_shared<Signal>();
        m_app.postMain(
            [w, fn = std::move(fn), sig] {
                WindowCore& c = w->core();
                if (!c.glfw || !c.visible.load() || !c.ctx) {
                    sig->set(0, true);
                    return;
                }
                std::uint64_t before = c.framesDrawn.load();
                fn(c);
                c.markDirty();
                sig->set(before);
            },
            [sig] { sig->set(0, true); });
        if (!sig->wait(until, m_stopped)) throw Failure{"the window " + core::quote(w->Title()) + " is not shown"};
        if (!frameAfter(w->core(), sig->value, until))
            throw Failure{"the window " + core::quote(w->Title()) + " drew no frame in time"};
    }

    // The pointer to (x, y), a press there and a release there, one frame each, with the driver's
    // pointer owning the window throughout. pressed (when given) runs after the press was drawn.
    void pressAndRelease(const WindowPtr& w, float x, float y, int button, Deadline until,
                         const std::function<void()>& pressed = {}) {
        PointerGesture gesture(*this, w);
        step(w, [x, y](WindowCore& c) {
            c.driverPointer = true;
            c.inputCursor(x, y);
        }, until);
        step(w, [this, button](WindowCore& c) {
            m_app.syntheticPointerHeld = true;
            c.inputButton(button, GLFW_PRESS);
        }, until);
        if (pressed) pressed();
        step(w, [this, button](WindowCore& c) {
            c.inputButton(button, GLFW_RELEASE);
            m_app.syntheticPointerHeld = false;
            c.driverPointer = false;
        }, until);
        gesture.done();
    }

    // A gesture that ends before its last step (a window not shown, no frame in time) gives the
    // window back to the real pointer and releases what the driver pressed.
    class PointerGesture {
    public:
        PointerGesture(Server& server, WindowPtr w) : m_server(server), m_window(std::move(w)) {}
        ~PointerGesture() {
            if (!m_done) m_server.releasePointer(m_window);
        }
        void done() { m_done = true; }

    private:
        Server& m_server;
        WindowPtr m_window;
        bool m_done = false;
    };

    void releasePointer(const WindowPtr& w) {
        m_app.postMain([this, w] {
            WindowCore& c = w->core();
            if (c.driverPointer) {
                for (int b = 0; b < 5; b++)
                    if (c.buttonHeld[b]) c.inputButton(b, GLFW_RELEASE);
                c.driverPointer = false;
                c.markDirty();
            }
            m_app.syntheticPointerHeld = false;
        });
    }

    void keyStroke(const WindowPtr& w, int key, int mods, Deadline until) {
        std::vector<int> modKeys;
        if (mods & GLFW_MOD_CONTROL) modKeys.push_back(GLFW_KEY_LEFT_CONTROL);
        if (mods & GLFW_MOD_SHIFT) modKeys.push_back(GLFW_KEY_LEFT_SHIFT);
        if (mods & GLFW_MOD_ALT) modKeys.push_back(GLFW_KEY_LEFT_ALT);
        step(w, [=](WindowCore& c) {
            for (int m : modKeys) c.inputKey(m, GLFW_PRESS, mods);
            c.inputKey(key, GLFW_PRESS, mods);
        }, until);
        step(w, [=](WindowCore& c) {
            c.inputKey(key, GLFW_RELEASE, mods);
            for (int m : modKeys) c.inputKey(m, GLFW_RELEASE, 0);
        }, until);
    }

    bool frameAfter(WindowCore& c, std::uint64_t before, Deadline until) {
        std::unique_lock lock(m_app.frameWaitMu);
        return m_app.frameWaitCv.wait_until(lock, until, [&] { return c.framesDrawn.load() > before || m_stopped.load(); }) &&
               !m_stopped.load();
    }

    // Everything posted to the UI thread so far has run.
    bool uiIdle(Deadline until) {
        auto sig = std::make_shared<Signal>();
        m_app.postUI([sig] { sig->set(); });
        return sig->wait(until, m_stopped);
    }

    // The UI thread has run what was posted before, and a shown window has drawn after that.
    bool sync(const WindowPtr& w, Deadline until) {
        if (!uiIdle(until)) return false;
        if (!w->core().visible.load()) return true;
        auto sig = std::make_shared<Signal>();
        m_app.postMain(
            [w, sig] {
                WindowCore& c = w->core();
                if (!c.glfw || !c.visible.load()) {
                    sig->set(0, true);
                    return;
                }
                sig->set(c.framesDrawn.load());
                c.markDirty();
            },
            [sig] { sig->set(0, true); });
        if (!sig->wait(until, m_stopped)) return !w->core().visible.load();
        return frameAfter(w->core(), sig->value, until);
    }

    AppCore& m_app;
    std::string m_path;
    int m_listen, m_wakeRead, m_wakeWrite;
    std::atomic<bool> m_stopped{false};
    std::thread m_acceptor;
    std::mutex m_connMu;
    struct Connection {
        std::thread thread;
        bool finished = false;  // set by the thread itself, under m_connMu, as it ends
    };
    std::list<Connection> m_conns;
    std::vector<int> m_connFds;  // open connections, shut down by stop()
};

}  // namespace

std::unique_ptr<TestDriver> TestDriver::startFromEnvironment(AppCore& app) {
    const char* env = std::getenv("ORVANTA_TEST_DRIVER");
    if (!env || !*env) return nullptr;
    std::string path = env;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
        core::logf("kit: test driver: socket path too long: {}", core::quote(path));
        return nullptr;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A socket left by an earlier run is replaced; anything else at the path is kept.
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
            core::logf("kit: test driver: {} exists and is not our socket", core::quote(path));
            return nullptr;
        }
        ::unlink(path.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        core::logf("kit: test driver: socket failed: {}", std::strerror(errno));
        return nullptr;
    }
    // The socket file takes the socket's mode at bind (less the umask): 0600 from the start.
    ::fchmod(fd, 0600);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
        ::listen(fd, 8) != 0) {
        core::logf("kit: test driver: cannot serve {}: {}", core::quote(path), std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        core::logf("kit: test driver: pipe failed: {}", std::strerror(errno));
        ::close(fd);
        ::unlink(path.c_str());
        return nullptr;
    }
    core::logf("kit: test driver listening on {}", core::quote(path));
    return std::make_unique<Server>(app, path, fd, wake[0], wake[1]);
}

}  // namespace orvanta::kit::detail
