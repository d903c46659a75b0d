/*
 * Turns slider moves, swatch clicks and colour picks into subtitle style changes. readStyleValues
 * takes the values from the preferences; buildStyleControls makes the widgets around one shared
 * set of values and wires their handlers. A change follows one path: write the shared value, store
 * the preference, run applySubtitleStyles, then update the label or button that shows it. The
 * shared value comes first because the styles are applied from it. section lays out finished
 * widgets, so buildStyleControls has to run before it.
 */
#include "console/controls/style_controls.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "console/preference_keys.hpp"
#include "display/small_widgets.hpp"
#include "kit/widgets.hpp"
#include "core/preference_keys.hpp"

namespace orvanta::console {

namespace {
// The cast cuts towards zero, so adding 0.5 first turns 36.4 into 36 and 36.5 into 37. This holds
// from zero upwards, which covers the slider ranges here, starting at 18 and 1.
int roundHalfUp(double v) { return static_cast<int>(v + 0.5); }
}  // namespace

// The colour fallbacks are the fields of a fresh StyleValues, so those defaults live in the struct
// alone. The shadow flag, size 36 and 3 lines are repeated here and have to stay equal to the
// struct's initial values.
StyleValues readStyleValues(core::PreferenceStore& prefs, const std::function<void()>& makeOverrides) {
    StyleValues v;
    v.shadowColor = colorPrefRead(prefs, core::prefkeys::kShadowColor, v.shadowColor);
    v.shadowEnabled = prefs.getBool(core::prefkeys::kShadowEnabled, true);
    if (makeOverrides) makeOverrides();
    v.textColor = colorPrefReadLegacy(prefs, core::prefkeys::kTextColor, core::prefkeys::kLegacyTextColor, v.textColor);
    v.liveColor = colorPrefRead(prefs, core::prefkeys::kLiveColor, v.liveColor);
    v.backgroundColor = colorPrefReadLegacy(prefs, core::prefkeys::kBackgroundColor, core::prefkeys::kLegacyBackgroundColor, v.backgroundColor);
    v.textSize = static_cast<float>(prefs.getDouble(core::prefkeys::kTextSize, 36));
    long long lines = prefs.getInt(core::prefkeys::kVisibleLines, 3);
    v.visibleLines = lines < 1 ? 1 : static_cast<int>(lines);
    return v;
}

// The order counts: makeRow numbers the swatch ids by position. section lays a row out in ten
// columns, so a different number of presets needs a change there too.
std::array<core::Rgba, 10> subtitlePalette(std::uint8_t a) {
    return {{{230, 57, 70, a},
             {244, 126, 32, a},
             {245, 196, 0, a},
             {66, 165, 96, a},
             {0, 172, 193, a},
             {25, 118, 210, a},
             {126, 87, 194, a},
             {255, 255, 255, a},
             {158, 158, 158, a},
             {0, 0, 0, a}}};
}

// Two padded digits per channel keep the length fixed: the default background 12, 12, 12 gives
// #0C0C0C. Colours that differ in alpha alone read the same.
std::string colorLabelText(core::Rgba c) { return fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b); }

void StyleControls::apply() { m_deps.applySubtitleStyles(); }

void StyleControls::onTextSizeChanged(double v) {
    m_deps.values->textSize = static_cast<float>(v);
    m_deps.prefs.setDouble(core::prefkeys::kTextSize, v);
    apply();
    int shown = roundHalfUp(v);
    textSizeLabel->SetText(fmt::format("字号：{}", shown));
    setStatus(m_deps.status, fmt::format("状态：字号已调整到 {}", shown));
}

void StyleControls::onVisibleLinesChanged(double v) {
    int lines = roundHalfUp(v);
    if (lines <= 0) lines = 1;
    m_deps.values->visibleLines = lines;
    m_deps.prefs.setInt(core::prefkeys::kVisibleLines, lines);
    apply();
    visibleLinesLabel->SetText(fmt::format("显示行数：{}", lines));
    setStatus(m_deps.status, fmt::format("状态：显示行数已调整到 {}", lines));
}

namespace {
// Goes through the whole row because a new colour can concern two swatches: the one that matched
// before and the one that matches now.
void refreshSwatches(const StyleControls::Swatches& swatches) {
    for (const auto& s : swatches)
        if (s) s->Refresh();
}
}  // namespace

// Shared by the swatches and the picker, which write the status line themselves. The swatches are
// refreshed last because their match test reads the shared value set here. A custom colour outside
// the palette leaves none of them matching.
void StyleControls::setTextColor(core::Rgba c) {
    m_deps.values->textColor = c;
    colorPrefWrite(m_deps.prefs, core::prefkeys::kTextColor, c);
    apply();
    textColorLabel->SetText("定稿文字色：" + colorLabelText(c));
    refreshSwatches(textSwatches);
}

void StyleControls::setLiveColor(core::Rgba c) {
    m_deps.values->liveColor = c;
    colorPrefWrite(m_deps.prefs, core::prefkeys::kLiveColor, c);
    apply();
    liveColorLabel->SetText("进行中文字色：" + colorLabelText(c));
    refreshSwatches(liveSwatches);
}

void StyleControls::setBackgroundColor(core::Rgba c) {
    m_deps.values->backgroundColor = c;
    colorPrefWrite(m_deps.prefs, core::prefkeys::kBackgroundColor, c);
    apply();
    backgroundColorLabel->SetText("背景色：" + colorLabelText(c));
    refreshSwatches(backgroundSwatches);
}

// The style step is left out while its slot is unfilled; the refresh of the source display is
// asked for either way.
void StyleControls::refreshStylesAndSource() {
    if (!m_deps.applySubtitleStyles.empty()) apply();
    m_deps.refreshSourceStreamDisplay();
}

void StyleControls::setShadowColor(core::Rgba c) {
    m_deps.values->shadowColor = c;
    colorPrefWrite(m_deps.prefs, core::prefkeys::kShadowColor, c);
    refreshStylesAndSource();
    apply();
    setStatus(m_deps.status, "状态：字幕阴影颜色已更新");
}

void StyleControls::toggleShadow() {
    bool on = !m_deps.values->shadowEnabled;
    m_deps.values->shadowEnabled = on;
    m_deps.prefs.setBool(core::prefkeys::kShadowEnabled, on);
    refreshStylesAndSource();
    apply();
    refreshShadowButton();
    setStatus(m_deps.status, on ? "状态：字幕阴影已开启" : "状态：字幕阴影已关闭");
}

void StyleControls::refreshShadowButton() {
    bool on = m_deps.values->shadowEnabled;
    shadowButton->SetText(on ? "阴影：开" : "阴影：关");
    shadowButton->SetImportance(on ? kit::Importance::High : kit::Importance::Medium);
    shadowButton->Refresh();
}

// The picker starts from the current colour. Its callback holds this object by plain pointer, so
// the controls must live until the picker is done with it.
void StyleControls::pickTextColor() {
    if (!m_deps.pickColor) return;
    m_deps.pickColor("定稿文字颜色", "选择已定稿/已确认文字颜色（原文投屏与翻译窗口共用）", m_deps.values->textColor,
                     [this](core::Rgba c) {
                         c.a = 255;  // stored without alpha: the text colour stays opaque
                         setTextColor(c);
                         setStatus(m_deps.status, "状态：定稿文字颜色已更新");
                     });
}

void StyleControls::pickLiveColor() {
    if (!m_deps.pickColor) return;
    m_deps.pickColor("进行中文字颜色", "选择识别中/预览中文字颜色（原文投屏与翻译窗口共用）", m_deps.values->liveColor,
                     [this](core::Rgba c) {
                         c.a = 255;
                         setLiveColor(c);
                         setStatus(m_deps.status, "状态：进行中文字颜色已更新");
                     });
}

void StyleControls::pickBackgroundColor() {
    if (!m_deps.pickColor) return;
    m_deps.pickColor("背景颜色", "选择原文投屏与翻译窗口的背景颜色", m_deps.values->backgroundColor,
                     [this](core::Rgba c) {
                         // Alpha passes through here, unlike in the other three pickers, so the
                         // shared background value can carry transparency.
                         setBackgroundColor(c);
                         setStatus(m_deps.status, "状态：背景颜色已更新");
                     });
}

void StyleControls::pickShadowColor() {
    if (!m_deps.pickColor) return;
    m_deps.pickColor("阴影颜色", "选择字幕阴影颜色", m_deps.values->shadowColor,
                     [this](core::Rgba c) {
                         // The default shadow has alpha 180, so the first pick also raises it to
                         // 255.
                         c.a = 255;  // the picked shadow colour is kept opaque
                         setShadowColor(c);
                     });
}

kit::ContainerPtr StyleControls::section(const kit::ObjectPtr& modeSelect, const kit::ObjectPtr& fontSelect,
                                         const kit::ObjectPtr& languageStyleButton) const {
    auto pair = [](kit::ObjectPtr a, kit::ObjectPtr b) { return kit::NewGrid(2, {std::move(a), std::move(b)}); };
    auto grid = [](const Swatches& s) {
        kit::Objects objs(s.begin(), s.end());
        return kit::NewGrid(10, std::move(objs));
    };
    kit::Objects rows;
    rows.push_back(pair(std::make_shared<kit::Label>("投屏模式"), modeSelect));
    rows.push_back(pair(textSizeLabel, textSizeSlider));
    rows.push_back(pair(visibleLinesLabel, visibleLinesSlider));
    rows.push_back(pair(std::make_shared<kit::Label>("显示字体"), fontSelect));
    rows.push_back(languageStyleButton);
    rows.push_back(std::make_shared<kit::Separator>());
    rows.push_back(std::make_shared<kit::Label>("文字颜色（原文投屏、翻译窗口共用）"));
    rows.push_back(pair(textColorLabel, textColorButton));
    rows.push_back(grid(textSwatches));
    rows.push_back(pair(liveColorLabel, liveColorButton));
    rows.push_back(grid(liveSwatches));
    rows.push_back(pair(backgroundColorLabel, backgroundColorButton));
    rows.push_back(grid(backgroundSwatches));
    rows.push_back(std::make_shared<kit::Separator>());
    rows.push_back(pair(shadowButton, shadowColorButton));
    return kit::NewVBox(std::move(rows));
}

// The handlers capture the plain pointer self: the controls own these widgets, and a shared
// pointer inside a handler would form a cycle that is never freed. The caller therefore has to
// keep the result for as long as a widget can fire.
std::shared_ptr<StyleControls> buildStyleControls(StyleControlsDeps deps) {
    auto c = std::make_shared<StyleControls>(std::move(deps));
    StyleControls* self = c.get();
    auto& v = *self->m_deps.values;

    self->textSizeLabel = std::make_shared<kit::Label>(fmt::format("字号：{}", roundHalfUp(v.textSize)));
    self->textSizeSlider = std::make_shared<kit::Slider>(18, 96, 1);
    self->textSizeSlider->SetID("text_size");
    // The explicit double is needed because textSize is a float and the bounds are ints, from
    // which clamp cannot deduce one type. With a stored 120 the slider stands at 96, while the
    // label and the shared value stay at 120 until the slider is moved.
    self->textSizeSlider->SetValue(std::clamp<double>(v.textSize, 18, 96));  // shown at the nearest bound
    self->textSizeSlider->SetOnChanged([self](double x) { self->onTextSizeChanged(x); });

    self->visibleLinesLabel = std::make_shared<kit::Label>(fmt::format("显示行数：{}", v.visibleLines));
    self->visibleLinesSlider = std::make_shared<kit::Slider>(1, 8, 1);
    self->visibleLinesSlider->SetID("visible_lines");
    self->visibleLinesSlider->SetValue(std::clamp(v.visibleLines, 1, 8));
    self->visibleLinesSlider->SetOnChanged([self](double x) { self->onVisibleLinesChanged(x); });

    // Three buttons read "自定义": the test ids tell them apart.
    auto pickButton = [self](void (StyleControls::*pick)(), const std::string& text, const char* id) {
        auto b = std::make_shared<kit::Button>(text, [self, pick] { (self->*pick)(); });
        b->SetID(id);
        if (self->m_deps.setIcon) self->m_deps.setIcon(*b, "emoji_palette.svg", "colour-chromatic");
        return b;
    };
    self->textColorLabel = std::make_shared<kit::Label>("定稿文字色：" + colorLabelText(v.textColor));
    self->textColorButton = pickButton(&StyleControls::pickTextColor, "自定义", "pick_text_color");
    self->liveColorLabel = std::make_shared<kit::Label>("进行中文字色：" + colorLabelText(v.liveColor));
    self->liveColorButton = pickButton(&StyleControls::pickLiveColor, "自定义", "pick_live_color");
    self->backgroundColorLabel = std::make_shared<kit::Label>("背景色：" + colorLabelText(v.backgroundColor));
    self->backgroundColorButton = pickButton(&StyleControls::pickBackgroundColor, "自定义", "pick_background_color");

    auto values = self->m_deps.values;
    // Swatch test ids: "swatch_" + the row + "_" + the palette position from 1.
    auto makeRow = [&](core::Rgba StyleValues::*field, void (StyleControls::*setter)(core::Rgba),
                       const char* statusText, const char* rowName) {
        StyleControls::Swatches row;
        for (core::Rgba colour : subtitlePalette(255)) {
            // The match test reads the shared value at each call instead of a copy, so a Refresh
            // after a setter sees the new colour. With the defaults, white text matches the eighth
            // preset and the live colour 255, 230, 140 matches none.
            row.push_back(display::newColorSwatch(
                colour,
                [self, setter, statusText](core::Rgba picked) {
                    (self->*setter)(picked);
                    setStatus(self->m_deps.status, statusText);
                },
                [values, field, colour] { return (*values).*field == colour; }));
            // The size is read after the push, so the first swatch of the text row becomes
            // swatch_text_1.
            row.back()->SetID("swatch_" + std::string(rowName) + "_" + std::to_string(row.size()));
        }
        return row;
    };
    self->textSwatches = makeRow(&StyleValues::textColor, &StyleControls::setTextColor, "状态：定稿文字颜色已更新", "text");
    self->liveSwatches = makeRow(&StyleValues::liveColor, &StyleControls::setLiveColor, "状态：进行中文字颜色已更新", "live");
    self->backgroundSwatches =
        makeRow(&StyleValues::backgroundColor, &StyleControls::setBackgroundColor, "状态：背景颜色已更新", "background");

    self->shadowButton = std::make_shared<kit::Button>("", [self] { self->toggleShadow(); });
    self->shadowButton->SetText(v.shadowEnabled ? "阴影：开" : "阴影：关");
    self->shadowButton->SetImportance(v.shadowEnabled ? kit::Importance::High : kit::Importance::Medium);
    self->shadowColorButton = pickButton(&StyleControls::pickShadowColor, "自定义阴影色", "pick_shadow_color");
    return c;
}

}  // namespace orvanta::console
