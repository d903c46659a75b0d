#pragma once
// Applying the account server's provider configurations to the console's translation and
// recognition settings (in memory only), and the DashScope region switch built on the same rows.
// The console implements ProviderConsole; everything here runs on the UI side.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "billing/protocol.hpp"
#include "billing/provider_cache.hpp"
#include "core/error.hpp"
#include "dashscope/latency.hpp"

namespace orvanta::asr {
struct QwenRealtimeConfig;
struct DashScopeInferenceFileConfig;
}  // namespace orvanta::asr

namespace orvanta::translate {
struct RuntimeConfig;
}

namespace orvanta::providers {

// A running recognition engine's credential setter (blank values keep the engine's own).
class CredentialTarget {
public:
    virtual ~CredentialTarget() = default;
    virtual core::Status UpdateCredentials(std::string_view baseURL, std::string_view apiKey, std::string_view model,
                                           std::string_view region, std::string_view workspace) = 0;
};

// What the console lends to the provider configuration and the region switch.
class ProviderConsole {
public:
    virtual ~ProviderConsole() = default;

    virtual std::string currentDashScopeRegion() const = 0;
    // Sets the current region and its preference "ui.dashscope_region".
    virtual void setCurrentDashScopeRegion(const std::string& region) = 0;

    virtual translate::RuntimeConfig& translationSettings() = 0;
    virtual std::string translationProviderID() const = 0;
    virtual core::Status rebuildTranslator(std::string_view providerID) = 0;
    virtual void refreshProviderOptions() = 0;

    virtual std::string asrEngineID() const = 0;
    virtual bool asrRunning() const = 0;
    virtual void stopASR() = 0;
    // Null when asr_qwen.json failed to load at start-up.
    virtual asr::QwenRealtimeConfig* qwenSettings() = 0;
    virtual asr::DashScopeInferenceFileConfig* dashScopeSettings() = 0;
    // Null when the engine does not exist.
    virtual CredentialTarget* qwenEngine() = 0;
    virtual CredentialTarget* inferenceEngine() = 0;

    virtual void setStatus(const std::string& text) = 0;
    virtual void refreshASRStatusLine() = 0;
    virtual void probeDashScopeRegions(bool autoSwitch) = 0;
    // The server-region select's option texts; nullopt while it does not exist.
    virtual std::optional<std::vector<std::string>> regionSelectOptions() const = 0;
    // Replaces the options and selects one without running the change handler.
    virtual void setRegionSelectOptions(const std::vector<std::string>& labels, int selected) = 0;
};

// Engine id -> provider id of its rows: "qwen" -> "qwen_asr", "qwen_audio3" -> "dashscope_asr",
// "fun_asr" -> "dashscope_asr_fun"; empty for other engines.
std::string asrProviderForEngine(std::string_view engineID);

inline constexpr long long kAutoSwitchMinGainMs = 80;

class ProviderConfigApplier {
public:
    ProviderConfigApplier(ProviderConsole& console, billing::RemoteProviderCache& cache)
        : m_console(console), m_cache(cache) {}

    // The UI task "api_config_apply".
    void applyRemoteAPIConfig(const std::vector<billing::APIProviderConfig>& rows);
    void applyRemoteASRConfig(std::string_view region, bool report);

    void onRegionSelected(std::string_view label);
    std::string regionFromLabel(std::string_view label) const;
    void switchDashScopeRegion(std::string_view region);
    void applyRegionProbeResults(const std::vector<dashscope::ProbeResult>& results, bool autoSwitch);
    void autoSwitchRegion(const std::vector<dashscope::ProbeResult>& results);

private:
    // Returns whether the row was applied.
    bool applyTranslationRow(const billing::APIProviderConfig& row);

    ProviderConsole& m_console;
    billing::RemoteProviderCache& m_cache;
};

}  // namespace orvanta::providers
