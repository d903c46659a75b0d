/*
 * Arranges child widgets inside containers: interchangeable layout policies turn a child list and
 * a size into positions, and containers own the lists and draw them. Sizes travel upwards first,
 * when a container's computeMinSize asks its policy, which asks the children. Then layoutChildren
 * hands the size actually granted to the same policy, which moves and resizes the children
 * relative to the container's top left corner. The two halves of a policy have to agree on gaps
 * and on which children count, or the content will not fit the space it asked for. A container's
 * mutex covers its child list and policy, and its changes end by announcing a layout change.
 */
#include "kit/layouts.hpp"

#include <cmath>

#include "kit/detail/core.hpp"
#include "kit/widgets.hpp"

namespace orvanta::kit {
namespace {
float themePad() { return detail::theme()->Size("padding"); }

// Spacers are told apart by their dynamic type, so a class derived from Spacer stretches too. A
// null pointer gives false.
bool isSpacer(const ObjectPtr& o) { return dynamic_cast<const Spacer*>(o.get()) != nullptr; }

// Drops null and hidden children but keeps the order, so a hidden child leaves no gap behind in
// the layouts that position from this list. The copies share ownership, which keeps the children
// alive during the pass.
Objects visibleOnly(const Objects& objs) {
    Objects out;
    for (auto& o : objs)
        if (o && o->Visible()) out.push_back(o);
    return out;
}

// Lines children up along one axis and stretches them across the other. Length left over on the
// main axis goes to the spacers in equal shares; without spacers it stays empty at the end.
class BoxLayout final : public LayoutPolicy {
public:
    BoxLayout(bool vertical, float spacing) : m_vertical(vertical), m_spacing(spacing) {}
    // A negative spacing means the theme's padding, looked up at each call so that a theme change
    // takes effect. Zero is a real value and packs the children edge to edge.
    float spacing() const { return m_spacing >= 0 ? m_spacing : themePad(); }

    void Layout(const Objects& all, SizeF size) override {
        Objects objs = visibleOnly(all);
        float sp = spacing();
        int spacers = 0;
        float used = 0;
        int n = 0;
        for (auto& o : objs) {
            // A spacer adds no length to the used total, because its length is what remains after
            // the others. It still counts as an entry when the gaps are added below.
            if (isSpacer(o)) {
                spacers++;
                continue;
            }
            SizeF m = o->MinSize();
            used += m_vertical ? m.height : m.width;
            n++;
        }
        int gaps = static_cast<int>(objs.size()) - 1;
        used += sp * static_cast<float>(std::max(0, gaps));
        float total = m_vertical ? size.height : size.width;
        // With a width of 300, spacing 4 and children of 50, spacer, 70, the used length is 120 +
        // 2 * 4 = 128, so the spacer gets 172. The children then start at 0, 54 and 230, and the
        // last ends at exactly 300. If space is short the spacers shrink to zero and the rest run
        // past the edge at their minimum length.
        float extra = spacers > 0 ? std::max(0.f, total - used) / static_cast<float>(spacers) : 0;
        float pos = 0;
        for (auto& o : objs) {
            SizeF m = o->MinSize();
            float len = isSpacer(o) ? extra : (m_vertical ? m.height : m.width);
            if (m_vertical) {
                o->Move({0, pos});
                o->Resize({size.width, len});
            } else {
                o->Move({pos, 0});
                o->Resize({len, size.height});
            }
            pos += len + sp;
        }
        (void)n;
    }

    // Sums the lengths along the main axis and takes the largest extent across it. Here a spacer
    // does contribute its own minimum size, unlike in Layout.
    SizeF MinSize(const Objects& all) override {
        Objects objs = visibleOnly(all);
        float sp = spacing();
        SizeF out{0, 0};
        int count = 0;
        for (auto& o : objs) {
            SizeF m = o->MinSize();
            if (m_vertical) {
                out.width = std::max(out.width, m.width);
                out.height += m.height;
            } else {
                out.height = std::max(out.height, m.height);
                out.width += m.width;
            }
            count++;
        }
        // The clamp keeps an empty box at zero instead of subtracting a gap.
        float gaps = sp * static_cast<float>(std::max(0, count - 1));
        if (m_vertical) out.height += gaps;
        else out.width += gaps;
        return out;
    }

private:
    bool m_vertical;
    float m_spacing;
};

// Fills rows from left to right with columns of equal width. Row heights differ, each following
// the tallest child in its row. Hidden children are filtered out first, so later ones move up into
// their cells.
class GridLayoutImpl final : public LayoutPolicy {
public:
    // At least one column is enforced because the column count is a divisor below.
    GridLayoutImpl(int cols, float spacing) : m_cols(std::max(1, cols)), m_spacing(spacing) {}
    float spacing() const { return m_spacing >= 0 ? m_spacing : themePad(); }

    void Layout(const Objects& all, SizeF size) override {
        Objects objs = visibleOnly(all);
        float sp = spacing();
        // Rounds up so that a partly filled last row counts: 7 children in 3 columns give (7 + 2)
        // / 3 = 3 rows, and no children give 0.
        int rows = (static_cast<int>(objs.size()) + m_cols - 1) / m_cols;
        // The gaps come off before dividing: a width of 308 with spacing 4 and 3 columns leaves
        // 300, so cells are 100 wide and start at 0, 104 and 208.
        float cellW = (size.width - sp * static_cast<float>(m_cols - 1)) / static_cast<float>(m_cols);
        std::vector<float> rowH(static_cast<size_t>(rows), 0);
        for (size_t i = 0; i < objs.size(); i++)
            rowH[i / static_cast<size_t>(m_cols)] = std::max(rowH[i / static_cast<size_t>(m_cols)], objs[i]->MinSize().height);
        float y = 0;
        for (int r = 0; r < rows; r++) {
            for (int c = 0; c < m_cols; c++) {
                size_t i = static_cast<size_t>(r * m_cols + c);
                // The last row may have fewer children than columns.
                if (i >= objs.size()) break;
                objs[i]->Move({(cellW + sp) * static_cast<float>(c), y});
                objs[i]->Resize({cellW, rowH[static_cast<size_t>(r)]});
            }
            y += rowH[static_cast<size_t>(r)] + sp;
        }
    }

    SizeF MinSize(const Objects& all) override {
        Objects objs = visibleOnly(all);
        float sp = spacing();
        float cellW = 0, h = 0;
        int rows = (static_cast<int>(objs.size()) + m_cols - 1) / m_cols;
        std::vector<float> rowH(static_cast<size_t>(rows), 0);
        for (size_t i = 0; i < objs.size(); i++) {
            SizeF m = objs[i]->MinSize();
            cellW = std::max(cellW, m.width);
            rowH[i / static_cast<size_t>(m_cols)] = std::max(rowH[i / static_cast<size_t>(m_cols)], m.height);
        }
        for (float r : rowH) h += r;
        h += sp * static_cast<float>(std::max(0, rows - 1));
        // The widest child sets the width of every column, as Layout makes them equal. All columns
        // are reserved even when there are fewer children than columns.
        return {cellW * static_cast<float>(m_cols) + sp * static_cast<float>(m_cols - 1), h};
    }

private:
    int m_cols;
    float m_spacing;
};

// Pins up to four edge objects to the sides and gives the middle to whatever else is in the list.
// Edges are recognised by pointer identity, so they have to be in the container's list as well to
// be parented and drawn, which NewBorder takes care of.
class BorderLayoutImpl final : public LayoutPolicy {
public:
    BorderLayoutImpl(ObjectPtr t, ObjectPtr b, ObjectPtr l, ObjectPtr r)
        : m_top(std::move(t)), m_bottom(std::move(b)), m_left(std::move(l)), m_right(std::move(r)) {}

    // An absent or hidden edge takes up neither its own size nor the gap beside it.
    static bool shown(const ObjectPtr& o) { return o && o->Visible(); }

    // The order matters: top and bottom span the full width and are placed first, the sides share
    // the height left between them, and the centre gets the remainder.
    void Layout(const Objects& objs, SizeF size) override {
        float sp = themePad();
        float top = 0, bottom = 0, left = 0, right = 0;
        if (shown(m_top)) {
            float h = m_top->MinSize().height;
            m_top->Move({0, 0});
            m_top->Resize({size.width, h});
            // The gap is folded into the offset, so an edge that is not shown leaves it at zero
            // and the centre reaches the border.
            top = h + sp;
        }
        if (shown(m_bottom)) {
            float h = m_bottom->MinSize().height;
            m_bottom->Move({0, size.height - h});
            m_bottom->Resize({size.width, h});
            bottom = h + sp;
        }
        float midH = std::max(0.f, size.height - top - bottom);
        if (shown(m_left)) {
            float w = m_left->MinSize().width;
            m_left->Move({0, top});
            m_left->Resize({w, midH});
            left = w + sp;
        }
        if (shown(m_right)) {
            float w = m_right->MinSize().width;
            m_right->Move({size.width - w, top});
            m_right->Resize({w, midH});
            right = w + sp;
        }
        // Several centre objects all receive the same rectangle and overlap. Hidden ones are
        // placed too.
        for (auto& o : objs) {
            if (!o || o == m_top || o == m_bottom || o == m_left || o == m_right) continue;
            o->Move({left, top});
            o->Resize({std::max(0.f, size.width - left - right), midH});
        }
    }

    SizeF MinSize(const Objects& objs) override {
        float sp = themePad();
        SizeF centre{0, 0};
        for (auto& o : objs) {
            if (!o || o == m_top || o == m_bottom || o == m_left || o == m_right || !o->Visible()) continue;
            SizeF m = o->MinSize();
            centre.width = std::max(centre.width, m.width);
            centre.height = std::max(centre.height, m.height);
        }
        // Grows from the centre outwards, the reverse of Layout: sides first, then top and bottom
        // across the whole width. With a gap of 4, a centre of 100x50 and a left edge of 40x80
        // make 144x80; a top edge of 200x20 then makes it 200x104.
        SizeF out = centre;
        if (shown(m_left)) {
            SizeF m = m_left->MinSize();
            out.width += m.width + sp;
            out.height = std::max(out.height, m.height);
        }
        if (shown(m_right)) {
            SizeF m = m_right->MinSize();
            out.width += m.width + sp;
            out.height = std::max(out.height, m.height);
        }
        if (shown(m_top)) {
            SizeF m = m_top->MinSize();
            out.height += m.height + sp;
            out.width = std::max(out.width, m.width);
        }
        if (shown(m_bottom)) {
            SizeF m = m_bottom->MinSize();
            out.height += m.height + sp;
            out.width = std::max(out.width, m.width);
        }
        return out;
    }

private:
    ObjectPtr m_top, m_bottom, m_left, m_right;
};

// Reads the list as pairs, with captions at even positions and their widgets at the odd positions
// after them. Filtering out hidden objects beforehand would shift the pairs, so visibility is
// tested per row instead. The entries are used without a null check, which relies on Container
// storing no nulls.
class FormLayoutImpl final : public LayoutPolicy {
public:
    void Layout(const Objects& objs, SizeF size) override {
        float sp = themePad();
        float capW = captionWidth(objs);
        float y = 0;
        // The bound i + 1 makes a trailing object without a partner drop out instead of being read
        // past the end.
        for (size_t i = 0; i + 1 < objs.size(); i += 2) {
            auto& cap = objs[i];
            auto& w = objs[i + 1];
            // A row disappears only when both halves are hidden; with one half visible it keeps
            // its full height.
            if (!w->Visible() && !cap->Visible()) continue;
            float h = std::max(cap->MinSize().height, w->MinSize().height);
            cap->Move({0, y});
            cap->Resize({capW, h});
            w->Move({capW + sp, y});
            w->Resize({std::max(0.f, size.width - capW - sp), h});
            y += h + sp;
        }
    }
    SizeF MinSize(const Objects& objs) override {
        float sp = themePad();
        float capW = captionWidth(objs), ww = 0, h = 0;
        int rows = 0;
        for (size_t i = 0; i + 1 < objs.size(); i += 2) {
            if (!objs[i + 1]->Visible() && !objs[i]->Visible()) continue;
            SizeF m = objs[i + 1]->MinSize();
            ww = std::max(ww, m.width);
            h += std::max(objs[i]->MinSize().height, m.height);
            rows++;
        }
        return {capW + sp + ww, h + sp * static_cast<float>(std::max(0, rows - 1))};
    }

private:
    // One width for all captions lines the widgets up in a column. The rows counted are the same
    // ones Layout and MinSize keep, so a fully hidden row with a long caption does not widen the
    // form.
    static float captionWidth(const Objects& objs) {
        float w = 0;
        for (size_t i = 0; i + 1 < objs.size(); i += 2)
            if (objs[i]->Visible() || objs[i + 1]->Visible()) w = std::max(w, objs[i]->MinSize().width);
        return w;
    }
};

// Gives each child its minimum size and centres it independently, so several children overlap
// around the same middle.
class CenterLayoutImpl final : public LayoutPolicy {
public:
    void Layout(const Objects& objs, SizeF size) override {
        for (auto& o : objs) {
            if (!o) continue;
            SizeF m = o->MinSize();
            // Rounding down keeps positions on whole units. A child larger than the container gets
            // a negative offset and overflows on both sides: 121 wide in 100 gives floor(-10.5) =
            // -11.
            o->Move({std::floor((size.width - m.width) / 2), std::floor((size.height - m.height) / 2)});
            o->Resize(m);
        }
    }
    SizeF MinSize(const Objects& objs) override {
        SizeF out{0, 0};
        for (auto& o : visibleOnly(objs)) {
            SizeF m = o->MinSize();
            out.width = std::max(out.width, m.width);
            out.height = std::max(out.height, m.height);
        }
        return out;
    }
};

// Surrounds its children with the theme's padding on all four sides. Several children share the
// same inner rectangle.
class PaddedLayoutImpl final : public LayoutPolicy {
public:
    void Layout(const Objects& objs, SizeF size) override {
        float p = themePad();
        for (auto& o : objs) {
            if (!o) continue;
            o->Move({p, p});
            // The clamp avoids negative sizes when the container is smaller than its two paddings.
            o->Resize({std::max(0.f, size.width - 2 * p), std::max(0.f, size.height - 2 * p)});
        }
    }
    SizeF MinSize(const Objects& objs) override {
        float p = themePad();
        SizeF out{0, 0};
        for (auto& o : visibleOnly(objs)) {
            SizeF m = o->MinSize();
            out.width = std::max(out.width, m.width);
            out.height = std::max(out.height, m.height);
        }
        return {out.width + 2 * p, out.height + 2 * p};
    }
};

// Gives all children the full area. Container draws in list order, so later entries appear on top
// of earlier ones.
class StackLayoutImpl final : public LayoutPolicy {
public:
    void Layout(const Objects& objs, SizeF size) override {
        for (auto& o : objs) {
            if (!o) continue;
            o->Move({0, 0});
            o->Resize(size);
        }
    }
    SizeF MinSize(const Objects& objs) override {
        SizeF out{0, 0};
        for (auto& o : visibleOnly(objs)) {
            SizeF m = o->MinSize();
            out.width = std::max(out.width, m.width);
            out.height = std::max(out.height, m.height);
        }
        return out;
    }
};

// Forces a fixed width on its children whatever their minimum is. A height of zero or less means
// no fixed height: the tallest visible child then sets the minimum, and the children fill the
// height the container receives.
class FixedCellLayoutImpl final : public LayoutPolicy {
public:
    FixedCellLayoutImpl(float w, float h) : m_w(w), m_h(h) {}
    void Layout(const Objects& objs, SizeF size) override {
        for (auto& o : objs) {
            if (!o) continue;
            o->Move({0, 0});
            o->Resize({m_w, m_h > 0 ? m_h : size.height});
        }
    }
    SizeF MinSize(const Objects& objs) override {
        float h = m_h;
        if (h <= 0)
            for (auto& o : visibleOnly(objs)) h = std::max(h, o->MinSize().height);
        return {m_w, h};
    }

private:
    float m_w, m_h;
};
}  // namespace

LayoutPtr VBoxLayout(float spacing) { return std::make_shared<BoxLayout>(true, spacing); }
LayoutPtr HBoxLayout(float spacing) { return std::make_shared<BoxLayout>(false, spacing); }
LayoutPtr GridLayout(int columns, float spacing) { return std::make_shared<GridLayoutImpl>(columns, spacing); }
LayoutPtr BorderLayout(ObjectPtr top, ObjectPtr bottom, ObjectPtr left, ObjectPtr right) {
    return std::make_shared<BorderLayoutImpl>(std::move(top), std::move(bottom), std::move(left), std::move(right));
}
LayoutPtr FormLayout() { return std::make_shared<FormLayoutImpl>(); }
LayoutPtr CenterLayout() { return std::make_shared<CenterLayoutImpl>(); }
LayoutPtr PaddedLayout() { return std::make_shared<PaddedLayoutImpl>(); }
LayoutPtr StackLayout() { return std::make_shared<StackLayoutImpl>(); }
LayoutPtr FixedCellLayout(float width, float height) { return std::make_shared<FixedCellLayoutImpl>(width, height); }

// ---- Container ----

Container::Container(LayoutPtr layout, Objects objects) : m_layout(std::move(layout)) {
    // Nulls are removed here, in SetObjects and in Add, so layouts and drawing can dereference the
    // stored entries.
    std::erase(objects, nullptr);
    for (auto& o : objects) o->setParent(this);
    m_objects = std::move(objects);
}

// Replaces the whole list. The swap happens under the lock, while parent updates and the change
// notice run after it is released.
void Container::SetObjects(Objects objects) {
    std::erase(objects, nullptr);
    Objects old;
    {
        std::lock_guard lock(m_mu);
        old.swap(m_objects);
        m_objects = objects;
    }
    // Old parents are cleared before the new ones are set, so an object present in both lists ends
    // up with this container as its parent. The comparison leaves alone an object that has
    // meanwhile been given to another container.
    for (auto& o : old)
        if (o->parent() == this) o->setParent(nullptr);
    for (auto& o : objects) o->setParent(this);
    changed(Change::Layout);
}

// Returns a copy of the list, so the caller can iterate without the lock while the container
// changes.
Objects Container::GetObjects() const {
    std::lock_guard lock(m_mu);
    return m_objects;
}

void Container::Add(ObjectPtr obj) {
    if (!obj) return;
    // Has to come before the push, which moves the pointer out of obj.
    obj->setParent(this);
    {
        std::lock_guard lock(m_mu);
        m_objects.push_back(std::move(obj));
    }
    changed(Change::Layout);
}

void Container::Remove(const ObjectPtr& obj) {
    {
        std::lock_guard lock(m_mu);
        // Removes every occurrence of the object, should it have been added more than once.
        std::erase(m_objects, obj);
    }
    if (obj && obj->parent() == this) obj->setParent(nullptr);
    changed(Change::Layout);
}

void Container::SetLayout(LayoutPtr layout) {
    {
        std::lock_guard lock(m_mu);
        m_layout = std::move(layout);
    }
    changed(Change::Layout);
}

void Container::Refresh() { changed(Change::Layout); }

void Container::collectChildren(Objects& out) const {
    std::lock_guard lock(m_mu);
    out.insert(out.end(), m_objects.begin(), m_objects.end());
}

// Copies the policy and the list under the lock and measures after releasing it, so the children's
// own code does not run with the mutex held. The shared pointers keep both alive if the container
// is changed meanwhile. Without a policy the minimum is zero.
SizeF Container::computeMinSize() const {
    LayoutPtr layout;
    Objects objs;
    {
        std::lock_guard lock(m_mu);
        layout = m_layout;
        objs = m_objects;
    }
    if (!layout) return {0, 0};
    return layout->MinSize(objs);
}

void Container::layoutChildren() {
    LayoutPtr layout;
    Objects objs;
    {
        std::lock_guard lock(m_mu);
        layout = m_layout;
        objs = m_objects;
    }
    // Without a policy the children keep the position and size they already have.
    if (layout) layout->Layout(objs, Size());
}

void Container::drawObject(detail::DrawContext& ctx) {
    // The background goes first so that the children are painted over it, and before the origin
    // moves, because an override works out its own corner from the context.
    drawBackground(ctx);
    Objects objs;
    {
        std::lock_guard lock(m_mu);
        objs = m_objects;
    }
    ImVec2 saved = ctx.origin;
    // Child positions are relative to this container, so its corner becomes the origin while they
    // are drawn. Restoring the old origin afterwards keeps objects drawn later from being shifted.
    ctx.origin = ctx.topLeft(*this);
    for (auto& o : objs) ctx.drawChild(*o);
    ctx.origin = saved;
}

ContainerPtr NewVBox(Objects objects) { return std::make_shared<Container>(VBoxLayout(), std::move(objects)); }
ContainerPtr NewHBox(Objects objects) { return std::make_shared<Container>(HBoxLayout(), std::move(objects)); }
ContainerPtr NewGrid(int columns, Objects objects) {
    return std::make_shared<Container>(GridLayout(columns), std::move(objects));
}
ContainerPtr NewBorder(ObjectPtr top, ObjectPtr bottom, ObjectPtr left, ObjectPtr right, Objects centre) {
    Objects all = centre;
    // The edges join the object list because the layout only positions them; parenting and drawing
    // go through the container. They come after the centre and are therefore drawn over it.
    for (auto& o : {top, bottom, left, right})
        if (o) all.push_back(o);
    return std::make_shared<Container>(BorderLayout(top, bottom, left, right), std::move(all));
}
ContainerPtr NewForm(std::vector<std::pair<std::string, ObjectPtr>> rows) {
    Objects objs;
    for (auto& [caption, w] : rows) {
        auto label = std::make_shared<Label>(caption);
        label->SetBold(true);
        objs.push_back(label);
        // A missing widget is replaced by a spacer. Container would discard a null, and every
        // following caption would then be paired with the wrong object.
        objs.push_back(w ? w : std::make_shared<Spacer>());
    }
    return std::make_shared<Container>(FormLayout(), std::move(objs));
}
ContainerPtr NewCenter(ObjectPtr obj) { return std::make_shared<Container>(CenterLayout(), Objects{std::move(obj)}); }
ContainerPtr NewPadded(ObjectPtr obj) { return std::make_shared<Container>(PaddedLayout(), Objects{std::move(obj)}); }
ContainerPtr NewStack(Objects layers) { return std::make_shared<Container>(StackLayout(), std::move(layers)); }
ContainerPtr NewFixedCell(float width, float height, ObjectPtr obj) {
    return std::make_shared<Container>(FixedCellLayout(width, height), Objects{std::move(obj)});
}
ContainerPtr NewCustom(LayoutPtr layout, Objects objects) {
    return std::make_shared<Container>(std::move(layout), std::move(objects));
}

// ---- Card ----

namespace {
// Stacks the visible objects inside a margin and lets the last one in the list take the remaining
// height. In a Card the list is the title followed by the content.
class CardLayout final : public LayoutPolicy {
public:
    void Layout(const Objects& objs, SizeF size) override {
        float p = detail::theme()->Size("innerPadding");
        float y = p;
        for (auto& o : objs) {
            if (!o->Visible()) continue;
            SizeF m = o->MinSize();
            bool last = o == objs.back();
            // With a height of 200, a margin of 8, a title 20 high and padding of 4, the content
            // starts at 32 and gets 200 - 32 - 8 = 160, or its minimum height if that is larger.
            // If the last object is hidden, nothing is stretched in its place.
            float h = last ? std::max(m.height, size.height - y - p) : m.height;
            o->Move({p, y});
            o->Resize({std::max(0.f, size.width - 2 * p), h});
            y += h + detail::theme()->Size("padding");
        }
    }
    SizeF MinSize(const Objects& objs) override {
        float p = detail::theme()->Size("innerPadding");
        SizeF out{0, 0};
        int n = 0;
        for (auto& o : objs) {
            if (!o->Visible()) continue;
            SizeF m = o->MinSize();
            out.width = std::max(out.width, m.width);
            out.height += m.height;
            n++;
        }
        out.height += detail::theme()->Size("padding") * static_cast<float>(std::max(0, n - 1));
        return {out.width + 2 * p, out.height + 2 * p};
    }
};

// An empty title yields a hidden label rather than null, so the layout spends no space on it and
// SetTitle can reveal it later.
ObjectPtr cardTitle(const std::string& title) {
    auto l = std::make_shared<Label>(title);
    l->SetBold(true);
    if (title.empty()) l->Hide();
    return l;
}
}  // namespace

Card::Card(std::string title, ObjectPtr content)
    : Container(std::make_shared<CardLayout>(), Objects{cardTitle(title), std::move(content)}) {
    // The front entry exists even when the content is null, since cardTitle returns a label in
    // every case.
    m_titleLabel = GetObjects().front();
}

void Card::SetTitle(std::string title) {
    // The static cast is valid because the constructor stored the Label made by cardTitle.
    auto l = std::static_pointer_cast<Label>(m_titleLabel);
    l->SetText(title);
    if (title.empty()) l->Hide();
    else l->Show();
}

void Card::drawBackground(detail::DrawContext& ctx) {
    ImVec2 a = ctx.topLeft(*this);
    SizeF s = Size();
    ctx.fillRect(a, ImVec2(a.x + s.width, a.y + s.height), ctx.color("headerBackground"), 6);
}

// ---- Scroll ----

Scroll::Scroll(ObjectPtr child) : m_child(std::move(child)) {
    if (m_child) m_child->setParent(this);
}

void Scroll::SetMinSize(SizeF s) {
    {
        std::lock_guard lock(m_mu);
        m_min = s;
    }
    changed(Change::Layout);
}

// Only records the request: the scroll offset belongs to an ImGui child window and can be set only
// while that window is being built, so drawObject applies it.
void Scroll::ScrollToTop() {
    {
        std::lock_guard lock(m_mu);
        m_toTop = true;
    }
    changedCompared();
}

SizeF Scroll::computeMinSize() const {
    SizeF min;
    {
        std::lock_guard lock(m_mu);
        min = m_min;
    }
    // It scrolls vertically only: at least as wide as its child beside the scroll bar, so nothing
    // is cut off at the side (under the bar) once the child is taller than the view.
    if (m_child) min.width = std::max(min.width, m_child->MinSize().width + detail::theme()->Size("scrollBar"));
    // The height is purely the configured minimum, as a taller child is scrolled. With a minimum
    // of 200x100, a child of 250x900 and a bar of 12, the result is 262x100.
    return min;
}

void Scroll::collectChildren(Objects& out) const {
    if (m_child) out.push_back(m_child);
}

void Scroll::layoutChildren() {
    if (!m_child) return;
    SizeF s = Size();
    SizeF m = m_child->MinSize();
    float bar = detail::theme()->Size("scrollBar");
    // Room for the bar is set aside only when the child is taller than the view. In a view of
    // 300x200 with a bar of 12, a child needing 100x500 is laid out at 288x500, and one needing
    // 100x50 at 300x200.
    float w = m.height > s.height ? s.width - bar : s.width;
    m_child->Move({0, 0});
    m_child->Resize({std::max(w, m.width), std::max(m.height, s.height)});
}

void Scroll::drawObject(detail::DrawContext& ctx) {
    if (!m_child) return;
    SizeF s = Size();
    // Leaves before any ImGui call, so the push and begin calls below stay paired. A pending
    // scroll to the top also survives until the view has an area.
    if (s.width <= 0 || s.height <= 0) return;
    ImVec2 a = ctx.topLeft(*this);
    // The child window's name is the same for all scrolls, so the object's address is what keeps
    // their ImGui identities, and with them their scroll offsets, apart.
    ImGui::PushID(this);
    ImGui::SetCursorScreenPos(a);
    bool toTop = false;
    {
        std::lock_guard lock(m_mu);
        toTop = m_toTop;
        // Read and cleared under one lock, so a request is applied once and one arriving later
        // waits for the next draw.
        m_toTop = false;
    }
    ImGui::BeginChild("##scroll", ImVec2(s.width, s.height), false, ImGuiWindowFlags_NoBackground);
    if (toTop) ImGui::SetScrollY(0);
    ImDrawList* saved = ctx.dl;
    ImVec2 savedOrigin = ctx.origin;
    // The child window has its own draw list, which clips to the view. Drawing into the outer list
    // would let the content spill beyond the scroll area.
    ctx.dl = ImGui::GetWindowDrawList();
    ImVec2 wp = ImGui::GetWindowPos();
    // Subtracting the scroll offset moves the content up as the user scrolls down: with the window
    // at y 100 and an offset of 30, the child is drawn from y 70.
    ctx.origin = ImVec2(wp.x - ImGui::GetScrollX(), wp.y - ImGui::GetScrollY());
    SizeF cs = m_child->Visible() ? m_child->Size() : SizeF{0, 0};
    ctx.drawChild(*m_child);
    // The scroll extent follows the child's size and visibility.
    ImGui::SetCursorPos(ImVec2(0, 0));
    // The custom drawing does not tell ImGui how large the content is, so an invisible item of the
    // child's size does. A hidden child shrinks it to 1x1, which removes the scroll range.
    ImGui::Dummy(ImVec2(std::max(1.f, cs.width - 1), std::max(1.f, cs.height)));
    ctx.dl = saved;
    ctx.origin = savedOrigin;
    // ImGui requires EndChild after BeginChild whatever that returned, so its result is not
    // tested.
    ImGui::EndChild();
    ImGui::PopID();
}

}  // namespace orvanta::kit
