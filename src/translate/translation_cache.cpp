/*
 * Keys finished translations by language pair and text in a mutex-guarded map, handing out copies
 * so that a later clear cannot invalidate a result.
 */
#include "translate/translation_cache.hpp"

namespace orvanta::translate {

std::string TranslationCache::key(std::string_view from, std::string_view to, std::string_view text) {
    std::string k;
    k.reserve(from.size() + to.size() + text.size() + 2);
    k.append(from);
    // Without the separators, "a" then "bc" would give the same key as "ab" then "c".
    k.push_back('\0');
    k.append(to);
    k.push_back('\0');
    k.append(text);
    return k;
}

std::optional<std::string> TranslationCache::get(const std::string& key) const {
    std::lock_guard lock(m_mu);
    auto it = m_entries.find(key);
    if (it == m_entries.end()) return std::nullopt;
    return it->second;
}

void TranslationCache::store(const std::string& key, std::string value) {
    std::lock_guard lock(m_mu);
    // Checked before inserting: a 513th distinct key clears the map and becomes its only entry.
    if (m_count >= kMaxEntries) {
        m_entries.clear();
        m_count = 0;
    }
    // Counts real insertions only, so m_count stays equal to the map's size.
    if (m_entries.emplace(key, std::move(value)).second) ++m_count;
}

std::int64_t TranslationCache::size() const {
    std::lock_guard lock(m_mu);
    return m_count;
}

}  // namespace orvanta::translate
