#pragma once
// The recognition engines the console builds at start-up, the engine id that selects one of them,
// the region they and the translator share, and the three recognition selects' first state.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asr/dashscope_config.hpp"
#include "asr/engine_registry.hpp"
#include "asr/qwen_config.hpp"
#include "asr/runner_services.hpp"
#include "asr/session_runners.hpp"
#include "asr/sidecar_engine.hpp"
#include "console/controls/translator_holder.hpp"
#include "core/error.hpp"
#include "core/prefs.hpp"

namespace orvanta::asr {
class QwenRealtimeEngine;
class DashScopeInferenceEngine;
}  // namespace orvanta::asr

namespace orvanta::console {

inline constexpr std::string_view kPunctuationVADLabel = "断句：VAD（出句快，连续讲话推荐）";
inline constexpr std::string_view kPunctuationSemanticLabel = "断句：语义（标点更准，出句慢）";

// Select label <-> engine id, from the engine table; exact, anything else gives an empty text.
std::string asrEngineLabelToID(std::string_view label);
std::string asrEngineIDToLabel(std::string_view id);
// The engine's name in labels and status texts: "Qwen3 ASR", "FunASR", "QwenAudio3", "Azure ASR", "ASR".
std::string asrEngineLabelName(std::string_view id);
// The DashScope model of a DashScope engine id; empty for the others.
std::string dashScopeModelFor(std::string_view id);
bool isDashScopeEngineID(std::string_view id);

// What the console needs of the Qwen realtime engine beyond its sessions.
class ConsoleQwenEngine : public asr::QwenSessionEngine {
public:
    virtual void UpdateRegion(std::string_view region) = 0;
    // The key the next session dials with (the settings file's, the environment's or the one the
    // account server delivered).
    virtual std::string apiKey() const = 0;
    // The engine behind the console's view (null for stand-ins), for the settings windows.
    virtual asr::QwenRealtimeEngine* realEngine() { return nullptr; }
};

// What the console needs of the DashScope inference engine beyond its sessions.
class ConsoleInferenceEngine : public asr::InferenceSessionEngine {
public:
    virtual void SetModel(std::string_view model) = 0;
    virtual std::string Model() const = 0;
    virtual void UpdateHotwords(const std::vector<std::string>& hotwords) = 0;
    virtual void SetSemanticPunctuation(bool on) = 0;
    virtual bool SemanticPunctuationEnabled() const = 0;
    // The key the next session dials with (the one the account server delivered).
    virtual std::string apiKey() const = 0;
    virtual asr::DashScopeInferenceEngine* realEngine() { return nullptr; }
};

std::unique_ptr<ConsoleQwenEngine> makeQwenEngine(asr::QwenRealtimeConfig cfg);
std::unique_ptr<ConsoleInferenceEngine> makeInferenceEngine(asr::DashScopeInferenceConfig cfg);

// The recognition state of the start-up step; one instance for the run. The engines are built once
// and never replaced; the engine id and the region are read from any thread.
class AsrEngines {
public:
    ConsoleQwenEngine* qwenEngine() const { return m_qwen.get(); }
    ConsoleInferenceEngine* dashScopeEngine() const { return m_dashScope.get(); }
    asr::AzureSidecarEngine* sidecarEngine() const { return m_sidecar.get(); }
    // The built engine of a kind; null when the start-up built none.
    asr::RecognitionEngine* engineFor(asr::EngineKind kind) const;

    // asrEngineID, written on the UI side only.
    std::string engineID() const;
    void setEngineID(std::string_view id);
    bool asrEngineAvailable(std::string_view id) const;
    // The choice of an id whose engine exists; null otherwise.
    const asr::EngineChoice* availableChoice(std::string_view id) const;

    std::string currentDashScopeRegion() const;
    void setCurrentDashScopeRegion(std::string_view region);

    std::string asrEngineDisplayName() const;

    // The settings records; UI side. qwenLoadError is set when asr_qwen.json did not parse.
    asr::QwenRealtimeConfig qwenASRSettings;
    std::optional<core::Error> qwenLoadError;
    // The silence the operator saved in the Qwen settings window (0: none since the last
    // display-mode switch): the runner starts with it rather than the display profile's. It is
    // kept across starts: the value lives in asr_qwen.json, the fact that the operator saved it
    // in the preferences.
    std::atomic<int> operatorQwenSilenceMs{0};
    void noteOperatorQwenSilence(int ms);
    void forgetOperatorQwenSilence();
    asr::DashScopeInferenceFileConfig dashScopeASRSettings;

    // ContextEnabled and ContextMaxSentences of dashScopeASRSettings (any thread).
    asr::RecognitionContextSettings recognitionContextSettings() const;
    void setDashScopeASRSettings(asr::DashScopeInferenceFileConfig cfg);

private:
    friend struct AsrEnginesBuilder;
    mutable std::mutex m_mu;
    std::string m_engineID;
    std::string m_region;
    std::string m_displayName = "未配置";
    asr::RecognitionContextSettings m_contextSettings;
    std::unique_ptr<ConsoleQwenEngine> m_qwen;
    std::unique_ptr<ConsoleInferenceEngine> m_dashScope;
    std::unique_ptr<asr::AzureSidecarEngine> m_sidecar;  // no start-up step creates one
    core::PreferenceStore* m_prefs = nullptr;
};

struct AsrEnginesStartupDeps {
    core::PreferenceStore& prefs;
    TranslatorHolder& translator;
    TextSink& asrLabel;
    SelectSink& serverRegionSelect;
    SelectSink& asrEngineSelect;
    SelectSink& punctuationModeSelect;
    // Part of the engine selects' logic, supplied by their owner; empty ones are skipped.
    std::function<void()> refreshASRStatusLine;
    std::function<void()> syncPunctuationSelect;
    std::function<void(const std::string&)> onPunctuationModeSelected;
    // Empty paths: the files in the settings folder.
    std::string qwenConfigPath;
    std::string dashScopeConfigPath;
    std::string translatorConfigPath;
    // Engine makers; empty ones build the real engines.
    std::function<std::unique_ptr<ConsoleQwenEngine>(asr::QwenRealtimeConfig)> makeQwen;
    std::function<std::unique_ptr<ConsoleInferenceEngine>(asr::DashScopeInferenceConfig)> makeInference;
};

// The start-up step: loads both settings files, builds the enabled engines, settles the region
// for recognition and translation, and gives the three selects and asrLabel their first state.
void setUpRecognitionEngines(AsrEngines& engines, const AsrEnginesStartupDeps& deps);

}  // namespace orvanta::console
