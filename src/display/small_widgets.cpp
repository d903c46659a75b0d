/*
 * Draws a fixed-width transparent gap and a tappable colour swatch, each through a renderer that
 * reads its widget's current values. The swatch's frame is a full-size rectangle under a smaller
 * fill, and swatchGeometry decides how much of it stays visible.
 */
#include "display/small_widgets.hpp"

#include <algorithm>

namespace orvanta::display {

namespace {

constexpr core::Rgba kClear{0, 0, 0, 0};

class FixedSpacerRenderer final : public kit::WidgetRenderer {
public:
    explicit FixedSpacerRenderer(FixedSpacer& spacer) : m_spacer(spacer), m_rect(std::make_shared<kit::Rectangle>(kClear)) {}
    void Layout(kit::SizeF size) override {
        m_rect->Move({0, 0});
        m_rect->Resize(size);
    }
    // The width comes from the widget, while the height of 1 leaves the row's height to its other
    // members.
    kit::SizeF MinSize() override { return {m_spacer.width(), 1}; }
    void Refresh() override {
        m_rect->SetFillColor(kClear);
        m_rect->Refresh();
    }
    kit::Objects GetObjects() override { return {m_rect}; }

private:
    FixedSpacer& m_spacer;
    std::shared_ptr<kit::Rectangle> m_rect;
};

class ColorSwatchRenderer final : public kit::WidgetRenderer {
public:
    explicit ColorSwatchRenderer(ColorSwatch& swatch)
        : m_swatch(swatch),
          m_fill(std::make_shared<kit::Rectangle>(swatch.value())),
          m_border(std::make_shared<kit::Rectangle>(kSwatchBorder)) {}
    void Layout(kit::SizeF size) override {
        auto g = swatchGeometry(size, m_swatch.selected());
        m_border->Move({0, 0});
        m_border->Resize(size);
        m_fill->Move(g.fillPos);
        m_fill->Resize(g.fillSize);
    }
    kit::SizeF MinSize() override { return {28, 28}; }
    void Refresh() override {
        m_fill->SetFillColor(m_swatch.value());
        m_border->SetFillColor(m_swatch.selected() ? kSwatchSelectedBorder : kSwatchBorder);
        m_border->Refresh();
        m_fill->Refresh();
        // Selection changes the inset as well as the colour, so the fill must be laid out again,
        // not just repainted.
        Layout(m_swatch.Size());
    }
    // The border comes before the fill because it covers the whole area and would otherwise hide
    // it.
    kit::Objects GetObjects() override { return {m_border, m_fill}; }

private:
    ColorSwatch& m_swatch;
    std::shared_ptr<kit::Rectangle> m_fill, m_border;
};

}  // namespace

std::unique_ptr<kit::WidgetRenderer> FixedSpacer::CreateRenderer() { return std::make_unique<FixedSpacerRenderer>(*this); }

std::shared_ptr<FixedSpacer> newFixedSpacer(float width) { return std::make_shared<FixedSpacer>(width); }

// A 28 x 28 swatch has a 24 x 24 fill at (2, 2), or 20 x 20 at (4, 4) when selected. Sizes smaller
// than twice the inset give an empty fill, not a negative one.
SwatchGeometry swatchGeometry(kit::SizeF size, bool selected) {
    SwatchGeometry g;
    g.inset = selected ? 4.f : 2.f;
    g.fillPos = {g.inset, g.inset};
    g.fillSize = {std::max(0.f, size.width - 2 * g.inset), std::max(0.f, size.height - 2 * g.inset)};
    g.borderColor = selected ? kSwatchSelectedBorder : kSwatchBorder;
    return g;
}

// Only reports the colour; the selected state is whatever the isSelected callback answers at the
// next refresh.
void ColorSwatch::Tapped(const kit::PointerEvent&) {
    if (m_onTap) m_onTap(m_value);
}

std::unique_ptr<kit::WidgetRenderer> ColorSwatch::CreateRenderer() { return std::make_unique<ColorSwatchRenderer>(*this); }

std::shared_ptr<ColorSwatch> newColorSwatch(core::Rgba colour, std::function<void(core::Rgba)> onTap,
                                            std::function<bool()> isSelected) {
    return std::make_shared<ColorSwatch>(colour, std::move(onTap), std::move(isSelected));
}

}  // namespace orvanta::display
