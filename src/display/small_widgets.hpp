#pragma once
// Two small widgets of the console's rows: fixedSpacer keeps a gap of a fixed width, colorSwatch
// is the 28 x 28 tappable colour sample that frames the selected colour in white.
#include <functional>
#include <memory>

#include "core/color.hpp"
#include "kit/canvas.hpp"
#include "kit/custom.hpp"

namespace orvanta::display {

class FixedSpacer : public kit::CustomWidget {
public:
    explicit FixedSpacer(float width) : m_width(width) {}
    float width() const { return m_width; }

protected:
    std::unique_ptr<kit::WidgetRenderer> CreateRenderer() override;

private:
    float m_width;
};
std::shared_ptr<FixedSpacer> newFixedSpacer(float width);

// Where the swatch's fill lies for a size, with the frame's colour.
struct SwatchGeometry {
    float inset = 2;
    kit::PointF fillPos;
    kit::SizeF fillSize;
    core::Rgba borderColor;
};
inline constexpr core::Rgba kSwatchSelectedBorder{255, 255, 255, 255};
inline constexpr core::Rgba kSwatchBorder{214, 220, 228, 180};
SwatchGeometry swatchGeometry(kit::SizeF size, bool selected);

class ColorSwatch : public kit::CustomWidget, public kit::Tappable {
public:
    ColorSwatch(core::Rgba value, std::function<void(core::Rgba)> onTap, std::function<bool()> isSelected)
        : m_value(value), m_onTap(std::move(onTap)), m_isSelected(std::move(isSelected)) {}

    core::Rgba value() const { return m_value; }
    bool selected() const { return m_isSelected && m_isSelected(); }
    void Tapped(const kit::PointerEvent&) override;

protected:
    std::unique_ptr<kit::WidgetRenderer> CreateRenderer() override;

private:
    core::Rgba m_value;
    std::function<void(core::Rgba)> m_onTap;
    std::function<bool()> m_isSelected;
};
std::shared_ptr<ColorSwatch> newColorSwatch(core::Rgba colour, std::function<void(core::Rgba)> onTap,
                                            std::function<bool()> isSelected);

}  // namespace orvanta::display
