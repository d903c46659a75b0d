/*
 * Connects an application-supplied renderer to the object tree and turns raw mouse state into
 * widget callbacks. Refresh and layout passes ask the renderer for its objects, parent them to the
 * widget and store them in m_objects, which is what drawing and child collection read. Drawing
 * also appends a hit rectangle for widgets that take the pointer. dispatchPointer then searches
 * those rectangles, keeps hover and press state in the WindowCore between frames, and posts each
 * resulting callback to the UI thread.
 */
#include "kit/custom.hpp"

#include "kit/detail/core.hpp"

namespace orvanta::kit {

// Runs after the derived class's destructor, so Destroy must not reach back into derived members.
// A widget that was never measured, laid out or refreshed has no renderer to destroy.
CustomWidget::~CustomWidget() {
    std::lock_guard lock(m_rendererMu);
    if (m_renderer) m_renderer->Destroy();
}

// Creates the renderer on first use. CreateRenderer runs with m_rendererMu held, and that mutex is
// not recursive, so an implementation must not call anything on this widget that needs the
// renderer, such as Refresh. A null result is not remembered: the next call tries again.
WidgetRenderer* CustomWidget::renderer() const {
    std::lock_guard lock(m_rendererMu);
    if (!m_renderer) m_renderer = const_cast<CustomWidget*>(this)->CreateRenderer();
    return m_renderer.get();
}

void CustomWidget::Refresh() {
    if (WidgetRenderer* r = renderer()) {
        r->Refresh();
        Objects objs = r->GetObjects();
        // Parents are set before the list is published, so a reader of m_objects finds them linked
        // to this widget.
        for (auto& o : objs)
            if (o) o->setParent(this);
        std::lock_guard lock(m_mu);
        m_objects = std::move(objs);
    }
    // The same least size at a size already laid out: the window's layout stands, and only this
    // widget's own objects are laid out again.
    const SizeF size = Size();
    if (ownMinSizeHolds() && (size.width > 0 || size.height > 0)) {
        layoutChildren();
        return;
    }
    changed(Change::Layout);
}

SizeF CustomWidget::computeMinSize() const {
    WidgetRenderer* r = renderer();
    return r ? r->MinSize() : SizeF{0, 0};
}

void CustomWidget::layoutChildren() {
    WidgetRenderer* r = renderer();
    if (!r) return;
    r->Layout(Size());
    Objects objs = r->GetObjects();
    for (auto& o : objs)
        if (o) o->setParent(this);
    {
        std::lock_guard lock(m_mu);
        m_objects = std::move(objs);
    }
    changedCompared();
}

void CustomWidget::collectChildren(Objects& out) const {
    std::lock_guard lock(m_mu);
    out.insert(out.end(), m_objects.begin(), m_objects.end());
}

void CustomWidget::drawObject(detail::DrawContext& ctx) {
    // Draws from a copy: m_mu is not held while children draw, and the shared pointers keep them
    // alive if a refresh replaces the list meanwhile.
    Objects objs;
    {
        std::lock_guard lock(m_mu);
        objs = m_objects;
    }
    ImVec2 a = ctx.topLeft(*this);
    ImVec2 saved = ctx.origin;
    ctx.origin = a;
    for (auto& o : objs)
        if (o) ctx.drawChild(*o);
    ctx.origin = saved;
    bool pointer = dynamic_cast<Hoverable*>(this) || dynamic_cast<Mouseable*>(this) || dynamic_cast<Draggable*>(this) ||
                   dynamic_cast<Tappable*>(this);
    if (pointer && ctx.targets && !Disabled()) {
        SizeF s = Size();
        ImVec2 clipMin = ctx.dl->GetClipRectMin(), clipMax = ctx.dl->GetClipRectMax();
        // Only the part inside the current clip (window or scroll area) takes the pointer, and
        // only while the ImGui window drawing it is the hovered one.
        ImVec2 mn(std::max(a.x, clipMin.x), std::max(a.y, clipMin.y));
        // With a widget spanning x 100 to 300 and a clip ending at 250, the target spans 100 to
        // 250. The empty rectangle pushed below can never be hit, because the hit test excludes
        // its max edge.
        ImVec2 mx(std::min(a.x + s.width, clipMax.x), std::min(a.y + s.height, clipMax.y));
        if (mx.x > mn.x && mx.y > mn.y &&
            ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem | ImGuiHoveredFlags_ChildWindows))
            ctx.targets->push_back({weak_from_this(), mn, mx});
        else if (mx.x > mn.x && mx.y > mn.y)
            ctx.targets->push_back({weak_from_this(), ImVec2(0, 0), ImVec2(0, 0)});  // keeps a pressed drag alive
    }
}

namespace detail {

namespace {
template <class I, class F>
void deliver(const ObjectPtr& obj, F fn) {
    // The cast here avoids posting for widgets without the interface. The lambda holds obj, so the
    // widget outlives the queued call. fn runs later and must capture its event by value.
    if (!obj) return;
    if (auto* i = dynamic_cast<I*>(obj.get())) {
        (void)i;
        postUI([obj, fn] {
            // Presses, drags and taps are the operator's doing; hovering is not.
            std::optional<OperatorActionScope> operatorAction;
            if constexpr (!std::is_same_v<I, Hoverable>) operatorAction.emplace();
            if (auto* target = dynamic_cast<I*>(obj.get())) fn(*target);
        });
    }
}

PointerEvent eventAt(const ObjectPtr& obj, ImVec2 mouse, const WindowCore& w) {
    PointerEvent e;
    e.absolutePosition = {mouse.x, mouse.y};
    // Positions are relative to the parent, so the sum up the chain is the widget's canvas
    // position. A mouse at x 130 over a widget at 20 inside a parent at 100 gives 10.
    PointF abs{0, 0};
    for (const CanvasObject* o = obj.get(); o; o = o->parent()) {
        PointF p = o->Position();
        abs.x += p.x;
        abs.y += p.y;
    }
    (void)w;
    e.position = {mouse.x - abs.x, mouse.y - abs.y};
    return e;
}
}  // namespace

// Routes the pointer to the topmost custom widget under it (the last one drawn); a press keeps
// its target until release.
void dispatchPointer(WindowCore& w, ImGuiIO& io) {
    ImVec2 m = io.MousePos;
    bool valid = m.x > -FLT_MAX / 2;
    ObjectPtr top;
    if (valid && !ImGui::IsAnyItemActive()) {
        for (auto it = w.targets.rbegin(); it != w.targets.rend(); ++it) {
            if (m.x >= it->min.x && m.y >= it->min.y && m.x < it->max.x && m.y < it->max.y) {
                top = it->obj.lock();
                break;
            }
        }
    }
    ObjectPtr pressed = w.pressTarget.lock();
    ObjectPtr hovered = w.hoverTarget.lock();
    // Hover is frozen during a press, so MouseOut and MouseIn wait until a frame that starts
    // without one.
    if (!pressed && hovered != top) {
        if (hovered) deliver<Hoverable>(hovered, [](Hoverable& h) { h.MouseOut(); });
        if (top) {
            PointerEvent e = eventAt(top, m, w);
            deliver<Hoverable>(top, [e](Hoverable& h) { h.MouseIn(e); });
        }
        w.hoverTarget = top;
        hovered = top;
    } else if (hovered && valid && (m.x != w.lastPointer.x || m.y != w.lastPointer.y) && !pressed) {
        PointerEvent e = eventAt(hovered, m, w);
        deliver<Hoverable>(hovered, [e](Hoverable& h) { h.MouseMoved(e); });
    }
    // Only one press exists at a time: once pressed is set, further buttons are ignored, and of
    // two clicked in one frame the lower index wins.
    for (int b = 0; b < 3; b++) {
        if (io.MouseClicked[b] && top && !pressed) {
            pressed = top;
            w.pressTarget = top;
            w.dragging = false;
            PointerEvent e = eventAt(top, m, w);
            e.button = static_cast<MouseButton>(b);
            deliver<Mouseable>(top, [e](Mouseable& x) { x.MouseDown(e); });
        }
    }
    if (pressed) {
        // A release in the same frame as the last movement still delivers that movement.
        if ((io.MouseDown[0] || io.MouseReleased[0]) && valid && (m.x != w.lastPointer.x || m.y != w.lastPointer.y)) {
            PointerEvent e = eventAt(pressed, m, w);
            e.dx = m.x - w.lastPointer.x;
            e.dy = m.y - w.lastPointer.y;
            w.dragging = true;
            deliver<Draggable>(pressed, [e](Draggable& d) { d.Dragged(e); });
        }
        bool released = false;
        for (int b = 0; b < 3; b++)
            if (io.MouseReleased[b]) released = true;
        if (released || !(io.MouseDown[0] || io.MouseDown[1] || io.MouseDown[2])) {
            PointerEvent e = eventAt(pressed, m, w);
            deliver<Mouseable>(pressed, [e](Mouseable& x) { x.MouseUp(e); });
            // Any movement with the primary button down makes the press a drag, which ends in
            // DragEnd and never in a tap. Otherwise a tap needs the release to be over the pressed
            // widget.
            if (w.dragging) {
                deliver<Draggable>(pressed, [](Draggable& d) { d.DragEnd(); });
            } else if (top == pressed) {
                deliver<Tappable>(pressed, [e](Tappable& t) { t.Tapped(e); });
            }
            w.pressTarget.reset();
            w.dragging = false;
        }
    }
    // Updated last, since the movement tests and drag deltas above compare with the previous
    // position.
    if (valid) w.lastPointer = m;
}

}  // namespace detail
}  // namespace orvanta::kit
