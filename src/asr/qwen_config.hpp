#pragma once
// QwenRealtimeConfig: the record of asr_qwen.json, loaded in layers (embedded default, the user's
// file, keys from the environment) and saved without credentials, endpoints or model.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "dashscope/region.hpp"

namespace orvanta::asr {

inline constexpr std::string_view kQwenConfigFile = "asr_qwen.json";
inline constexpr std::string_view kDefaultQwenModel = "qwen3-asr-flash-realtime";
// The pause that ends a turn when the settings set none: short enough that sentences come out
// while the speaker goes on.
inline constexpr int kDefaultSilenceDurationMs = 300;

struct QwenRealtimeConfig {
    bool Enabled = false;
    std::string Region;
    std::string WorkspaceID;
    std::string APIKey;
    std::string Model;
    std::string BaseURL;
    std::string Format;
    int SampleRate = 0;
    std::string Language;
    // nullopt: absent (written as null); an empty list is written as [].
    std::optional<std::vector<std::string>> Hotwords;
    std::optional<double> VADThreshold;
    std::optional<int> SilenceDurationMS;
    bool ManualTurnDetection = false;

    dashscope::Region CurrentRegion() const;
    core::Status Validate() const;
};

// A blank path means asr_qwen.json in the settings folder. A file that cannot be read falls back
// to the embedded default; a file that does not parse is an error with an empty record.
core::Result<QwenRealtimeConfig> LoadQwenRealtimeConfig(std::string_view path = {});
// The keys each writer of the file changes.
inline constexpr std::string_view kQwenRegionKeys[] = {"region"};
inline constexpr std::string_view kQwenHotwordKeys[] = {"hotwords"};
inline constexpr std::string_view kQwenTurnKeys[] = {"vad_threshold", "silence_duration_ms"};

// Sets the given keys to the record's values in the file as it stands on disk (atomically, 0600
// in 0700): the operator's api_key, base_url, workspace_id, model and every other key stay as
// written, and a key the account server delivered never reaches the disk. A missing file is
// written whole with those four blank. Never writes over a file that does not load (the error
// says why).
core::Status SaveQwenRealtimeKeys(std::string_view path, const QwenRealtimeConfig& cfg,
                                  std::span<const std::string_view> keys);
// Every key of the record but those four.
core::Status SaveQwenRealtimeConfig(std::string_view path, const QwenRealtimeConfig& cfg);
// The region write-back of the start-up, the provider configuration and the region switch.
core::Status SaveQwenRealtimeRegion(std::string_view path, const QwenRealtimeConfig& cfg);
// The document a save writes.
std::string encodeQwenRealtimeConfig(const QwenRealtimeConfig& cfg);

QwenRealtimeConfig ApplyRegion(QwenRealtimeConfig cfg);

}  // namespace orvanta::asr
