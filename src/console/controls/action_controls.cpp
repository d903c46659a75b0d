/*
 * Carries out the console's action buttons: switching translation, clearing the input, opening the
 * two word list windows and resetting the translation windows. buildActionControls creates the
 * buttons, whose callbacks work through the hooks and slots in ActionControlsDeps. bindPipeline
 * fills the pipeline hooks and has to run before the dependencies are moved into
 * buildActionControls. Switching translation on waits for the billing check, while switching it
 * off takes effect at once.
 */
#include "console/controls/action_controls.hpp"

#include "core/log.hpp"
#include "display/windows/window_op_queue.hpp"
#include "kit/widgets.hpp"
#include "pipeline/pipeline_reset.hpp"
#include "pipeline/recognition_intake.hpp"
#include "pipeline/text_pipeline.hpp"
#include "core/preference_keys.hpp"

namespace orvanta::console {

// The lambdas hold the pipeline by reference, so it must outlive the dependencies and the controls
// that take them over. forgetLastAppliedASRText is not filled here.
void bindPipeline(ActionControlsDeps& deps, pipeline::TextPipeline& p) {
    deps.cancelTranslationPipelineDisabled = [&p] {
        // The overlay is left uncleared: toggleTranslation has written its switched-off notice for
        // the languages just before this call.
        p.reset().cancelTranslationPipeline(pipeline::ClearPreview::Yes, pipeline::ClearOverlay::No,
                                            pipeline::ResetStream::Yes, "translate_disabled");
    };
    deps.forceClearTranslation = [&p] { p.reset().forceClearTranslation(); };
    deps.resetSourceTexts = [&p] { p.intake().resetSourceTexts(); };
    deps.resetASRUIState = [&p] { p.intake().resetASRUIState(); };
}

void ActionControls::refreshTranslateButton() {
    if (!translateButton) return;
    bool on = m_deps.translateEnabled();
    translateButton->SetText(on ? "翻译：开启" : "翻译：关闭");
    translateButton->Refresh();
    translateButton->SetImportance(on ? kit::Importance::High : kit::Importance::Medium);
    translateButton->Refresh();
}

void ActionControls::toggleTranslation() {
    if (m_deps.translateEnabled()) {
        // Sampled before the switch changes, because the meter is told the earlier state and a
        // reading taken after setTranslateEnabled could already differ.
        bool billableBefore = m_deps.isBillableActive();
        m_deps.setTranslateEnabled(false);
        m_deps.prefs.setBool(core::prefkeys::kTranslateEnabled, false);
        refreshTranslateButton();
        if (m_deps.languageDisplayOrder && m_deps.showTranslationImmediate)
            for (const auto& lang : m_deps.languageDisplayOrder()) m_deps.showTranslationImmediate(lang, "(翻译已关闭)");
        if (m_deps.cancelTranslationPipelineDisabled) m_deps.cancelTranslationPipelineDisabled();
        m_deps.notifyMeterActivity(billableBefore);
        return;
    }
    // The switch, the preference and the button change inside the continuation, so they stay off
    // until the check passes. It captures a plain this, so the controls must still exist when it
    // runs.
    m_deps.billingPreflight([this] {
        m_deps.setTranslateEnabled(true);
        m_deps.prefs.setBool(core::prefkeys::kTranslateEnabled, true);
        refreshTranslateButton();
        // Scheduled after the switch is on, so that the translation run finds it enabled.
        m_deps.scheduleTranslationDebounced();
        m_deps.notifyMeterActivity(false);
    });
}

// Also reached through clearInputSlot, not just from the button. The shown texts, the translation
// and the source texts are cleared first in both cases; what follows depends on whether
// recognition runs.
void ActionControls::clearInput() {
    if (m_deps.manualEntry) m_deps.manualEntry->SetText("");
    if (m_deps.clearSpeakerStream) m_deps.clearSpeakerStream();
    if (m_deps.clearSingleWindowSource) m_deps.clearSingleWindowSource();
    if (m_deps.forceClearTranslation) m_deps.forceClearTranslation();
    if (m_deps.resetSourceTexts) m_deps.resetSourceTexts();
    if (m_deps.asrRunning()) {
        // A running recognition is restarted and the two resets of the other branch are not called
        // here. When idle there is no session to restart, so the last applied text and the
        // recognition display state are reset directly.
        m_deps.restartASR(true);
        m_deps.status.SetText("状态：已清空历史录入，等待新的语音输入");
    } else {
        if (m_deps.forgetLastAppliedASRText) m_deps.forgetLastAppliedASRText();
        if (m_deps.resetASRUIState) m_deps.resetASRUIState();
        m_deps.status.SetText("状态：已清空历史录入");
    }
    m_deps.status.Refresh();
}

void ActionControls::toggleSensitiveWordsWindow() {
    if (m_deps.toggleSensitiveWordsWindow) m_deps.toggleSensitiveWordsWindow();
}

void ActionControls::toggleReplacementRulesWindow() {
    if (m_deps.toggleReplacementRulesWindow) m_deps.toggleReplacementRulesWindow();
}

void ActionControls::resetOverlayWindows() {
    // The whole reset is handed to the window operation queue as one named operation. Geometry is
    // reset first, then the styles are applied, then the language windows are synchronised; the
    // success status comes last.
    m_deps.windowOps.Do("reset_overlay_windows", [this] {
        core::logf("[翻译框重置] 始重罿译");
        if (m_deps.resetWindowGeometry) m_deps.resetWindowGeometry();
        m_deps.applySubtitleStyles();
        if (m_deps.syncLanguageWindows) m_deps.syncLanguageWindows();
        setStatus(m_deps.status, "状态：翻译窗口已恢复默认大小和位置");
        core::logf("[翻译框重置] 完成");
    });
}

std::shared_ptr<ActionControls> buildActionControls(ActionControlsDeps deps) {
    auto c = std::make_shared<ActionControls>(std::move(deps));
    // The button callbacks and the clear slot hold this raw pointer, so the returned object must
    // be kept for as long as either can be called.
    ActionControls* self = c.get();
    auto icon = [self](kit::Button& b, const char* file, const char* theme) {
        if (self->m_deps.setIcon) self->m_deps.setIcon(b, file, theme);
    };
    // translateEnabled is called without a test here and in the handlers, so it must be set; an
    // empty std::function would throw.
    bool on = self->m_deps.translateEnabled();
    self->translateButton = std::make_shared<kit::Button>(on ? "翻译：开启" : "翻译：关闭",
                                                          [self] { self->toggleTranslation(); });
    self->translateButton->SetImportance(on ? kit::Importance::High : kit::Importance::Medium);
    icon(*self->translateButton, "emoji_globe_original_style.svg", "mail-send");

    std::function<void()> clear = [self] { self->clearInput(); };
    // The slot and the button get copies of the same function, so code calling the slot clears
    // exactly what a click does. The slot works from here on, before the button itself exists.
    self->m_deps.clearInputSlot.set(clear);
    self->clearButton = std::make_shared<kit::Button>("清空输入", clear);
    icon(*self->clearButton, "emoji_input_clear_alt.svg", "delete");

    self->sensitiveWordsButton =
        std::make_shared<kit::Button>("敏感词配置", [self] { self->toggleSensitiveWordsWindow(); });
    icon(*self->sensitiveWordsButton, "emoji_alert_red.svg", "warning");
    self->replacementRulesButton =
        std::make_shared<kit::Button>("替换词配置", [self] { self->toggleReplacementRulesWindow(); });
    icon(*self->replacementRulesButton, "gear.svg", "settings");
    self->resetButton = std::make_shared<kit::Button>("重置翻译框", [self] { self->resetOverlayWindows(); });
    icon(*self->resetButton, "emoji_reset_loop_alt.svg", "view-refresh");
    return c;
}

}  // namespace orvanta::console
