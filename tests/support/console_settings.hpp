#pragma once
// The operator's settings files that point a console at the stand-ins of the recogniser and the
// translator: ~/.orvanta/asr_qwen.json and ~/.orvanta/translator.json.
#include <nlohmann/json.hpp>

#include <string>

namespace orvanta::testing {

// The Qwen realtime recogniser at url (ws://...), 16 kHz PCM, Chinese, its own voice detection.
inline nlohmann::json qwenStandInSettings(const std::string& url, const std::string& key) {
    return {{"enabled", true},
            {"api_key", key},
            {"base_url", url},
            {"model", "qwen3-asr-flash-realtime"},
            {"format", "pcm"},
            {"sample_rate", 16000},
            {"language", "zh"},
            {"hotwords", nlohmann::json::array()},
            {"vad_threshold", 0.3},
            {"silence_duration_ms", 350},
            {"manual_turn_detection", false}};
}

// The chat-completions translator at endpoint, the only one configured.
inline nlohmann::json chatTranslatorSettings(const std::string& endpoint, const std::string& key,
                                             const std::string& model) {
    return {{"provider", "chat_completions"},
            {"chat_completions", {{"api_key", key}, {"endpoint", endpoint}, {"model", model}, {"timeout_ms", 15000}}},
            {"deepl", {{"disabled", true}}}};
}

}  // namespace orvanta::testing
