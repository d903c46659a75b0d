#pragma once
// Retained objects: everything placed in a window is a CanvasObject. Setters may be called from
// any thread; each object guards its own state with a short-held lock, and the main thread draws
// from it. Layout (MinSize, Resize of children, custom layouts and renderers) runs on the UI thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/geometry.hpp"

namespace orvanta::kit {

namespace detail {
class DrawContext;
class WindowCore;
}  // namespace detail

class CanvasObject : public std::enable_shared_from_this<CanvasObject> {
public:
    CanvasObject() = default;
    CanvasObject(const CanvasObject&) = delete;
    CanvasObject& operator=(const CanvasObject&) = delete;
    virtual ~CanvasObject() = default;

    // The smallest size the object can be laid out at; cached until the object changes.
    SizeF MinSize() const;
    SizeF Size() const;
    // Relative to the parent container; may lie outside it.
    PointF Position() const;
    void Resize(SizeF size);
    void Move(PointF pos);
    void Show();
    void Hide();
    bool Visible() const;
    // Containers and custom widgets lay their children out again. A plain object's setters already
    // redraw it, so for one Refresh only lays the window out again when its minimum size changed.
    virtual void Refresh();
    // An optional name by which tests find the object in its window; kit itself never reads it.
    void SetID(std::string id);
    std::string ID() const;

    // ---- kit internals ----
    // Draws the object (and its children) at ctx's origin + Position(); main thread only.
    virtual void drawObject(detail::DrawContext& ctx) = 0;
    // Lays out the children at the current size; UI thread.
    virtual void layoutChildren() {}
    // The children in drawing order (empty for leaves).
    virtual void collectChildren(std::vector<std::shared_ptr<CanvasObject>>& out) const { (void)out; }
    void setParent(CanvasObject* parent) { m_parent.store(parent); }
    CanvasObject* parent() const { return m_parent.load(); }
    void setOwner(detail::WindowCore* owner) { m_owner.store(owner); }
    detail::WindowCore* owner() const;

protected:
    virtual SizeF computeMinSize() const = 0;
    // Called after a Resize that changed the size (containers lay out again).
    virtual void resized() {}

    // Redraw marks the object's window for redraw; Layout also drops cached minimum sizes up the
    // tree and asks for a layout pass; Content (what a plain object shows changed) is a Layout
    // when the object's minimum size moved and a Redraw otherwise. Never call with m_mu held.
    enum class Change { Redraw, Layout, Content };
    void changed(Change change) const;

    // Replaces a field of the subclass's state under m_mu; a value equal to the current one
    // changes nothing and asks for nothing.
    template <class T, class V>
    void setField(T& field, V&& value, Change change) {
        {
            std::lock_guard lock(m_mu);
            if (field == value) return;
            field = std::forward<V>(value);
        }
        changed(change);
    }
    // The same for a text (the atlas learns its characters).
    void setTextField(std::string& field, std::string text, Change change);
    // A change the window finds by comparing its frames whole: a picture updated in place (which
    // tells the texels it changed), objects moved inside the object's rectangle.
    void changedCompared() const;

    mutable std::mutex m_mu;  // the subclass's state

    // The object's own minimum size (whatever its children's) is still the one last laid out.
    bool ownMinSizeHolds() const;

private:
    friend class detail::DrawContext;
    friend class detail::WindowCore;

    // A plain object (no children) whose minimum size is still the one last laid out.
    bool minSizeHolds() const;

    // Where the object was last drawn: its rectangle in canvas coordinates, the bounds of what it
    // drew (its whole rectangle for a container; empty, x1 < x0, when it drew nothing), the clip
    // in force then (x0, y0, x1, y1 each), the window and that window's layout. Main thread only.
    struct Drawn {
        float rect[4] = {0, 0, 0, 0};
        float ink[4] = {0, 0, 0, 0};
        float clip[4] = {0, 0, 0, 0};
        const detail::WindowCore* window = nullptr;
        std::uint64_t layout = 0;
    };
    Drawn m_drawnAt;

    mutable std::mutex m_geoMu;
    SizeF m_size;
    PointF m_pos;
    bool m_hidden = false;
    std::string m_id;
    mutable bool m_minValid = false;
    mutable std::uint64_t m_minEpoch = 0;
    mutable SizeF m_minCache;
    std::atomic<CanvasObject*> m_parent{nullptr};
    std::atomic<detail::WindowCore*> m_owner{nullptr};
};

using ObjectPtr = std::shared_ptr<CanvasObject>;

// An interactive object that can be disabled.
class Widget : public CanvasObject {
public:
    void Enable();
    void Disable();
    bool Disabled() const { return m_disabled.load(); }

private:
    std::atomic<bool> m_disabled{false};
};

}  // namespace orvanta::kit
