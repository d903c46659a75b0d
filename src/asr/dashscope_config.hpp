#pragma once
// The record of asr_dashscope.json and the inference engine's runtime settings built from it.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace orvanta::asr {

inline constexpr std::string_view kDashScopeConfigFile = "asr_dashscope.json";
inline constexpr std::string_view kDefaultInferenceModel = "qwen-audio-3.0-asr-flash-streaming";
inline constexpr std::string_view kFunASRModel = "fun-asr-realtime";
// The sentence silence the inference service is sent: the settings' value kept within the range
// the service takes, 300 ms when the settings set none.
inline constexpr int kDefaultSentenceSilenceMs = 300;
inline constexpr int kMinSentenceSilenceMs = 200;
inline constexpr int kMaxSentenceSilenceMs = 6000;

struct DashScopeInferenceConfig;

struct DashScopeInferenceFileConfig {
    bool Enabled = false;
    std::string Region;
    std::string WorkspaceID;
    std::string APIKey;
    std::string Model;
    std::string BaseURL;
    std::string Format;
    int SampleRate = 0;
    bool SemanticPunctuation = false;
    int MaxSentenceSilenceMS = 0;
    bool MultiThresholdMode = false;
    bool Heartbeat = false;
    std::optional<double> SpeechNoiseThreshold;
    bool ContextEnabled = false;
    int ContextMaxSentences = 0;

    DashScopeInferenceConfig Runtime() const;
};

struct DashScopeInferenceConfig {
    bool Enabled = false;
    std::string Region;
    std::string WorkspaceID;
    std::string APIKey;
    std::string Model;
    std::string BaseURL;
    std::string Format;
    int SampleRate = 0;
    bool SemanticPunctuation = false;
    int MaxSentenceSilenceMS = 0;
    bool MultiThresholdMode = false;
    bool Heartbeat = false;
    std::optional<double> SpeechNoiseThreshold;
    // Filled by the engine at run time, never from the file.
    std::map<std::string, int> Vocabulary;
    std::vector<std::string> HotwordContextTexts;
    std::vector<std::string> ContextTexts;
};

core::Result<DashScopeInferenceFileConfig> LoadDashScopeInferenceConfig(std::string_view path = {});
// The keys each writer of the file changes.
inline constexpr std::string_view kDashScopeRegionKeys[] = {"region"};
// What the recognition settings window edits.
inline constexpr std::string_view kDashScopeTuningKeys[] = {"max_sentence_silence", "multi_threshold_mode_enabled",
                                                            "speech_noise_threshold", "context_enabled",
                                                            "context_max_sentences"};

// Sets the given keys to the record's values in the file as it stands on disk (atomically, 0600
// in 0700): the operator's api_key, base_url, workspace_id, model and every other key stay as
// written, and a key the account server delivered never reaches the disk. A missing file is
// written whole with those four blank. Never writes over a file that does not load (the error
// says why).
core::Status SaveDashScopeInferenceKeys(std::string_view path, const DashScopeInferenceFileConfig& cfg,
                                        std::span<const std::string_view> keys);
// Every key of the record but those four.
core::Status SaveDashScopeInferenceConfig(std::string_view path, const DashScopeInferenceFileConfig& cfg);
// The region write-back of the start-up, the provider configuration and the region switch.
core::Status SaveDashScopeInferenceRegion(std::string_view path, const DashScopeInferenceFileConfig& cfg);
std::string encodeDashScopeInferenceConfig(const DashScopeInferenceFileConfig& cfg);

DashScopeInferenceConfig ApplyInferenceDefaults(DashScopeInferenceConfig cfg);

}  // namespace orvanta::asr
