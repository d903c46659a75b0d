#pragma once
// The translation settings record of translator.json and the operations on it. Every operation
// takes the record by value and returns a new one; none keeps state.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace orvanta::translate {

class Translator;

struct BaiduConfig {
    bool Disabled = false;
    std::string AppID;
    std::string APIKey;
    std::string Secret;
    std::string Endpoint;
    std::int64_t Timeout = 0;   // "timeout_ms"
    std::int64_t MinGapMS = 0;  // "min_interval_ms"
    bool operator==(const BaiduConfig&) const = default;
};

struct DeepLConfig {
    bool Disabled = false;
    std::string APIKey;
    std::string Endpoint;
    std::int64_t Timeout = 0;
    bool operator==(const DeepLConfig&) const = default;
};

struct YoudaoConfig {
    bool Disabled = false;
    std::string APIKey;  // held in the record, used by no client
    std::string AppID;
    std::string Secret;
    std::string BundleID;  // held in the record, used by no client
    std::string Endpoint;
    std::int64_t Timeout = 0;
    bool operator==(const YoudaoConfig&) const = default;
};

// Any OpenAI-compatible chat-completions service; also the two DashScope Qwen sections.
struct ChatCompletionsConfig {
    bool Disabled = false;
    std::string Region;  // "singapore" or "beijing" for DashScope; left out of the file when empty
    std::string APIKey;
    std::string Endpoint;
    std::string Model;
    std::int64_t Timeout = 0;
    bool operator==(const ChatCompletionsConfig&) const = default;
};

struct RuntimeConfig {
    std::string Provider;
    BaiduConfig Baidu;
    DeepLConfig DeepL;
    YoudaoConfig Youdao;
    ChatCompletionsConfig ChatCompletions;
    ChatCompletionsConfig DashScope;
    ChatCompletionsConfig Qwen35Flash;

    // The connection values (keys, ids, endpoints, models) that the operator's own translator.json
    // held when it was loaded, keyed "section.json_key" (e.g. "deepl.api_key"). SaveConfig writes
    // these back and blanks everything else, so values applied in memory (the account server's
    // provider rows) never reach the disk while what the operator typed is kept. Code that applies
    // server rows only assigns the section fields and leaves this alone.
    std::map<std::string, std::string> OperatorValues;

    bool operator==(const RuntimeConfig&) const = default;
};

// Provider ids.
inline constexpr std::string_view kProviderDashScope = "dashscope";
inline constexpr std::string_view kProviderQwen35Flash = "qwen35_flash";
inline constexpr std::string_view kProviderChatCompletions = "chat_completions";
inline constexpr std::string_view kProviderBaidu = "baidu";
inline constexpr std::string_view kProviderDeepL = "deepl";
inline constexpr std::string_view kProviderYoudao = "youdao";

// name (trimmed) inside the settings folder ".orvanta".
std::filesystem::path localConfigPath(std::string_view name);

// Reads translator.json (empty path: the default one); an unreadable file falls back to the
// embedded default of the same base name. A JSON error gives an all-empty record and the error.
core::Result<RuntimeConfig> LoadConfig(std::string_view path = {});
// Parses translator.json bytes into a normalised record; fromOperatorFile marks the connection
// values as the operator's own (kept by SaveConfig).
core::Result<RuntimeConfig> ParseConfig(std::string_view json, bool fromOperatorFile);
// Writes a normalised copy with every connection value blanked except the operator's own ones.
core::Status SaveConfig(std::string_view path, const RuntimeConfig& config);
// The JSON text SaveConfig writes.
std::string EncodeConfigForSave(const RuntimeConfig& config);

RuntimeConfig NormalizeRuntimeConfig(RuntimeConfig config);
ChatCompletionsConfig ApplyDashScopeRegion(ChatCompletionsConfig config);
// "singapore" or "beijing" of the dashscope section, read without normalisation.
std::string DashScopeRegion(const RuntimeConfig& config);

bool IsProviderConfigured(std::string_view id, const RuntimeConfig& config);
std::vector<std::string> AvailableProviders(const RuntimeConfig& config);

// Builds the translator of a provider id; environment keys fill in what the record lacks.
core::Result<std::shared_ptr<Translator>> NewByProvider(std::string_view id, const RuntimeConfig& config);

}  // namespace orvanta::translate
