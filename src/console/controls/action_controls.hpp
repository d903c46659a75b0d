#pragma once
// The action buttons of the "控制中心" card: translation on/off, "清空输入", the two filter
// windows and "重置翻译框".
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/control_deps.hpp"
#include "core/prefs.hpp"
#include "core/slot.hpp"

namespace orvanta::kit {
class Button;
class Entry;
class Label;
}
namespace orvanta::display {
class WindowOpQueue;
}
namespace orvanta::pipeline {
class TextPipeline;
}

namespace orvanta::console {

struct ActionControlsDeps {
    core::PreferenceStore& prefs;
    // The translation switch (TranslatorHolder's) and whether recognition runs (AsrSession's).
    std::function<bool()> translateEnabled;
    std::function<void(bool)> setTranslateEnabled;
    std::function<bool()> asrRunning;
    kit::Label& status;
    display::WindowOpQueue& windowOps;
    IconSetter setIcon;  // may be empty

    // Late-bound slots of the start-up routine.
    core::Slot<bool()>& isBillableActive;
    core::Slot<void(bool)>& notifyMeterActivity;
    // Runs the continuation on the UI thread once the account check passes.
    core::Slot<void(std::function<void()>)>& billingPreflight;
    core::Slot<void()>& scheduleTranslationDebounced;
    core::Slot<void(bool)>& restartASR;
    core::Slot<void()>& applySubtitleStyles;
    core::Slot<void()>& clearInputSlot;  // filled with clearInput when the button is made

    // Subsystem 4.
    std::function<std::vector<std::string>()> languageDisplayOrder;
    std::function<void(const std::string& language, const std::string& text)> showTranslationImmediate;
    std::function<void()> clearSpeakerStream;  // SetStreaming("", "") when the widget exists
    std::function<void()> clearSingleWindowSource;
    std::function<void()> toggleSensitiveWordsWindow;
    std::function<void()> toggleReplacementRulesWindow;
    // The window-operation body of "重置翻译框" before the restyle: forgets and resets geometry.
    std::function<void()> resetWindowGeometry;
    std::function<void()> syncLanguageWindows;

    // Subsystem 3 (bindPipeline fills them from the text pipeline).
    std::function<void()> cancelTranslationPipelineDisabled;  // preview on, overlay off, stream on
    std::function<void()> forceClearTranslation;
    std::function<void()> resetSourceTexts;
    std::function<void()> forgetLastAppliedASRText;
    std::function<void()> resetASRUIState;

    kit::Entry* manualEntry = nullptr;  // built but not placed in the console
};

// Fills the text pipeline's operations from the pipeline; the split offset and the last applied
// recognition text are the pipeline's own business and are left to the caller.
void bindPipeline(ActionControlsDeps& deps, pipeline::TextPipeline& pipeline);

class ActionControls {
public:
    std::shared_ptr<kit::Button> translateButton, clearButton, sensitiveWordsButton, replacementRulesButton,
        resetButton;

    void refreshTranslateButton();
    void toggleTranslation();
    void clearInput();
    void toggleSensitiveWordsWindow();
    void toggleReplacementRulesWindow();
    void resetOverlayWindows();

    explicit ActionControls(ActionControlsDeps deps) : m_deps(std::move(deps)) {}

private:
    friend std::shared_ptr<ActionControls> buildActionControls(ActionControlsDeps deps);
    ActionControlsDeps m_deps;
};

// The start-up (Startup::createActionControls) calls this before the console layout, with the
// slots filled before it (billable check, meter, preflight, debounce, restart, styles) and the clear-input slot, which it
// fills with clearInput so that the speaker switch runs the same clearing.
std::shared_ptr<ActionControls> buildActionControls(ActionControlsDeps deps);

}  // namespace orvanta::console
