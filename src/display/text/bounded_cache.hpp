#pragma once
// A map with a limit, on the number of entries or on their total cost (bytes). A store that
// takes it over the limit first drops the least recently used entries (never the one being
// stored): half of them by count, or down to three quarters of the limit by cost. Lookups share the lock; stores take
// it alone.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvanta::display::text {

template <class V>
class BoundedCache {
public:
    // What an entry costs against the limit; without one every entry costs 1.
    using Cost = std::function<std::size_t(const std::string& key, const V& value)>;

    explicit BoundedCache(std::size_t limit, Cost cost = {}) : m_limit(limit), m_cost(std::move(cost)) {}

    std::optional<V> get(const std::string& key) const {
        std::shared_lock lock(m_mu);
        auto it = m_map.find(key);
        if (it == m_map.end()) {
            m_misses.fetch_add(1, std::memory_order_relaxed);
            return std::nullopt;
        }
        m_hits.fetch_add(1, std::memory_order_relaxed);
        it->second.used.store(m_clock.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return it->second.value;
    }

    void store(const std::string& key, V value) {
        std::size_t cost = m_cost ? m_cost(key, value) : 1;
        std::uint64_t now = m_clock.fetch_add(1, std::memory_order_relaxed) + 1;
        std::vector<V> dropped;  // released once the lock is given back
        {
            std::unique_lock lock(m_mu);
            auto it = m_map.find(key);
            if (it != m_map.end()) {
                m_total = m_total - it->second.cost + cost;
                dropped.push_back(std::move(it->second.value));
                it->second.value = std::move(value);
                it->second.cost = cost;
                it->second.used.store(now, std::memory_order_relaxed);
                evictLocked(key, dropped);
                return;
            }
            auto [pos, inserted] = m_map.try_emplace(key);
            pos->second.value = std::move(value);
            pos->second.cost = cost;
            pos->second.used.store(now, std::memory_order_relaxed);
            m_total += cost;
            evictLocked(key, dropped);
        }
    }

    std::size_t size() const {
        std::shared_lock lock(m_mu);
        return m_map.size();
    }
    // The summed cost of the entries (their number without a cost function).
    std::size_t total() const {
        std::shared_lock lock(m_mu);
        return m_total;
    }

    void clear() {
        std::unordered_map<std::string, Entry> old;
        {
            std::unique_lock lock(m_mu);
            old.swap(m_map);
            m_total = 0;
        }
    }

    void setLimit(std::size_t limit) {
        std::vector<V> dropped;
        std::unique_lock lock(m_mu);
        m_limit = limit;
        evictLocked({}, dropped);
    }

    template <class F>
    void forEach(F&& fn) const {
        std::shared_lock lock(m_mu);
        for (const auto& [k, e] : m_map) fn(k, e.value);
    }

    std::size_t limit() const {
        std::shared_lock lock(m_mu);
        return m_limit;
    }
    std::uint64_t hits() const { return m_hits.load(); }
    std::uint64_t misses() const { return m_misses.load(); }

private:
    struct Entry {
        V value{};
        std::size_t cost = 0;
        mutable std::atomic<std::uint64_t> used{0};
    };

    void evictLocked(const std::string& keep, std::vector<V>& dropped) {
        if (m_total <= m_limit) return;
        std::vector<std::pair<std::uint64_t, typename std::unordered_map<std::string, Entry>::iterator>> order;
        order.reserve(m_map.size());
        for (auto it = m_map.begin(); it != m_map.end(); ++it)
            if (it->first != keep) order.emplace_back(it->second.used.load(std::memory_order_relaxed), it);
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // By count: half of the entries. By cost: down to three quarters of the limit.
        std::size_t dropCount = m_cost ? order.size() : m_map.size() / 2;
        std::size_t target = m_cost ? m_limit / 4 * 3 : 0;
        for (std::size_t i = 0; i < order.size() && dropCount > 0; ++i) {
            if (m_cost && m_total <= target) break;
            m_total -= order[i].second->second.cost;
            dropped.push_back(std::move(order[i].second->second.value));
            m_map.erase(order[i].second);
            --dropCount;
        }
    }

    std::size_t m_limit;
    Cost m_cost;
    mutable std::shared_mutex m_mu;
    std::unordered_map<std::string, Entry> m_map;
    std::size_t m_total = 0;
    mutable std::atomic<std::uint64_t> m_clock{0};
    mutable std::atomic<std::uint64_t> m_hits{0}, m_misses{0};
};

}  // namespace orvanta::display::text
