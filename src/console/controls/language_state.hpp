#pragma once
// The console's speaker language, selected target languages and earlier speaker languages, with
// the accessors that every subsystem is handed. Readers run on any thread.
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/prefs.hpp"

namespace orvanta::console {

class LanguageState {
public:
    // Speaker "中文", targets {英语, 泰语}, no earlier speakers.
    LanguageState();
    LanguageState(const LanguageState&) = delete;
    LanguageState& operator=(const LanguageState&) = delete;

    // Start-up: the saved speaker language (kept only when it is a speaker label) and the saved
    // targets (matched against the supported labels; nothing recognised keeps the default pair).
    void loadPreferences(const core::PreferenceStore& prefs);

    const std::vector<std::string>& sourceLanguageLabels() const { return m_sourceLabels; }
    const std::vector<std::string>& supportedTargetOrder() const { return m_supported; }

    std::string currentSourceLang() const;
    std::vector<std::string> previousSourceLangs() const;
    void rememberPreviousSource(std::string_view label);
    // The selected labels in supported order; never a label outside that order.
    std::vector<std::string> selectedTargets() const;
    // Rebuilds the set for the speaker label: its supported entry (or the label itself) plus every
    // selected supported entry. Takes no lock: the caller holds the write lock.
    void rebuildTargetSet(std::string_view speaker);
    // Makes sure the speaker language is selected (takes the write lock).
    void syncSourceIntoTargets();
    // The languages to translate into, show and bill: selected, distinct, not the speaker's.
    std::vector<std::string> targetsExceptSource(std::string_view speaker) const;
    bool isTargetOfSource(std::string_view speaker, std::string_view language) const;
    // "目前选择翻译语言：" with the targets joined by "/", or "未选择".
    std::string selectedLanguagesLine() const;

    // Writers of the speaker switch, the target dialog and the account's cap handling; each takes
    // the write lock, which is not reentrant.
    void setSourceLang(std::string_view label);
    // Removes every selected entry that is the same language as language.
    void deselectLanguage(std::string_view language);
    // Every entry of the set, the speaker's own label included when it is no supported label.
    std::vector<std::string> selectedSet() const;
    // Replaces the set by labels and rebuilds it for the speaker label, under one write lock.
    void replaceTargetSet(const std::vector<std::string>& labels, std::string_view speaker);

    // The "ui.target_langs" value: selectedTargets joined with line feeds.
    std::string targetLangsPreference() const;
    void saveTargetLangs(core::PreferenceStore& prefs) const;
    // "ui.source_lang": the speaker label as chosen.
    static void saveSourceLang(core::PreferenceStore& prefs, std::string_view label);

private:
    using LabelSet = std::set<std::string, std::less<>>;

    const std::vector<std::string> m_sourceLabels;
    const std::vector<std::string> m_supported;
    std::vector<std::string> m_supportedCodes;  // normalised code of each supported label
    mutable std::shared_mutex m_lock;
    std::string m_source;
    LabelSet m_selected;
    std::vector<std::string> m_previous;
};

}  // namespace orvanta::console
