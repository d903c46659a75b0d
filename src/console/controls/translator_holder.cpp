/*
 * Keeps the translator in use and swaps it when another provider is chosen. Both startUp and
 * onProviderSelected go through rebuildTranslator, which checks the provider, builds from a copy
 * of the settings and then exchanges translator, name and provider together. Those three share one
 * reader-writer lock, and the settings have a mutex of their own, so tasks on other threads can
 * read while the UI side makes changes. The select and status line take part once
 * attachProviderSelect has run.
 */
#include "console/controls/translator_holder.hpp"

#include <algorithm>

#include "core/strings.hpp"
#include "core/preference_keys.hpp"

namespace orvanta::console {

// A missing file is no failure: it gives default settings plus the error for the status line. Any
// other load error is returned as a failure.
core::Result<TranslationSettingsLoad> loadTranslationSettings(std::string_view path) {
    auto loaded = translate::LoadConfig(path);
    if (loaded) return TranslationSettingsLoad{std::move(*loaded), std::nullopt};
    if (!loaded.error().is(core::errc::not_found)) return std::unexpected(loaded.error());
    return TranslationSettingsLoad{translate::RuntimeConfig{}, loaded.error()};
}

std::string translatorStartupStatusText(const std::optional<core::Error>& startupError) {
    if (!startupError) return "状态：等待输入";
    return "状态：翻译配置加载失败 - " + startupError->text();
}

// Both lookups below scan this table and answer an unknown entry with an empty string. A provider
// without a row here is therefore left out of the select by refreshProviderOptions.
const std::vector<std::pair<std::string, std::string>>& providerLabels() {
    static const std::vector<std::pair<std::string, std::string>> labels{
        {std::string(translate::kProviderDashScope), "DashScope"},
        {std::string(translate::kProviderQwen35Flash), "Qwen3.5-Flash"},
        {std::string(translate::kProviderChatCompletions), "ChatGPT"},
        {std::string(translate::kProviderDeepL), "DeepL API Pro"},
    };
    return labels;
}

std::string providerLabelOf(std::string_view providerID) {
    for (const auto& [id, label] : providerLabels())
        if (id == providerID) return label;
    return {};
}

std::string providerIDOfLabel(std::string_view label) {
    for (const auto& [id, l] : providerLabels())
        if (l == label) return id;
    return {};
}

TranslatorHolder::TranslatorHolder(core::PreferenceStore& prefs, translate::RuntimeConfig settings, Builder build)
    : m_prefs(prefs), m_build(build ? std::move(build) : Builder(translate::NewByProvider)),
      m_settings(std::move(settings)) {}

std::optional<core::Error> TranslatorHolder::startUp(std::optional<core::Error> loadError) {
    std::string provider(core::trim(m_prefs.getString(core::prefkeys::kTranslatorProvider)));
    if (provider.empty()) provider = std::string(core::trim(translationSettings().Provider));
    {
        // The wanted provider is recorded before the build. If that fails, translatorProvider
        // still names it, while the translator stays null and its name "none".
        std::unique_lock lock(m_translatorLock);
        m_translator.reset();
        m_name = "none";
        m_provider = provider;
    }
    std::optional<core::Error> startupError;
    if (auto st = rebuildTranslator(provider); !st)
        startupError = st.error();
    else
        startupError = std::move(loadError);
    m_translateEnabled.store(m_prefs.getBool(core::prefkeys::kTranslateEnabled, true));
    return startupError;
}

core::Status TranslatorHolder::rebuildTranslator(std::string_view providerText) {
    std::string provider(core::trim(providerText));
    translate::RuntimeConfig settings = translationSettings();
    if (provider.empty()) provider = std::string(core::trim(settings.Provider));
    if (!isProviderAvailable(provider)) return core::fail("translator provider unavailable: " + provider);
    // Built outside the lock, so a slow or failing build never holds up the translation tasks.
    auto built = m_build(provider, settings);
    if (!built) return std::unexpected(built.error());
    {
        // The three fields change under one exclusive lock, so no reader gets a half-finished
        // swap. The returns above come before this point and leave the old translator and the
        // stored preference untouched.
        std::unique_lock lock(m_translatorLock);
        m_translator = *built;
        m_name = "none";
        if (m_translator) m_name = m_translator->Name();
        m_provider = provider;
    }
    m_prefs.setString(core::prefkeys::kTranslatorProvider, provider);
    return {};
}

// The caller gets its own shared pointer, so a running task keeps its translator alive through a
// swap.
std::shared_ptr<translate::Translator> TranslatorHolder::currentTranslator() const {
    std::shared_lock lock(m_translatorLock);
    return m_translator;
}

std::string TranslatorHolder::translatorName() const {
    std::shared_lock lock(m_translatorLock);
    return m_name;
}

std::string TranslatorHolder::translatorProvider() const {
    std::shared_lock lock(m_translatorLock);
    return m_provider;
}

bool TranslatorHolder::isProviderAvailable(std::string_view providerText) const {
    std::string_view provider = core::trim(providerText);
    auto available = translate::AvailableProviders(translationSettings());
    return std::find(available.begin(), available.end(), provider) != available.end();
}

translate::RuntimeConfig TranslatorHolder::translationSettings() const {
    std::lock_guard lock(m_settingsMu);
    return m_settings;
}

// change runs with the settings mutex held and must not call translationSettings or
// isProviderAvailable, which would lock it again. The current translator is not rebuilt here.
void TranslatorHolder::updateTranslationSettings(const std::function<void(translate::RuntimeConfig&)>& change) {
    std::lock_guard lock(m_settingsMu);
    change(m_settings);
}

// Both sinks are kept as plain pointers and must outlive their use here. The options are filled
// before the handler is set, so filling cannot start a switch.
void TranslatorHolder::attachProviderSelect(SelectSink& select, TextSink& statusLabel,
                                            std::function<void()> refreshASRStatusLine) {
    m_select = &select;
    m_status = &statusLabel;
    m_refreshASRStatusLine = std::move(refreshASRStatusLine);
    refreshProviderOptions();
    select.SetOnChanged([this](const std::string& label) { onProviderSelected(label); });
}

void TranslatorHolder::refreshProviderOptions() {
    if (!m_select) return;
    std::vector<std::string> options;
    for (const auto& id : translate::AvailableProviders(translationSettings())) {
        std::string label = providerLabelOf(id);
        if (!label.empty()) options.push_back(std::move(label));
    }
    std::string current = providerLabelOf(translatorProvider());
    bool listed = !current.empty() && std::find(options.begin(), options.end(), current) != options.end();
    m_select->SetOptions(std::move(options));
    m_select->SetPlaceholder(std::string(kProviderPlaceholder));
    if (listed)
        m_select->SetSelectedSilently(current);
    else
        m_select->ClearSelected();
    m_select->Refresh();
}

void TranslatorHolder::onProviderSelected(std::string_view label) {
    std::string provider = providerIDOfLabel(label);
    if (provider.empty()) return;
    // Choosing the current provider builds nothing. This also ends a handler call caused by
    // putting the previous label back below.
    if (provider == translatorProvider()) return;
    if (auto st = rebuildTranslator(provider); !st) {
        if (m_status) m_status->SetText("状态：切换翻译 API 失败 - " + st.error().text());
        if (m_select) {
            // A failed rebuild changes nothing, so translatorProvider still names the provider
            // from before the choice.
            std::string previous = providerLabelOf(translatorProvider());
            auto options = m_select->Options();
            if (!previous.empty() && std::find(options.begin(), options.end(), previous) != options.end())
                m_select->SetSelected(previous);
        }
        return;
    }
    if (m_status) m_status->SetText("状态：翻译 API 已切换为 " + std::string(label));
    if (m_refreshASRStatusLine) m_refreshASRStatusLine();
}

}  // namespace orvanta::console
