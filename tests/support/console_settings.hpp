#pragma once
// What points a console at the stand-ins of the recogniser and the translator. On the operator's
// path the keys and endpoints come with the login, as the account's provider configuration
// (AccountServer::setProviders); the settings files ~/.orvanta/asr_qwen.json and
// ~/.orvanta/translator.json are for the tests of what those files keep.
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

// ---- the account's provider rows ----

// The Qwen realtime recogniser at url (ws://...) with its key; the model and the rest stay the
// shipped ones.
inline nlohmann::json qwenRealtimeProviderRow(const std::string& url, const std::string& key) {
    return {{"kind", "asr"}, {"provider", "qwen_asr"}, {"endpoint", url}, {"api_key", key}};
}

// The inference recogniser (Fun-ASR) at url with its key.
inline nlohmann::json funASRProviderRow(const std::string& url, const std::string& key) {
    return {{"kind", "asr"}, {"provider", "dashscope_asr_fun"}, {"endpoint", url}, {"api_key", key}};
}

// The chat-completions translator at endpoint; the console translates with it once the operator
// chose it ("ui.translator_provider" "chat_completions").
inline nlohmann::json chatTranslatorProviderRow(const std::string& endpoint, const std::string& key,
                                                const std::string& model) {
    return {{"kind", "translate"}, {"provider", "chat_completions"}, {"endpoint", endpoint},
            {"api_key", key},      {"model", model},                 {"timeout_ms", 15000}};
}

}  // namespace orvanta::testing
