#pragma once
// The recognition settings windows: one for the Qwen realtime engine (turn-detection threshold
// and silence), one for the DashScope inference engines (sentence silence, multi-threshold mode,
// speech/noise threshold, recognition context). A save validates every field, writes the
// engine's settings file, applies the values to the live engine and reports the first failure.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "asr/dashscope_config.hpp"
#include "asr/qwen_config.hpp"
#include "console/control_deps.hpp"
#include "console/recognition/asr_engines.hpp"
#include "console/controls/translator_holder.hpp"
#include "core/error.hpp"
#include "core/slot.hpp"
#include "core/ui_tasks.hpp"

namespace orvanta::display {
class ToggleWindowManager;
}

namespace orvanta::kit {
class Button;
class CanvasObject;
class Check;
class Entry;
class Window;
}  // namespace orvanta::kit

namespace orvanta::console {


// A settings field's number, from an already trimmed text: the whole text must be the number (a
// leading '+' or '-' allowed); anything else, or a value out of range, gives nothing.
std::optional<double> parseDecimal(std::string_view text);
std::optional<long long> parseDecimalInt(std::string_view text);
// The shortest decimal text that reads back as the same number (0.3 -> "0.3").
std::string shortestDecimal(double v);

// The live engine's setters the Qwen window applies; an absent function means no engine.
struct QwenLiveSettings {
    std::function<core::Status(double, std::string_view)> setVADThreshold;
    std::function<core::Status(int, std::string_view)> setSilenceDurationMS;
    explicit operator bool() const { return setVADThreshold || setSilenceDurationMS; }
};
QwenLiveSettings qwenLiveSettingsOf(ConsoleQwenEngine* engine);

struct DashScopeLiveSettings {
    std::function<void(int)> setMaxSentenceSilenceMS;
    std::function<void(bool)> setMultiThresholdMode;
    std::function<void(std::optional<double>)> setSpeechNoiseThreshold;
    explicit operator bool() const {
        return setMaxSentenceSilenceMS || setMultiThresholdMode || setSpeechNoiseThreshold;
    }
};
DashScopeLiveSettings dashScopeLiveSettingsOf(ConsoleInferenceEngine* engine);

// The Qwen window's content and its save; the record is the start-up's qwenASRSettings.
class QwenAsrConfigForm {
public:
    struct Deps {
        asr::QwenRealtimeConfig& record;
        QwenLiveSettings live;
        std::function<std::string()> speakerLanguage;
        std::function<void()> onSaved;
        StatusFn onStatus;
        std::string path;  // empty: asr_qwen.json in the settings folder
    };
    explicit QwenAsrConfigForm(Deps deps);

    std::shared_ptr<kit::CanvasObject> content() const { return m_content; }
    const std::shared_ptr<kit::Entry>& thresholdEntry() const { return m_threshold; }
    const std::shared_ptr<kit::Entry>& silenceEntry() const { return m_silence; }
    const std::shared_ptr<kit::Button>& saveButton() const { return m_save; }
    // "保存配置".
    void save();

private:
    void status(std::string text) const;

    Deps m_d;
    std::shared_ptr<kit::Entry> m_threshold, m_silence;
    std::shared_ptr<kit::Button> m_save;
    std::shared_ptr<kit::CanvasObject> m_content;
};

class DashScopeAsrConfigForm {
public:
    struct Deps {
        asr::DashScopeInferenceFileConfig& record;
        DashScopeLiveSettings live;
        std::function<void()> onSaved;
        StatusFn onStatus;
        std::string path;  // empty: asr_dashscope.json in the settings folder
        // Runs after the record was changed (AsrEngines::setDashScopeASRSettings, so the runner
        // sees the context values); may be empty.
        std::function<void(const asr::DashScopeInferenceFileConfig&)> recordStored;
    };
    explicit DashScopeAsrConfigForm(Deps deps);

    std::shared_ptr<kit::CanvasObject> content() const { return m_content; }
    const std::shared_ptr<kit::Entry>& silenceEntry() const { return m_silence; }
    const std::shared_ptr<kit::Entry>& speechNoiseEntry() const { return m_noise; }
    const std::shared_ptr<kit::Entry>& contextSentencesEntry() const { return m_sentences; }
    const std::shared_ptr<kit::Button>& saveButton() const { return m_save; }
    void save();

private:
    void status(std::string text) const;

    Deps m_d;
    std::shared_ptr<kit::Entry> m_silence, m_noise, m_sentences;
    std::shared_ptr<kit::Check> m_multi, m_context;
    std::shared_ptr<kit::Button> m_save;
    std::shared_ptr<kit::CanvasObject> m_content;
};

// Window builders (the form lives as long as its window).
std::shared_ptr<kit::Window> createQwen3ASRConfigWindow(const NewWindowFn& newWindow, QwenAsrConfigForm::Deps deps);
std::shared_ptr<kit::Window> createDashScopeASRConfigWindow(const NewWindowFn& newWindow,
                                                            DashScopeAsrConfigForm::Deps deps);
// The DashScope window for "qwen_audio3" and "fun_asr", else the Qwen window.
std::shared_ptr<kit::Window> createASRRecognitionConfigWindow(const NewWindowFn& newWindow, std::string_view engineID,
                                                              AsrEngines& engines,
                                                              std::function<std::string()> speakerLanguage,
                                                              std::function<void()> onSaved, StatusFn onStatus);

struct AsrSettingsWindowDeps {
    NewWindowFn newWindow;
    // asrSettingsWindowManager, whose parent is the console window.
    display::ToggleWindowManager& manager;
    AsrEngines& engines;
    TextSink& statusLabel;
    core::TaskSink& ui;
    std::function<bool()> asrRunning;
    core::Slot<void()>& restartASR;
    std::function<std::string()> currentSourceLang;
};

// The start-up builds this with the console window's manager and the recognition state once the
// session control exists, and gives the button "ASR识别配置" toggleASRRecognitionConfigWindow as its
// handler.
class AsrSettingsWindows {
public:
    explicit AsrSettingsWindows(AsrSettingsWindowDeps deps) : m_d(std::move(deps)) {}
    void toggleASRRecognitionConfigWindow();

private:
    AsrSettingsWindowDeps m_d;
};

}  // namespace orvanta::console
