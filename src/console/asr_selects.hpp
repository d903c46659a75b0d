#pragma once
// The engine select, the sentence-break select and the one-line recognition/translation summary,
// plus the adapters that let console logic write into the toolkit's widgets through its sinks.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/asr_engines.hpp"
#include "console/translator_holder.hpp"
#include "core/prefs.hpp"
#include "core/slot.hpp"

namespace orvanta::kit {
class Button;
class Label;
class Select;
}  // namespace orvanta::kit

namespace orvanta::console {


class KitLabelSink final : public TextSink {
public:
    explicit KitLabelSink(std::shared_ptr<kit::Label> label) : m_label(std::move(label)) {}
    void SetText(std::string text) override;
    const std::shared_ptr<kit::Label>& label() const { return m_label; }

private:
    std::shared_ptr<kit::Label> m_label;
};

class KitButtonSink final : public ButtonSink {
public:
    explicit KitButtonSink(std::shared_ptr<kit::Button> button) : m_button(std::move(button)) {}
    void SetText(std::string text) override;
    void SetImportance(ButtonImportance importance) override;
    void Refresh() override;

private:
    std::shared_ptr<kit::Button> m_button;
};

class KitSelectSink final : public SelectSink {
public:
    explicit KitSelectSink(std::shared_ptr<kit::Select> select) : m_select(std::move(select)) {}
    void SetOptions(std::vector<std::string> options) override;
    std::vector<std::string> Options() const override;
    void SetSelected(const std::string& v) override;
    void SetSelectedSilently(const std::string& v) override;
    void ClearSelected() override;
    std::string Selected() const override;
    void SetEnabled(bool enabled) override;
    void SetPlaceholder(std::string text) override;
    void SetOnChanged(std::function<void(const std::string&)> fn) override;
    void Refresh() override;

private:
    std::shared_ptr<kit::Select> m_select;
};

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
