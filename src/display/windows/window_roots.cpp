/*
 * Computes and applies the layout of two window roots: one stacks a background, content, a top
 * cover, a hover caption and a drag layer, the other just content and a drag layer. The arithmetic
 * sits in plain functions that take sizes and return rectangles; the renderers fetch the current
 * state from their root and move the canvas objects to the results. Changes to the hover state or
 * the caption provider are stored under a mutex and followed by a Refresh, and the overlay
 * renderer's Refresh ends in a new layout that reads them again.
 */
#include "display/windows/window_roots.hpp"

#include <algorithm>

#include "core/strings.hpp"
#include "kit/theme.hpp"

namespace orvanta::display {

// The origin moves left and up by the margins, and the size grows by both margins of each axis, so
// the right edge lands at width + kBleedRight and not short of it by kBleedLeft.
RectF bleedRect(kit::SizeF size) {
    return {{-kBleedLeft, -kBleedTop}, {size.width + kBleedLeft + kBleedRight, size.height + kBleedTop + kBleedBottom}};
}

OverlayRootLayout overlayRootLayout(kit::SizeF size, bool hoverShown, const std::string& caption,
                                    const CaptionMeasure& measure) {
    const float w = size.width, h = size.height;
    OverlayRootLayout out;
    out.background = bleedRect(size);
    // The height stays at least 1 even when the window is lower than kContentTop, so the content
    // never gets a zero or negative size.
    out.content = {{0, kContentTop}, {w, std::max(h - kContentTop, 1.f)}};
    // The cover is cut to the window's height when that is below kTopCoverHeight, and a zero or
    // negative height gives 0.
    float coverH = h <= 0 ? 0 : (h < kTopCoverHeight ? h : kTopCoverHeight);
    out.topCover = {{0, 0}, {w, coverH}};
    out.dragLayer = {{0, 0}, {w, h}};
    if (hoverShown && !caption.empty()) {
        out.captionShown = true;
        // The text size is 12% of the height within 12 to 18: a height of 120 gives 14.4, 100 or
        // less gives 12, and 150 or more gives 18.
        out.captionSize = std::clamp(0.12f * h, 12.f, 18.f);
        kit::SizeF t = measure ? measure(caption, out.captionSize) : kit::SizeF{};
        // The box adds 18 on each side of the text and 10 above and below, but is no wider than
        // the window. In a 400 by 100 window a text of 100 by 16 gets a box of 136 by 36 at (132,
        // 32), with the text at (150, 42).
        const float bw = w <= 0 ? 0 : std::min(t.width + 36, w);
        const float bh = t.height + 20;
        // Centred vertically, but at least 6 below the top edge: with a height of 40 and a box of
        // 36, the centred 2 becomes 6.
        const float y = std::max((h - bh) / 2, 6.f);
        out.captionBox = {{(w - bw) / 2, y}, {bw, bh}};
        out.captionText = {{(w - t.width) / 2, y + 10}, t};
    }
    return out;
}

namespace {

void place(kit::CanvasObject& obj, const RectF& r) {
    obj.Move(r.pos);
    obj.Resize(r.size);
}

// Holds a plain reference to its root, so the root must outlive it. Content and drag layer may be
// null and are tested at each use; the other objects are made by the root's constructor where
// needed.
class OverlayRootRenderer final : public kit::WidgetRenderer {
public:
    explicit OverlayRootRenderer(OverlayWindowRoot& root) : m_root(root) {}

    void Layout(kit::SizeF size) override {
        auto l = overlayRootLayout(size, m_root.hoverShown(), m_root.captionText(), m_root.measure());
        place(*m_root.background(), l.background);
        if (m_root.content()) place(*m_root.content(), l.content);
        place(*m_root.topCover(), l.topCover);
        if (l.captionShown) {
            auto caption = m_root.captionText();
            m_root.hoverText()->SetText(caption);
            m_root.hoverText()->SetTextSize(l.captionSize);
            place(*m_root.hoverBox(), l.captionBox);
            place(*m_root.hoverText(), l.captionText);
            // Their setters ask for what a change needs. A Refresh here would ask for another
            // layout of the window each time (nothing measures the caption's least size, so it
            // never holds), and that layout for the next: the window laid out without end while
            // the pointer rests on it.
            m_root.hoverBox()->Show();
            m_root.hoverText()->Show();
        } else {
            m_root.hoverBox()->Hide();
            m_root.hoverText()->Hide();
        }
        if (m_root.dragLayer()) place(*m_root.dragLayer(), l.dragLayer);
    }
    kit::SizeF MinSize() override { return {1, 1}; }
    void Refresh() override {
        m_root.background()->Refresh();
        // The cover takes the background's current colour at each refresh, so a changed background
        // colour reaches it without a setter of its own.
        m_root.topCover()->SetFillColor(m_root.background()->FillColor());
        m_root.topCover()->Refresh();
        if (m_root.content()) m_root.content()->Refresh();
        m_root.hoverBox()->Refresh();
        m_root.hoverText()->Refresh();
        if (m_root.dragLayer()) m_root.dragLayer()->Refresh();
        // Needed because a refresh may follow a change of hover state or caption, and it is Layout
        // that shows, hides and places the caption.
        Layout(m_root.Size());
    }
    kit::Objects GetObjects() override {
        kit::Objects out{m_root.background()};
        if (m_root.content()) out.push_back(m_root.content());
        out.push_back(m_root.topCover());
        out.push_back(m_root.hoverBox());
        out.push_back(m_root.hoverText());
        if (m_root.dragLayer()) out.push_back(m_root.dragLayer());
        return out;
    }

private:
    OverlayWindowRoot& m_root;
};

class ImageRootRenderer final : public kit::WidgetRenderer {
public:
    explicit ImageRootRenderer(ImageWindowRoot& root) : m_root(root) {}
    void Layout(kit::SizeF size) override {
        // With bleed edges the content reaches past the window by the margins; otherwise it fits
        // exactly. The drag layer keeps the window's own size in both cases.
        if (m_root.content())
            place(*m_root.content(), m_root.edges() == ContentEdges::bleed ? bleedRect(size) : RectF{{0, 0}, size});
        if (m_root.dragLayer()) place(*m_root.dragLayer(), {{0, 0}, size});
    }
    kit::SizeF MinSize() override { return {1, 1}; }
    void Refresh() override {
        if (m_root.content()) m_root.content()->Refresh();
        if (m_root.dragLayer()) m_root.dragLayer()->Refresh();
        Layout(m_root.Size());
    }
    kit::Objects GetObjects() override {
        kit::Objects out;
        if (m_root.content()) out.push_back(m_root.content());
        if (m_root.dragLayer()) out.push_back(m_root.dragLayer());
        return out;
    }

private:
    ImageWindowRoot& m_root;
};

}  // namespace

// The cover's colour is read from m_background after the argument was moved into it, so
// m_background must stay declared before m_topCover: members are initialised in declaration order.
OverlayWindowRoot::OverlayWindowRoot(std::shared_ptr<kit::Rectangle> background, kit::ObjectPtr content,
                                     WindowDragLayerPtr dragLayer, CaptionMeasure measure)
    : m_background(std::move(background)),
      m_topCover(std::make_shared<kit::Rectangle>(m_background ? m_background->FillColor() : core::Rgba{})),
      m_hoverBg(std::make_shared<kit::Rectangle>(kHoverBoxColor)),
      m_content(std::move(content)),
      m_hoverText(std::make_shared<kit::Text>(std::string(), core::Rgba{255, 255, 255, 255})),
      m_dragLayer(std::move(dragLayer)),
      m_measure(measure ? std::move(measure)
                        : CaptionMeasure([](const std::string& t, float s) { return kit::MeasureText(t, s); })) {
    // For a null background the cover began with a default colour; the renderer's Refresh later
    // copies this rectangle's colour to it.
    if (!m_background) m_background = std::make_shared<kit::Rectangle>();
    m_hoverText->SetAlignment(kit::TextAlign::Center);
    m_hoverText->SetTextSize(16);
    m_hoverBg->Hide();
    m_hoverText->Hide();
}

void OverlayWindowRoot::SetHoverTextProvider(std::function<std::string()> fn) {
    {
        std::lock_guard lock(m_hoverMu);
        m_hoverTextFn = std::move(fn);
    }
    // Called after the lock is released: a layout reads hoverShown() and captionText(), which lock
    // the same non-recursive mutex.
    Refresh();
}

void OverlayWindowRoot::SetHoverVisible(bool shown) {
    {
        std::lock_guard lock(m_hoverMu);
        // An unchanged state returns without a refresh, so repeated calls with the same value cost
        // no layout.
        if (m_hoverShown == shown) return;
        m_hoverShown = shown;
    }
    Refresh();
}

bool OverlayWindowRoot::hoverShown() const {
    std::lock_guard lock(m_hoverMu);
    return m_hoverShown;
}

std::string OverlayWindowRoot::captionText() const {
    // The provider is copied under the lock and called outside it, so it may itself use this root,
    // and replacing it meanwhile does not destroy the copy being run. Without a provider, or with
    // blank text, the result is empty and the layout hides the caption.
    std::function<std::string()> fn;
    {
        std::lock_guard lock(m_hoverMu);
        fn = m_hoverTextFn;
    }
    return fn ? std::string(core::trim(fn())) : std::string();
}

std::unique_ptr<kit::WidgetRenderer> OverlayWindowRoot::CreateRenderer() {
    return std::make_unique<OverlayRootRenderer>(*this);
}

OverlayWindowRootPtr newOverlayWindowRoot(std::shared_ptr<kit::Rectangle> background, kit::ObjectPtr content,
                                          WindowDragLayerPtr dragLayer) {
    return std::make_shared<OverlayWindowRoot>(std::move(background), std::move(content), std::move(dragLayer));
}

std::unique_ptr<kit::WidgetRenderer> ImageWindowRoot::CreateRenderer() { return std::make_unique<ImageRootRenderer>(*this); }

ImageWindowRootPtr newImageWindowRoot(kit::ObjectPtr content, WindowDragLayerPtr dragLayer, ContentEdges edges) {
    return std::make_shared<ImageWindowRoot>(std::move(content), std::move(dragLayer), edges);
}

}  // namespace orvanta::display
