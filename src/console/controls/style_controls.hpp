#pragma once
// The subtitle style section: colours of committed text, live text and background, text size,
// visible lines and the text shadow. Every change is stored and applied at once.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "console/control_deps.hpp"
#include "core/color.hpp"
#include "core/prefs.hpp"
#include "core/slot.hpp"
#include "kit/layouts.hpp"

namespace orvanta::kit {
class Button;
class Label;
class Slider;
}
namespace orvanta::display {
class ColorSwatch;
}

namespace orvanta::console {

// The style values every subtitle window reads; shared with applySubtitleStyles.
struct StyleValues {
    core::Rgba textColor{255, 255, 255, 255};
    core::Rgba liveColor{255, 230, 140, 255};
    core::Rgba backgroundColor{12, 12, 12, 255};
    core::Rgba shadowColor{0, 0, 0, 180};
    bool shadowEnabled = true;
    float textSize = 36;
    int visibleLines = 3;
};

// The start-up's style-preference step: reads the values in the stored order, legacy keys included.
// makeOverrides runs between the shadow flag and the committed colour (the per-language overrides).
StyleValues readStyleValues(core::PreferenceStore& prefs, const std::function<void()>& makeOverrides = {});

// The ten preset colours, each with the given alpha.
std::array<core::Rgba, 10> subtitlePalette(std::uint8_t alpha);
// "#RRGGBB" whatever the alpha.
std::string colorLabelText(core::Rgba c);

struct StyleControlsDeps {
    core::PreferenceStore& prefs;
    std::shared_ptr<StyleValues> values;
    kit::Label& status;
    core::Slot<void()>& applySubtitleStyles;
    core::Slot<void()>& refreshSourceStreamDisplay;
    ColorPicker pickColor;  // empty: the pick buttons do nothing
    IconSetter setIcon;     // may be empty
};

class StyleControls {
public:
    using Swatches = std::vector<std::shared_ptr<display::ColorSwatch>>;

    std::shared_ptr<kit::Label> textSizeLabel, visibleLinesLabel;
    std::shared_ptr<kit::Slider> textSizeSlider, visibleLinesSlider;
    std::shared_ptr<kit::Label> textColorLabel, liveColorLabel, backgroundColorLabel;
    std::shared_ptr<kit::Button> textColorButton, liveColorButton, backgroundColorButton;
    Swatches textSwatches, liveSwatches, backgroundSwatches;
    std::shared_ptr<kit::Button> shadowButton, shadowColorButton;

    void onTextSizeChanged(double v);
    void onVisibleLinesChanged(double v);
    void setTextColor(core::Rgba c);
    void setLiveColor(core::Rgba c);
    void setBackgroundColor(core::Rgba c);
    void setShadowColor(core::Rgba c);
    void toggleShadow();
    void refreshShadowButton();
    void refreshStylesAndSource();
    void pickTextColor();
    void pickLiveColor();
    void pickBackgroundColor();
    void pickShadowColor();

    // The fifteen rows of the style section; the mode select, the font select and the per-language
    // style button come from the window controls.
    kit::ContainerPtr section(const kit::ObjectPtr& modeSelect, const kit::ObjectPtr& fontSelect,
                              const kit::ObjectPtr& languageStyleButton) const;

    explicit StyleControls(StyleControlsDeps deps) : m_deps(std::move(deps)) {}

private:
    friend std::shared_ptr<StyleControls> buildStyleControls(StyleControlsDeps deps);
    void apply();
    StyleControlsDeps m_deps;
};

// The start-up (Startup::createStyleControls) calls this after the display-font select, with the
// style values of readSubtitleSettings, the status line and the slots of applySubtitleStyles (filled
// by the audience display) and refreshSourceStreamDisplay (filled by connectTextPipeline). The sliders get their values before their handlers, so building stores nothing.
std::shared_ptr<StyleControls> buildStyleControls(StyleControlsDeps deps);

}  // namespace orvanta::console
