#pragma once
// The console's current translator: the translation settings loaded once at start-up, the
// translator of the chosen provider and its swap from the provider select.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/widget_sinks.hpp"
#include "core/error.hpp"
#include "core/prefs.hpp"
#include "translate/runtime_config.hpp"
#include "translate/translator.hpp"

namespace orvanta::console {

// translator.json as the start-up routine takes it: an error that is not "does not exist" stops
// the start-up; a "does not exist" error is kept for the status line.
struct TranslationSettingsLoad {
    translate::RuntimeConfig settings;
    std::optional<core::Error> notFound;
};
core::Result<TranslationSettingsLoad> loadTranslationSettings(std::string_view path = {});

// "状态：等待输入", or "状态：翻译配置加载失败 - " and the error.
std::string translatorStartupStatusText(const std::optional<core::Error>& startupError);

// Provider id -> select label; only these providers ever appear in the provider select.
const std::vector<std::pair<std::string, std::string>>& providerLabels();
std::string providerLabelOf(std::string_view providerID);
std::string providerIDOfLabel(std::string_view label);

class TranslatorHolder {
public:
    // What the provider select shows with nothing selected, as with no provider usable.
    static constexpr std::string_view kProviderPlaceholder = "API";

    using Builder = std::function<core::Result<std::shared_ptr<translate::Translator>>(
        std::string_view provider, const translate::RuntimeConfig& settings)>;

    TranslatorHolder(core::PreferenceStore& prefs, translate::RuntimeConfig settings, Builder build = {});
    TranslatorHolder(const TranslatorHolder&) = delete;
    TranslatorHolder& operator=(const TranslatorHolder&) = delete;

    // At start-up: the provider from the preference, else from the settings; one rebuild; the
    // translation switch from its preference. Returns the start-up error (the rebuild's, else
    // loadError).
    std::optional<core::Error> startUp(std::optional<core::Error> loadError = std::nullopt);

    core::Status rebuildTranslator(std::string_view provider);
    // Any thread.
    std::shared_ptr<translate::Translator> currentTranslator() const;
    std::string translatorName() const;
    std::string translatorProvider() const;
    bool isProviderAvailable(std::string_view provider) const;

    // translationSettings: one record for the run, changed on the UI side only; readers get copies.
    translate::RuntimeConfig translationSettings() const;
    void updateTranslationSettings(const std::function<void(translate::RuntimeConfig&)>& change);

    bool isTranslateEnabled() const { return m_translateEnabled.load(); }
    // The switch in memory; the caller stores the preference.
    void setTranslateEnabled(bool on) { m_translateEnabled.store(on); }

    // The provider select, its change handler and the status line it writes; UI side.
    // refreshASRStatusLine runs after a successful switch.
    void attachProviderSelect(SelectSink& select, TextSink& statusLabel, std::function<void()> refreshASRStatusLine);
    void refreshProviderOptions();
    void onProviderSelected(std::string_view label);

private:
    core::PreferenceStore& m_prefs;
    Builder m_build;

    mutable std::mutex m_settingsMu;
    translate::RuntimeConfig m_settings;

    mutable std::shared_mutex m_translatorLock;  // translatorLock
    std::shared_ptr<translate::Translator> m_translator;
    std::string m_name = "none";
    std::string m_provider;

    std::atomic<bool> m_translateEnabled{true};

    SelectSink* m_select = nullptr;
    TextSink* m_status = nullptr;
    std::function<void()> m_refreshASRStatusLine;
};

}  // namespace orvanta::console
