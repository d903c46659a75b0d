#pragma once
// The console window's tree: the widgets each room places, in their sections.
#include <memory>

#include "console/controls/section_cards.hpp"
#include "kit/widgets.hpp"

namespace orvanta::console {

// The console's layout: the widgets each section places, then the tree built once (Startup::layOutConsoleWindow).
// An element that is null (no such control in this run) leaves its place in the row empty.
struct ConsoleLayout {
    std::shared_ptr<kit::Label> statusLabel;
    std::shared_ptr<kit::Label> asrLabel;
    // Kept up to date but not placed in the tree.
    std::shared_ptr<kit::Label> diagnosticsLabel;
    // How each target language fared in the last translation, under the status line.
    std::shared_ptr<kit::Label> targetStatusLabel;
    std::shared_ptr<kit::Entry> manualEntry;
    // Audio rows.
    kit::ObjectPtr captureDeviceSelect, captureButton, asrToggleButton, levelLabel, levelMeter;
    // Control-centre rows, by column.
    kit::ObjectPtr speakerLanguageSelect, switchRecognitionLanguageButton, targetLanguagesButton;
    kit::ObjectPtr providerSelect, asrEngineSelect, punctuationModeSelect, serverRegionSelect;
    kit::ObjectPtr selectedLanguagesLine;
    kit::ObjectPtr translationToggle, projectionToggle, backgroundWindowToggle;
    kit::ObjectPtr topMostToggle, transparencyToggle, singleWindowToggle, singleWindowSettingsButton;
    kit::ObjectPtr sensitiveWordsButton, replacementRulesButton, hotWordsButton, asrSettingsButton;
    kit::ObjectPtr clearInputButton, resetTranslationButton;
    kit::ObjectPtr backgroundPictureLine, chooseBackgroundButton, clearBackgroundButton, backgroundModeSelect;
    // The fifteen display-style rows.
    kit::ObjectPtr displayStyleContent;

    std::shared_ptr<ScrollHolder> scroll = std::make_shared<ScrollHolder>();
    std::shared_ptr<CollapsibleSectionCard> displayStyleCard;
    kit::ObjectPtr content;

    // Builds the tree; the account block goes on top.
    kit::ObjectPtr build(kit::ObjectPtr accountBlock);
    // Where the content's least height with the scroll area's least height from build would not
    // fit the canvas height given, the scroll area's least height becomes kScrollLeastHeight (else
    // it is build's): on a screen lower than the console's least size every part stays in reach by
    // scrolling.
    void fitHeight(float canvasHeight);
    static constexpr float kScrollLeastHeight = 160;

private:
    float m_scrollMinWidth = 0, m_scrollMinHeight = 0;  // as build set them
};

}  // namespace orvanta::console
