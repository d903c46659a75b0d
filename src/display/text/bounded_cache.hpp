#pragma once
// A map with a limit: a store that takes it over the limit first drops half of the entries
// (never the one being stored). Lookups share the lock; stores take it alone.
#include <cstddef>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace orvanta::display::text {

template <class V>
class BoundedCache {
public:
    explicit BoundedCache(std::size_t limit) : m_limit(limit) {}

    std::optional<V> get(const std::string& key) const {
        std::shared_lock lock(m_mu);
        auto it = m_map.find(key);
        if (it == m_map.end()) return std::nullopt;
        return it->second;
    }

    void store(const std::string& key, V value) {
        std::unique_lock lock(m_mu);
        auto it = m_map.find(key);
        if (it != m_map.end()) {
            it->second = std::move(value);
            return;
        }
        std::size_t count = m_map.size() + 1;
        if (count > m_limit) {
            std::size_t drop = count / 2;
            for (auto e = m_map.begin(); e != m_map.end() && drop > 0;) {
                e = m_map.erase(e);
                --drop;
            }
        }
        m_map.emplace(key, std::move(value));
    }

    std::size_t size() const {
        std::shared_lock lock(m_mu);
        return m_map.size();
    }

    void clear() {
        std::unique_lock lock(m_mu);
        m_map.clear();
    }

    template <class F>
    void forEach(F&& fn) const {
        std::shared_lock lock(m_mu);
        for (const auto& [k, v] : m_map) fn(k, v);
    }

    std::size_t limit() const { return m_limit; }

private:
    std::size_t m_limit;
    mutable std::shared_mutex m_mu;
    std::unordered_map<std::string, V> m_map;
};

}  // namespace orvanta::display::text
