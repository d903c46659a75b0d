#pragma once
// Custom widgets. The application supplies a renderer; kit calls Layout, MinSize and Objects on the
// UI thread (during layout passes) and draws the returned objects on the main thread. Pointer
// interfaces, when a widget implements them, are delivered on the UI thread; the topmost object
// under the pointer wins (after the resize bands of undecorated windows).
//
// Example (a widget that shows an image the text engine renders):
//   class Stream : public kit::CustomWidget, public kit::Tappable {
//     std::unique_ptr<kit::WidgetRenderer> CreateRenderer() override { ... }
//     void Tapped(const kit::PointerEvent&) override { ... }
//   };
//   auto img = std::make_shared<kit::Image>();   // inside the renderer's Objects()
//   img->SetPixels(std::make_shared<kit::ImageData>(std::move(rgba)));  // replaced whole
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/layouts.hpp"
#include "kit/object.hpp"

namespace orvanta::kit {

class WidgetRenderer {
public:
    virtual ~WidgetRenderer() = default;
    // Places Objects() within size (positions relative to the widget).
    virtual void Layout(SizeF size) = 0;
    virtual SizeF MinSize() = 0;
    // Brings the objects up to date with the widget's state.
    virtual void Refresh() = 0;
    virtual Objects GetObjects() = 0;
    virtual void Destroy() {}
};

class CustomWidget : public Widget {
public:
    ~CustomWidget() override;
    // Calls the renderer's Refresh (on the caller's thread), then redraws and lays out again.
    void Refresh() override;

    // The text the widget shows, for the test driver: a widget that draws its text as images says
    // here what those images read. Any thread.
    virtual std::string ShownText() const { return {}; }
    // More of what the widget shows, as one JSON object the test driver hands on under "details"
    // (empty: none). Any thread.
    virtual std::string ShownDetails() const { return {}; }
    // A reader of the details says how far it has taken what they hand out in order (the number
    // of the last item it took), so that the widget can let go of those items. Any thread.
    virtual void DetailsTaken(std::uint64_t upTo) { (void)upTo; }

    void drawObject(detail::DrawContext& ctx) override;
    void layoutChildren() override;
    void collectChildren(Objects& out) const override;

protected:
    virtual std::unique_ptr<WidgetRenderer> CreateRenderer() = 0;
    SizeF computeMinSize() const override;
    void resized() override { layoutChildren(); }

private:
    WidgetRenderer* renderer() const;
    mutable std::mutex m_rendererMu;
    mutable std::unique_ptr<WidgetRenderer> m_renderer;
    Objects m_objects;  // under m_mu: the renderer's objects as of the last layout or refresh
};

enum class MouseButton { Primary, Secondary, Tertiary };

struct PointerEvent {
    PointF position;          // relative to the widget
    PointF absolutePosition;  // relative to the window's canvas
    MouseButton button = MouseButton::Primary;
    float dx = 0, dy = 0;  // drags: movement since the last event
};

class Hoverable {
public:
    virtual ~Hoverable() = default;
    virtual void MouseIn(const PointerEvent&) {}
    virtual void MouseMoved(const PointerEvent&) {}
    virtual void MouseOut() {}
};
class Mouseable {
public:
    virtual ~Mouseable() = default;
    virtual void MouseDown(const PointerEvent&) {}
    virtual void MouseUp(const PointerEvent&) {}
};
class Draggable {
public:
    virtual ~Draggable() = default;
    virtual void Dragged(const PointerEvent&) {}
    virtual void DragEnd() {}
};
class Tappable {
public:
    virtual ~Tappable() = default;
    virtual void Tapped(const PointerEvent&) {}
};

}  // namespace orvanta::kit
