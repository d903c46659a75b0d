/*
 * Holds preferences as typed variants in a map guarded by one mutex. The typed getters share get,
 * which falls back when the key is absent or its type does not convert; the typed setters share
 * set. Writes and removals call changed() after unlocking, so an override may call snapshot()
 * without deadlock.
 */
#include "core/prefs.hpp"

namespace orvanta::core {

template <class T>
T MemoryPreferenceStore::get(std::string_view key, T fallback) const {
    std::lock_guard lock(m_mu);
    auto it = m_values.find(key);
    if (it == m_values.end()) return fallback;
    // The stored type is tried first. Otherwise an integer 3 reads as 3.0 and a float 2.9 as 2,
    // while a bool read as an integer gives the fallback.
    if (const T* v = std::get_if<T>(&it->second)) return *v;
    // A value written under another type: integers and floats convert, nothing else does.
    if constexpr (std::is_same_v<T, double>) {
        if (const auto* i = std::get_if<long long>(&it->second)) return static_cast<double>(*i);
    }
    if constexpr (std::is_same_v<T, long long>) {
        // Only a float within the integers' range converts (a damaged file may hold 1e300).
        if (const auto* d = std::get_if<double>(&it->second)) {
            // 2^63 itself is excluded because it is one above the largest long long, and
            // converting it would be undefined. NaN fails both comparisons and ends in the
            // fallback.
            if (*d >= -0x1p63 && *d < 0x1p63) return static_cast<long long>(*d);
        }
    }
    return fallback;
}

std::string MemoryPreferenceStore::getString(std::string_view key, std::string_view fallback) const {
    return get<std::string>(key, std::string(fallback));
}
bool MemoryPreferenceStore::getBool(std::string_view key, bool fallback) const { return get<bool>(key, fallback); }
long long MemoryPreferenceStore::getInt(std::string_view key, long long fallback) const {
    return get<long long>(key, fallback);
}
double MemoryPreferenceStore::getDouble(std::string_view key, double fallback) const {
    return get<double>(key, fallback);
}

void MemoryPreferenceStore::set(std::string_view key, Value v) {
    {
        std::lock_guard lock(m_mu);
        // The map's transparent comparison finds a string_view without building a string; one is
        // made only for a new key. Assigning to an existing entry may also change its type.
        auto it = m_values.find(key);
        if (it == m_values.end())
            m_values.emplace(std::string(key), std::move(v));
        else
            it->second = std::move(v);
    }
    changed();
}

void MemoryPreferenceStore::setString(std::string_view key, std::string_view value) { set(key, std::string(value)); }
void MemoryPreferenceStore::setBool(std::string_view key, bool value) { set(key, value); }
void MemoryPreferenceStore::setInt(std::string_view key, long long value) { set(key, value); }
void MemoryPreferenceStore::setDouble(std::string_view key, double value) { set(key, value); }

void MemoryPreferenceStore::remove(std::string_view key) {
    {
        std::lock_guard lock(m_mu);
        auto it = m_values.find(key);
        // Removing an absent key changes nothing, so changed() is not called.
        if (it == m_values.end()) return;
        m_values.erase(it);
    }
    changed();
}

bool MemoryPreferenceStore::contains(std::string_view key) const {
    std::lock_guard lock(m_mu);
    return m_values.find(key) != m_values.end();
}

std::map<std::string, MemoryPreferenceStore::Value, std::less<>> MemoryPreferenceStore::snapshot() const {
    std::lock_guard lock(m_mu);
    return m_values;
}

// Swaps in the whole map without calling changed(), unlike set and remove; keys missing from the
// new map are gone.
void MemoryPreferenceStore::replaceAll(std::map<std::string, Value, std::less<>> values) {
    std::lock_guard lock(m_mu);
    m_values = std::move(values);
}

}  // namespace orvanta::core
