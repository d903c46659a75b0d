#pragma once
// The engine select, the sentence-break select and the one-line recognition/translation summary.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/recognition/asr_engines.hpp"
#include "console/kit_widget_sinks.hpp"
#include "console/controls/translator_holder.hpp"
#include "core/prefs.hpp"
#include "core/slot.hpp"

namespace orvanta::kit {
class Button;
class Label;
class Select;
}  // namespace orvanta::kit

namespace orvanta::console {

struct AsrSelectsDeps {
    AsrEngines& engines;
    core::PreferenceStore& prefs;
    TextSink& asrLabel;
    TextSink& statusLabel;
    // asrRunning of the session control; empty reads as not running.
    std::function<bool()> asrRunning;
    core::Slot<void()>& stopASR;
    core::Slot<void()>& refreshASRButton;
    // The account code's applyRemoteASRConfig(region, true) through its slot; empty is skipped.
    std::function<void(const std::string& region, bool)> applyRemoteASRConfig;
    std::function<std::string()> translatorName;
    std::function<std::string()> translatorProvider;
};

class AsrSelects {
public:
    // Built before setUpRecognitionEngines: builds asrEngineSelect (no options, no handler yet),
    // punctuationModeSelect and asrStatusLine. Pass engineSelectSink(), punctuationSelectSink(),
    // and the three functions below (refreshASRStatusLine, syncPunctuationSelect,
    // onPunctuationModeSelected) in AsrEnginesStartupDeps; once the session control exists the
    // start-up calls attachEngineHandler().
    explicit AsrSelects(AsrSelectsDeps deps);

    std::shared_ptr<kit::Select> asrEngineSelect() const { return m_engineSelect; }
    std::shared_ptr<kit::Select> punctuationModeSelect() const { return m_punctSelect; }
    std::shared_ptr<kit::Label> asrStatusLine() const { return m_statusLine; }
    SelectSink& engineSelectSink() { return m_engineSink; }
    SelectSink& punctuationSelectSink() { return m_punctSink; }

    void attachEngineHandler();

    // UI side.
    void onASREngineSelected(const std::string& label);
    void syncPunctuationSelect();
    void onPunctuationModeSelected(const std::string& label);
    void refreshASRStatusLine();

    // The ASR and translator parts of the status line, "ASR: %s | Translator: %s".
    std::string statusLineText() const;

private:
    AsrSelectsDeps m_d;
    std::shared_ptr<kit::Select> m_engineSelect;
    std::shared_ptr<kit::Select> m_punctSelect;
    std::shared_ptr<kit::Label> m_statusLine;
    KitSelectSink m_engineSink;
    KitSelectSink m_punctSink;
};

}  // namespace orvanta::console
