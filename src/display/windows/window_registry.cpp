/*
 * Keeps widgets, backgrounds, windows and shown flags in separate maps that share one trimmed
 * language key, with a list that holds the languages in order of first arrival. addLanguage fills
 * the widget and background tables and the list together; setWindow and entry then take the widget
 * table as proof that a language is registered. The shown flags alone do not depend on
 * registration. Readers copy pointers and values out under the mutex, so callers use them after
 * the lock is released.
 */
#include "display/windows/window_registry.hpp"

#include "core/strings.hpp"

namespace orvanta::display {

namespace {

// A missing key gives a value-initialised result: null for the pointer tables, false for the shown
// flags. Unlike operator[], find adds no entry, so it works on a const map.
template <class Map>
typename Map::mapped_type lookup(const Map& map, std::string_view key) {
    auto it = map.find(key);
    return it == map.end() ? typename Map::mapped_type{} : it->second;
}

}  // namespace

std::string WindowRegistry::languageKey(std::string_view language) { return std::string(core::trim(language)); }

bool WindowRegistry::addLanguage(std::string_view language, SourceStreamDisplayPtr display,
                                 BackgroundRectPtr background) {
    std::string key = languageKey(language);
    if (key.empty()) return false;
    std::lock_guard lock(m_mu);
    // Tested before the first insertion, so a repeat such as " fr " after "fr" changes none of the
    // three tables and the list gets no second "fr".
    if (m_state.projTranslationDisplays.contains(key)) return false;
    m_state.projTranslationDisplays.emplace(key, std::move(display));
    m_state.projTranslationBackgrounds.emplace(key, std::move(background));
    m_state.projTranslationLangs.push_back(key);
    return true;
}

void WindowRegistry::setWindow(std::string_view language, kit::WindowPtr window) {
    std::string key = languageKey(language);
    std::lock_guard lock(m_mu);
    // A blank language ends here too, since addLanguage stores no empty key. A later window for
    // the same language replaces the earlier one.
    if (!window || !m_state.projTranslationDisplays.contains(key)) return;
    m_state.projTranslationWindows[key] = std::move(window);
}

SourceStreamDisplayPtr WindowRegistry::display(std::string_view language) const {
    std::lock_guard lock(m_mu);
    return lookup(m_state.projTranslationDisplays, languageKey(language));
}

BackgroundRectPtr WindowRegistry::background(std::string_view language) const {
    std::lock_guard lock(m_mu);
    return lookup(m_state.projTranslationBackgrounds, languageKey(language));
}

kit::WindowPtr WindowRegistry::window(std::string_view language) const {
    std::lock_guard lock(m_mu);
    return lookup(m_state.projTranslationWindows, languageKey(language));
}

bool WindowRegistry::shown(std::string_view language) const {
    std::lock_guard lock(m_mu);
    return lookup(m_state.projTranslationShown, languageKey(language));
}

void WindowRegistry::setShown(std::string_view language, bool shown) { exchangeShown(language, shown); }

bool WindowRegistry::exchangeShown(std::string_view language, bool shown) {
    std::string key = languageKey(language);
    if (key.empty()) return false;
    std::lock_guard lock(m_mu);
    // operator[] creates a missing flag as false, so the first exchange for a language returns
    // false. Read and write share one lock: of two threads setting true at once, just one gets
    // false back.
    bool& flag = m_state.projTranslationShown[key];
    return std::exchange(flag, shown);
}

std::vector<std::string> WindowRegistry::languages() const {
    std::lock_guard lock(m_mu);
    return m_state.projTranslationLangs;
}

// The caller must already hold m_mu. The mutex is not recursive, so this reads the tables directly
// instead of calling display() or window(), which would lock it again.
LanguageWindowEntry WindowRegistry::entryLocked(const std::string& key) const {
    return LanguageWindowEntry{key, lookup(m_state.projTranslationDisplays, key),
                               lookup(m_state.projTranslationBackgrounds, key),
                               lookup(m_state.projTranslationWindows, key), lookup(m_state.projTranslationShown, key)};
}

std::vector<LanguageWindowEntry> WindowRegistry::entries() const {
    std::lock_guard lock(m_mu);
    std::vector<LanguageWindowEntry> out;
    out.reserve(m_state.projTranslationLangs.size());
    for (const auto& key : m_state.projTranslationLangs) out.push_back(entryLocked(key));
    return out;
}

std::optional<LanguageWindowEntry> WindowRegistry::entry(std::string_view language) const {
    std::string key = languageKey(language);
    std::lock_guard lock(m_mu);
    if (!m_state.projTranslationDisplays.contains(key)) return std::nullopt;
    return entryLocked(key);
}

bool WindowRegistry::projectionVisible() const {
    std::lock_guard lock(m_mu);
    return m_state.projectionVisible;
}

void WindowRegistry::setProjectionVisible(bool visible) {
    std::lock_guard lock(m_mu);
    m_state.projectionVisible = visible;
}

}  // namespace orvanta::display
