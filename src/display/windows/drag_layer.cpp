/*
 * Moves a borderless window by a transparent layer over it and reports when the pointer leaves.
 * MouseDown records the window's position and the press point, then a thread moves the window
 * after the cursor until the drag is stopped; where the cursor cannot be read, Dragged applies the
 * toolkit's deltas instead. A second thread, started by hover events, watches for the pointer
 * leaving the window. Both threads work on copied values and share only an atomic stop flag with
 * the layer. The default services are guarded by a mutex and copied into each layer that
 * newWindowDragLayer makes.
 */
#include "display/windows/drag_layer.hpp"

#include <cmath>
#include <mutex>
#include <utility>

namespace orvanta::display {

namespace {

std::mutex g_defaultsMu;
DragLayerServices g_defaults;

// Gaps are filled member by member, so a caller can replace a single read, such as the cursor, and
// keep the platform's calls for the rest.
DragNative withFallbacks(DragNative n) {
    auto p = platformDragNative();
    if (!n.position) n.position = p.position;
    if (!n.outerSize) n.outerSize = p.outerSize;
    if (!n.cursor) n.cursor = p.cursor;
    if (!n.setPosition) n.setPosition = p.setPosition;
    return n;
}

SleepFn sleepOr(const SleepFn& s) { return s ? s : threadSleep(); }

class DragLayerRenderer final : public kit::WidgetRenderer {
public:
    DragLayerRenderer() : m_rect(std::make_shared<kit::Rectangle>(core::Rgba{0, 0, 0, 0})) {}
    void Layout(kit::SizeF size) override {
        m_rect->Move({0, 0});
        m_rect->Resize(size);
    }
    // One unit each way, so the layer itself asks for practically no room.
    kit::SizeF MinSize() override { return {1, 1}; }
    void Refresh() override {
        m_rect->SetFillColor({0, 0, 0, 0});
        m_rect->Refresh();
    }
    kit::Objects GetObjects() override { return {m_rect}; }

private:
    std::shared_ptr<kit::Rectangle> m_rect;
};

// A poller's own read may let go of the window's last holder, and with the window its content and
// this layer: the layer then ends on that poller's thread, which cannot wait for itself. It has
// been told to stop and touches nothing of the layer after its read.
void joinIfRunning(std::thread& t) {
    if (!t.joinable()) return;
    // Returning without a detach would not do: a std::thread destroyed while still joinable ends
    // the process.
    if (t.get_id() == std::this_thread::get_id())
        t.detach();
    else
        t.join();
}

}  // namespace

DragNative platformDragNative() {
    return DragNative{
        .position = [](kit::NativeWindow* w) { return platform::GetPosition(w); },
        .outerSize = [](kit::NativeWindow* w) { return platform::GetOuterSize(w); },
        .cursor = [] { return platform::GetCursorPosition(); },
        .setPosition = [](kit::NativeWindow* w, int x, int y) { return platform::SetPosition(w, x, y); },
    };
}

void setDefaultDragLayerServices(DragLayerServices services) {
    std::lock_guard lock(g_defaultsMu);
    g_defaults = std::move(services);
}

WindowDragLayerPtr newWindowDragLayer(kit::NativeWindow* window, std::function<void(kit::NativeWindow*)> onCommit) {
    DragLayerServices s;
    {
        // The lock covers only the copy; the layer is built from it after the lock is released.
        std::lock_guard lock(g_defaultsMu);
        s = g_defaults;
    }
    return std::make_shared<WindowDragLayer>(window, std::move(onCommit), std::move(s));
}

WindowDragLayer::WindowDragLayer(kit::NativeWindow* window, std::function<void(kit::NativeWindow*)> onCommit,
                                 DragLayerServices services)
    : m_win(window), m_onCommit(std::move(onCommit)), m_services(std::move(services)) {
    // Filled in once here, because the handlers and pollers call these members without a null
    // check. runOnUI stays as given, and the hover poller tests it itself.
    m_services.native = withFallbacks(std::move(m_services.native));
    m_services.sleep = sleepOr(m_services.sleep);
}

// Each stop normally waits for its thread, so destruction can take the rest of a poller's sleep
// plus any native call in progress.
WindowDragLayer::~WindowDragLayer() {
    stopPolling();
    stopHoverPolling();
}

std::unique_ptr<kit::WidgetRenderer> WindowDragLayer::CreateRenderer() { return std::make_unique<DragLayerRenderer>(); }

// A hover poller already running keeps the handler it was started with; the new one reaches it at
// the next start.
void WindowDragLayer::SetOnHover(std::function<void(bool)> fn) { m_onHover = std::move(fn); }

void WindowDragLayer::hover(bool over) {
    if (m_onHover) m_onHover(over);
}

void WindowDragLayer::MouseIn(const kit::PointerEvent&) {
    hover(true);
    startHoverPolling();
}

void WindowDragLayer::MouseMoved(const kit::PointerEvent&) {
    // Reported on each move, so the handler must accept true many times in a row.
    hover(true);
    startHoverPolling();
}

void WindowDragLayer::MouseOut() {
    hover(false);
    stopHoverPolling();
}

void WindowDragLayer::MouseDown(const kit::PointerEvent& ev) {
    m_dragging = ev.button == kit::MouseButton::Primary;
    if (!m_dragging || !m_win) return;
    auto pos = m_services.native.position(m_win);
    // Without the window's position neither way of moving it has a base to add to, so the press
    // starts no drag.
    if (!pos) {
        m_dragging = false;
        return;
    }
    m_baseX = pos->x;
    m_baseY = pos->y;
    m_offsetX = m_offsetY = 0;
    // Without a cursor reading the toolkit's drag events move the window instead.
    if (!m_services.native.cursor()) return;
    // The press point on the screen comes from the event, not from a cursor reading now: under load
    // the pointer may already have travelled on before the press is handled.
    m_startX = pos->x + static_cast<int>(std::lround(ev.absolutePosition.x));
    m_startY = pos->y + static_cast<int>(std::lround(ev.absolutePosition.y));
    startPolling();
}

void WindowDragLayer::MouseUp(const kit::PointerEvent&) {
    m_dragging = false;
    stopPolling();
}

void WindowDragLayer::Dragged(const kit::PointerEvent& ev) {
    // While the poller runs it alone moves the window; applying these deltas too would set a
    // second, competing position.
    if (!m_dragging || !m_win || m_pollStop) return;
    // Deltas are summed as floats and added to the fixed base, so fractions are not lost at each
    // event: three of 0.4 make 1.2 and move the window by 1.
    m_offsetX += ev.dx;
    m_offsetY += ev.dy;
    (void)m_services.native.setPosition(m_win, m_baseX + static_cast<int>(m_offsetX),
                                        m_baseY + static_cast<int>(m_offsetY));
}

void WindowDragLayer::DragEnd() {
    m_dragging = false;
    // The poller has ended before the commit, so no move of its own can follow the position the
    // handler reads. The commit does not depend on m_dragging, which MouseUp may already have
    // cleared.
    stopPolling();
    if (m_onCommit && m_win) m_onCommit(m_win);
}

void WindowDragLayer::startPolling() {
    // Assigning to a std::thread that is still joinable ends the process, so an earlier poller is
    // finished first.
    stopPolling();
    // Each run has its own flag, so a later start cannot set an old poller going again.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_pollStop = stop;
    m_pollThread = std::thread([stop, native = m_services.native, sleep = m_services.sleep, win = m_win,
                                baseX = m_baseX, baseY = m_baseY, startX = m_startX, startY = m_startY] {
        while (!stop->load()) {
            sleep(kDragPollInterval);
            if (stop->load()) break;
            auto cur = native.cursor();
            // A failed reading skips only this round. A stop that arrived during the reading also
            // takes this path and ends at the loop's condition.
            if (!cur || stop->load()) continue;
            (void)native.setPosition(win, baseX + cur->x - startX, baseY + cur->y - startY);
        }
    });
}

void WindowDragLayer::stopPolling() {
    // The flag must be set before the join, which would otherwise wait on a loop with no reason to
    // end. Clearing m_pollStop also lets Dragged move the window again.
    if (m_pollStop) m_pollStop->store(true);
    m_pollStop.reset();
    joinIfRunning(m_pollThread);
}

void WindowDragLayer::startHoverPolling() {
    if (!m_win) return;
    stopHoverPolling();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_hoverStop = stop;
    m_hoverThread = std::thread([stop, native = m_services.native, sleep = m_services.sleep, win = m_win,
                                 onHover = m_onHover, runOnUI = m_services.runOnUI] {
        while (!stop->load()) {
            sleep(kHoverPollInterval);
            if (stop->load()) return;
            // Each read may be the one after which the window is gone (see joinIfRunning).
            auto pos = native.position(win);
            if (stop->load()) return;
            auto size = native.outerSize(win);
            if (stop->load()) return;
            auto cur = native.cursor();
            // A failed read or an empty size says nothing about where the pointer is, so it is not
            // taken as a leave.
            if (!pos || !size || !cur || size->width <= 0 || size->height <= 0) continue;
            // The far edges are outside: a window at x 100 with width 200 holds cursor x 299 but
            // not 300.
            const bool inside = cur->x >= pos->x && cur->x < pos->x + size->width && cur->y >= pos->y &&
                                cur->y < pos->y + size->height;
            if (inside) continue;
            // The pointer left in one jump: report it gone.
            if (runOnUI) {
                // The handler is captured by value, so the queued call needs neither this thread
                // nor the layer.
                runOnUI([onHover] {
                    if (onHover) onHover(false);
                });
            } else if (onHover) {
                onHover(false);
            }
            // One report ends the poller; the next MouseIn or MouseMoved starts another.
            return;
        }
    });
}

void WindowDragLayer::stopHoverPolling() {
    if (m_hoverStop) m_hoverStop->store(true);
    m_hoverStop.reset();
    joinIfRunning(m_hoverThread);
}

}  // namespace orvanta::display
