#include "console/startup/console_layout.hpp"

#include <algorithm>

#include "kit/layouts.hpp"
#include "kit/widgets.hpp"

namespace orvanta::console {
namespace {

constexpr float kScrollMinWidth = 920, kScrollMinHeight = 760;

// A control that does not exist in this run keeps its place empty.
kit::ObjectPtr orEmpty(const kit::ObjectPtr& obj) { return obj ? obj : std::make_shared<kit::FixedSpacer>(0.f, 0.f); }

kit::ObjectPtr label(std::string text) { return std::make_shared<kit::Label>(std::move(text)); }

kit::ObjectPtr fixedWidthCell(float width, const kit::ObjectPtr& obj) {
    return kit::NewFixedCell(width, 0, orEmpty(obj));
}

kit::ObjectPtr column(kit::Objects items) {
    for (auto& item : items) item = orEmpty(item);
    return kit::NewVBox(std::move(items));
}

kit::ObjectPtr grid(int columns, kit::Objects items) {
    for (auto& item : items) item = orEmpty(item);
    return kit::NewGrid(columns, std::move(items));
}
}  // namespace

kit::ObjectPtr ConsoleLayout::build(kit::ObjectPtr accountBlock) {
    auto controlCentre = kit::NewVBox({
        grid(5, {column({label("演讲者语言"), speakerLanguageSelect, switchRecognitionLanguageButton}),
                 column({label("翻译目标语言"), targetLanguagesButton}),
                 column({label("翻译API"), providerSelect}),
                 column({label("ASR引擎"), asrEngineSelect, punctuationModeSelect}),
                 column({label("翻译服务器区域"), serverRegionSelect})}),
        orEmpty(selectedLanguagesLine),
        std::make_shared<kit::Separator>(),
        grid(3, {translationToggle, projectionToggle, backgroundWindowToggle}),
        grid(2, {topMostToggle, transparencyToggle}),
        grid(2, {singleWindowToggle, singleWindowSettingsButton}),
        grid(6, {sensitiveWordsButton, replacementRulesButton, hotWordsButton, asrSettingsButton, clearInputButton,
                 resetTranslationButton}),
        grid(4, {backgroundPictureLine, chooseBackgroundButton, clearBackgroundButton, backgroundModeSelect}),
    });
    auto audioContent = kit::NewVBox({
        kit::NewHBox({label("麦克风输入设备"), fixedSpacer(12), fixedWidthCell(240, captureDeviceSelect), fixedSpacer(8),
                      fixedWidthCell(120, captureButton), fixedSpacer(8), fixedWidthCell(120, asrToggleButton)}),
        kit::NewHBox({label("ASR状态"), fixedSpacer(8), orEmpty(asrLabel)}),
        column({levelLabel, levelMeter}),
    });
    auto audioCard = sectionCard("音频配置", audioContent);
    auto controlCard = sectionCard("控制中心", controlCentre);
    displayStyleCard = collapsibleSectionCard("显示样式", orEmpty(displayStyleContent), false, scroll);
    auto stack = kit::NewVBox({audioCard, fixedSpacer(10), controlCard, fixedSpacer(10), displayStyleCard->object()});
    auto area = std::make_shared<kit::Scroll>(stack);
    // The status line stays under the scrolled cards, in view whatever is unfolded above it; the
    // two together keep the console's least size.
    auto statusRow = kit::NewVBox({fixedSpacer(8), orEmpty(statusLabel), orEmpty(targetStatusLabel)});
    m_scrollMinWidth = kScrollMinWidth;
    m_scrollMinHeight = std::max(0.0f, kScrollMinHeight - statusRow->MinSize().height);
    area->SetMinSize({m_scrollMinWidth, m_scrollMinHeight});
    scroll->scroll = area;
    content = kit::NewBorder(std::move(accountBlock), statusRow, nullptr, nullptr, {area});
    return content;
}

void ConsoleLayout::fitHeight(float canvasHeight) {
    auto area = scroll ? scroll->scroll : nullptr;
    if (!area || !content) return;
    // Lowered all the way: the rows around the scroll area grow as their texts come (wrapped
    // labels, the account bar after the login), and the console must not grow past the screen.
    const bool tooLow = content->MinSize().height - area->MinSize().height + m_scrollMinHeight > canvasHeight;
    area->SetMinSize({m_scrollMinWidth, tooLow ? std::min(kScrollLeastHeight, m_scrollMinHeight) : m_scrollMinHeight});
}

}  // namespace orvanta::console
