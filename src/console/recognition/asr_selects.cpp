/*
 * Connects the engine and sentence-break selects to the recognition state and composes the
 * one-line summary. Picking an engine stops a running session, stores the new id and then redraws
 * whatever depends on it; picking a break mode sets the DashScope engine's flag and saves the
 * preference. Handlers and redraws read back from the shared AsrEngines, so the id must be stored
 * before the redraws run.
 */
#include "console/recognition/asr_selects.hpp"

#include <utility>

#include <fmt/format.h>

#include "dashscope/region.hpp"
#include "kit/widgets.hpp"
#include "core/preference_keys.hpp"

namespace orvanta::console {

// The sinks wrap the selects, so they must stay declared after them in the class. The punctuation
// callback keeps `this`, so the object must stay at its address while that select can fire.
AsrSelects::AsrSelects(AsrSelectsDeps deps)
    : m_d(std::move(deps)),
      m_engineSelect(std::make_shared<kit::Select>(std::vector<std::string>{})),
      m_punctSelect(std::make_shared<kit::Select>(
          std::vector<std::string>{std::string(kPunctuationVADLabel), std::string(kPunctuationSemanticLabel)},
          [this](const std::string& v) { onPunctuationModeSelected(v); })),
      m_statusLine(std::make_shared<kit::Label>()),
      m_engineSink(m_engineSelect),
      m_punctSink(m_punctSelect) {
    m_statusLine->SetWrapping(kit::Wrapping::Word);
}

void AsrSelects::attachEngineHandler() {
    m_engineSelect->SetOnChanged([this](const std::string& v) { onASREngineSelected(v); });
}

void AsrSelects::onASREngineSelected(const std::string& label) {
    const std::string id = asrEngineLabelToID(label);
    // An unknown label or an engine that was not built leaves the running session and the saved
    // choice untouched.
    if (id.empty() || !m_d.engines.asrEngineAvailable(id)) return;
    const bool wasRunning = m_d.asrRunning && m_d.asrRunning();
    // Must precede setEngineID: the session's stop looks up the engine to stop by the current id,
    // and would otherwise address the new one.
    if (wasRunning && !m_d.stopASR.empty()) m_d.stopASR();
    m_d.engines.setEngineID(id);
    // The model applies from the DashScope engine's next task request.
    if (std::string model = dashScopeModelFor(id); !model.empty()) {
        if (auto* ds = m_d.engines.dashScopeEngine()) ds->SetModel(model);
    }
    // Replaces the "已停止" text that the stop has just written.
    m_d.asrLabel.SetText(label + "：就绪");
    m_d.prefs.setString(core::prefkeys::kASREngine, id);
    if (m_d.applyRemoteASRConfig) m_d.applyRemoteASRConfig(m_d.engines.currentDashScopeRegion(), true);
    syncPunctuationSelect();
    refreshASRStatusLine();
    m_d.refreshASRButton();
    if (wasRunning) m_d.statusLabel.SetText("状态：已切换 ASR 引擎，请重新启动 ASR");
}

void AsrSelects::syncPunctuationSelect() {
    auto* ds = m_d.engines.dashScopeEngine();
    // Without a DashScope engine this falls back to the VAD label, and the select is disabled
    // below.
    const std::string wanted(ds && ds->SemanticPunctuationEnabled() ? kPunctuationSemanticLabel : kPunctuationVADLabel);
    if (m_punctSelect->Selected() != wanted) {
        m_punctSelect->SetSelectedSilently(wanted);
        m_punctSelect->Refresh();
    }
    if (ds && isDashScopeEngineID(m_d.engines.engineID()))
        m_punctSelect->Enable();
    else
        m_punctSelect->Disable();
}

void AsrSelects::onPunctuationModeSelected(const std::string& label) {
    auto* ds = m_d.engines.dashScopeEngine();
    if (!ds) return;
    // Any label other than the semantic one counts as VAD.
    const bool semantic = label == kPunctuationSemanticLabel;
    ds->SetSemanticPunctuation(semantic);
    m_d.prefs.setString(core::prefkeys::kPunctuationMode, semantic ? "semantic" : "vad");
    std::string text = "状态：已切换为「" + label + "」，若 ASR 正在运行请重启一次生效";
    if (semantic) text += "；注意：语义断句要等模型判断句子说完整，连续讲话时可能十几秒才出一句";
    m_d.statusLabel.SetText(std::move(text));
}

std::string AsrSelects::statusLineText() const {
    const std::string region = dashscope::Label(m_d.engines.currentDashScopeRegion());
    const asr::EngineChoice* choice = m_d.engines.availableChoice(m_d.engines.engineID());
    // Fallback when the id has no built engine or its summary form is neither of the two below.
    std::string asrPart = m_d.engines.asrEngineDisplayName();
    if (choice && choice->summary == asr::SummaryForm::WithRegion)
        asrPart = std::string(choice->selectLabel) + " (" + region + ")";
    else if (choice && choice->summary == asr::SummaryForm::Selected)
        asrPart = std::string(choice->selectLabel) + " (已选择)";
    std::string translatorPart = m_d.translatorName ? m_d.translatorName() : std::string();
    const std::string provider = m_d.translatorProvider ? m_d.translatorProvider() : std::string();
    // These two providers show the same region as recognition: name N and region R give "N (R)".
    if (provider == "dashscope" || provider == "qwen35_flash") translatorPart += " (" + region + ")";
    return fmt::format("ASR: {} | Translator: {}", asrPart, translatorPart);
}

void AsrSelects::refreshASRStatusLine() {
    m_statusLine->SetText(statusLineText());
    m_statusLine->Refresh();
}

}  // namespace orvanta::console
