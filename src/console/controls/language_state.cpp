/*
 * Keeps the speaker, the selected set and the earlier speakers behind one shared mutex, and hands
 * out copies so that callers hold no lock. Methods that change the selection for a speaker go
 * through rebuildTargetSet, which puts the speaker's language in and drops unsupported leftovers.
 * Because the lock is not reentrant, the locking getters must be called before a method takes the
 * write lock. The supported labels and their codes are settled in the constructor and read without
 * locking.
 */
#include "console/controls/language_state.hpp"

#include <mutex>

#include "console/controls/language_policy.hpp"
#include "console/preference_keys.hpp"
#include "core/strings.hpp"
#include "textfix/language.hpp"
#include "core/preference_keys.hpp"

namespace orvanta::console {
namespace {

constexpr std::string_view kDefaultSource = "中文";
const std::set<std::string, std::less<>>& defaultTargets() {
    static const std::set<std::string, std::less<>> targets{"英语", "泰语"};
    return targets;
}

std::string trimmedCode(std::string_view text) {
    return std::string(core::trim(textfix::NormalizeLanguage(text)));
}

}  // namespace

LanguageState::LanguageState()
    : m_sourceLabels(console::sourceLanguageLabels()),
      m_supported(supportedTargetLanguages()),
      m_source(kDefaultSource),
      m_selected(defaultTargets()) {
    // Filled in the order of m_supported, so that index i names the same language in both;
    // rebuildTargetSet relies on this.
    m_supportedCodes.reserve(m_supported.size());
    for (const auto& label : m_supported) m_supportedCodes.push_back(trimmedCode(label));
}

// Holds the write lock throughout, so readers see either the old or the fully loaded state. An
// unrecognised speaker leaves m_source as it was.
void LanguageState::loadPreferences(const core::PreferenceStore& prefs) {
    std::unique_lock lock(m_lock);
    std::string savedSource(core::trim(prefs.getString(core::prefkeys::kSourceLang)));
    if (!savedSource.empty()) {
        std::string label = canonicalLanguageLabel(savedSource, m_sourceLabels);
        if (!label.empty()) m_source = std::move(label);
    }
    std::string savedTargets(core::trim(prefs.getString(core::prefkeys::kTargetLangs)));
    // Without saved targets the current selection stays as it is.
    if (savedTargets.empty()) return;
    LabelSet selected;
    for (const auto& part : core::split(savedTargets, "\n")) {
        // Mapping through the supported labels repairs odd spellings and drops entries that match
        // none.
        std::string label = canonicalLanguageLabel(core::trim(part), m_supported);
        if (!label.empty()) selected.insert(std::move(label));
    }
    if (selected.empty()) selected = defaultTargets();
    m_selected = std::move(selected);
    rebuildTargetSet(m_source);
}

std::string LanguageState::currentSourceLang() const {
    std::shared_lock lock(m_lock);
    return m_source;
}

std::vector<std::string> LanguageState::previousSourceLangs() const {
    std::shared_lock lock(m_lock);
    return m_previous;
}

// Keeps the list distinct and latest first: remembering 泰语 in [英语, 泰语] gives [泰语, 英语].
void LanguageState::rememberPreviousSource(std::string_view label) {
    std::string_view l = core::trim(label);
    if (l.empty()) return;
    std::unique_lock lock(m_lock);
    std::vector<std::string> next{std::string(l)};
    for (auto& old : m_previous) {
        if (!sameLanguage(old, l)) next.push_back(std::move(old));
    }
    m_previous = std::move(next);
}

// Walks m_supported instead of the set, whose own order is by bytes, and thereby leaves out a
// speaker label that is not supported.
std::vector<std::string> LanguageState::selectedTargets() const {
    std::shared_lock lock(m_lock);
    std::vector<std::string> out;
    for (const auto& label : m_supported) {
        if (m_selected.contains(label)) out.push_back(label);
    }
    return out;
}

// Starts with the speaker's entry and copies over the supported labels already selected: {中文, 英语}
// with speaker 泰语 becomes {中文, 英语, 泰语}. An unsupported label of an earlier speaker is not copied
// and so disappears. A blank speaker adds nothing.
void LanguageState::rebuildTargetSet(std::string_view speaker) {
    std::string_view s = core::trim(speaker);
    std::string code = trimmedCode(s);
    LabelSet next;
    if (!s.empty()) {
        bool matched = false;
        if (!code.empty()) {
            for (std::size_t i = 0; i < m_supported.size(); ++i) {
                if (m_supportedCodes[i] == code) {
                    next.insert(m_supported[i]);
                    matched = true;
                    break;
                }
            }
        }
        // Reached when the speaker has no code or none of the supported ones; its own text is then
        // the entry.
        if (!matched) next.insert(std::string(s));
    }
    for (const auto& label : m_supported) {
        if (m_selected.contains(label)) next.insert(label);
    }
    m_selected = std::move(next);
}

void LanguageState::syncSourceIntoTargets() {
    // currentSourceLang takes the shared lock itself, so it has to finish before the write lock
    // below is taken.
    std::string s(core::trim(currentSourceLang()));
    if (s.empty()) return;
    std::unique_lock lock(m_lock);
    bool found = false;
    for (const auto& label : m_supported) {
        if (sameLanguage(label, s)) {
            m_selected.insert(label);
            found = true;
            break;
        }
    }
    if (!found) m_selected.insert(s);
    rebuildTargetSet(s);
}

// Compares by key instead of by label, so spellings of one language count once. {中文, 英语, 泰语} with
// speaker 中文 gives 英语, 泰语; a blank speaker excludes nothing.
std::vector<std::string> LanguageState::targetsExceptSource(std::string_view speaker) const {
    std::vector<std::string> targets = selectedTargets();
    std::string sourceKey = normalizedLangKey(speaker);
    std::vector<std::string> kept;
    std::set<std::string, std::less<>> seenKeys;
    for (const auto& target : targets) {
        std::string_view t = core::trim(target);
        std::string key = normalizedLangKey(t);
        if (key.empty() || seenKeys.contains(key)) continue;
        if (!sourceKey.empty() && key == sourceKey) continue;
        seenKeys.insert(std::move(key));
        kept.emplace_back(t);
    }
    return kept;
}

// False for the speaker's own language even when it is selected, since that entry has already been
// filtered out.
bool LanguageState::isTargetOfSource(std::string_view speaker, std::string_view language) const {
    for (const auto& target : targetsExceptSource(speaker)) {
        if (sameLanguage(target, language)) return true;
    }
    return false;
}

std::string LanguageState::selectedLanguagesLine() const {
    std::vector<std::string> targets = selectedTargets();
    std::string source = currentSourceLang();
    std::vector<std::string> shown;
    for (auto& target : targets) {
        if (!sameLanguage(target, source)) shown.push_back(std::move(target));
    }
    if (shown.empty()) return "目前选择翻译语言：未选择";
    return "目前选择翻译语言：" + core::join(shown, "/");
}

// Changes the speaker alone; callers follow up with syncSourceIntoTargets to bring the selection
// in line.
void LanguageState::setSourceLang(std::string_view label) {
    std::unique_lock lock(m_lock);
    m_source = std::string(label);
}

// Does not rebuild the set, so removing the current speaker's language leaves it out until the
// next sync or rebuild.
void LanguageState::deselectLanguage(std::string_view language) {
    std::unique_lock lock(m_lock);
    std::erase_if(m_selected, [&](const std::string& entry) { return sameLanguage(entry, language); });
}

std::vector<std::string> LanguageState::selectedSet() const {
    std::shared_lock lock(m_lock);
    return {m_selected.begin(), m_selected.end()};
}

void LanguageState::replaceTargetSet(const std::vector<std::string>& labels, std::string_view speaker) {
    // Replacement and rebuild share one lock, so no reader sees the new set without the speaker's
    // language.
    std::unique_lock lock(m_lock);
    m_selected = LabelSet(labels.begin(), labels.end());
    rebuildTargetSet(speaker);
}

// Includes the speaker's label when it is a selected supported one; loadPreferences splits the
// value on the same line feed.
std::string LanguageState::targetLangsPreference() const { return core::join(selectedTargets(), "\n"); }

void LanguageState::saveTargetLangs(core::PreferenceStore& prefs) const {
    prefs.setString(core::prefkeys::kTargetLangs, targetLangsPreference());
}

// Writes the given label and does not read m_source, so the caller must pass the speaker it has
// just set.
void LanguageState::saveSourceLang(core::PreferenceStore& prefs, std::string_view label) {
    prefs.setString(core::prefkeys::kSourceLang, label);
}

}  // namespace orvanta::console
