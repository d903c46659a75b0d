#pragma once
// The record of asr_dashscope.json and the inference engine's runtime settings built from it.
#include <map>
#include <optional>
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
// Writes a copy with api_key, base_url, workspace_id and model blanked, atomically (0600 in 0700),
// unless the file on disk does not load: that file is never written over (the error says why).
core::Status SaveDashScopeInferenceConfig(std::string_view path, DashScopeInferenceFileConfig cfg);
// The region write-back of the start-up, the provider configuration and the region switch: sets
// "region" in the file as it stands (the operator's api_key, base_url and every other key kept);
// a missing file is written as a save would write it. Never writes over a file that does not load.
core::Status SaveDashScopeInferenceRegion(std::string_view path, const DashScopeInferenceFileConfig& cfg);
std::string encodeDashScopeInferenceConfig(const DashScopeInferenceFileConfig& cfg);

DashScopeInferenceConfig ApplyInferenceDefaults(DashScopeInferenceConfig cfg);

}  // namespace orvanta::asr
