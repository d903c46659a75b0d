#pragma once
// Containers and their layouts. A container's children can be replaced, then Refresh. Every
// layout runs on the UI thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/color.hpp"
#include "kit/object.hpp"

namespace orvanta::kit {

using Objects = std::vector<ObjectPtr>;

// Places objects within a size; the application may supply its own (custom layout).
class LayoutPolicy {
public:
    virtual ~LayoutPolicy() = default;
    virtual void Layout(const Objects& objects, SizeF size) = 0;
    virtual SizeF MinSize(const Objects& objects) = 0;
};
using LayoutPtr = std::shared_ptr<LayoutPolicy>;

class Container : public CanvasObject {
public:
    Container(LayoutPtr layout, Objects objects);
    void SetObjects(Objects objects);
    Objects GetObjects() const;
    void Add(ObjectPtr obj);
    void Remove(const ObjectPtr& obj);
    void SetLayout(LayoutPtr layout);
    void Refresh() override;

    void drawObject(detail::DrawContext& ctx) override;
    void layoutChildren() override;
    void collectChildren(Objects& out) const override;

protected:
    SizeF computeMinSize() const override;
    void resized() override { layoutChildren(); }
    // Drawn under the children (cards).
    virtual void drawBackground(detail::DrawContext&) {}

private:
    LayoutPtr m_layout;
    Objects m_objects;
};
using ContainerPtr = std::shared_ptr<Container>;

// Layout policies.
LayoutPtr VBoxLayout(float spacing = -1);  // -1: the theme's padding
LayoutPtr HBoxLayout(float spacing = -1);
LayoutPtr GridLayout(int columns, float spacing = -1);
LayoutPtr BorderLayout(ObjectPtr top, ObjectPtr bottom, ObjectPtr left, ObjectPtr right);
LayoutPtr FormLayout();  // objects alternate caption, widget
LayoutPtr CenterLayout();
LayoutPtr PaddedLayout();
LayoutPtr StackLayout();
LayoutPtr FixedCellLayout(float width, float height);  // height <= 0: the child's minimum height

ContainerPtr NewVBox(Objects objects);
ContainerPtr NewHBox(Objects objects);
ContainerPtr NewGrid(int columns, Objects objects);
// The border objects (any may be null) plus the centre objects, which fill the rest.
ContainerPtr NewBorder(ObjectPtr top, ObjectPtr bottom, ObjectPtr left, ObjectPtr right, Objects centre = {});
// Rows of caption + widget; an empty caption leaves the caption cell empty.
ContainerPtr NewForm(std::vector<std::pair<std::string, ObjectPtr>> rows);
ContainerPtr NewCenter(ObjectPtr obj);
ContainerPtr NewPadded(ObjectPtr obj);
ContainerPtr NewStack(Objects layers);
ContainerPtr NewFixedCell(float width, float height, ObjectPtr obj);
ContainerPtr NewCustom(LayoutPtr layout, Objects objects);

// A background panel with an optional title above its content.
class Card : public Container {
public:
    Card(std::string title, ObjectPtr content);
    void SetTitle(std::string title);

protected:
    void drawBackground(detail::DrawContext& ctx) override;

private:
    std::shared_ptr<CanvasObject> m_titleLabel;
};

// A vertical scroll area with a minimum size; its extent follows the child's size and visibility.
class Scroll : public CanvasObject {
public:
    explicit Scroll(ObjectPtr child);
    void SetMinSize(SizeF s);
    void ScrollToTop();

    void drawObject(detail::DrawContext& ctx) override;
    void layoutChildren() override;
    void collectChildren(Objects& out) const override;

protected:
    SizeF computeMinSize() const override;
    void resized() override { layoutChildren(); }

private:
    ObjectPtr m_child;
    SizeF m_min;
    bool m_toTop = false;
};

}  // namespace orvanta::kit
