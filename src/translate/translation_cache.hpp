#pragma once
// The small cache of finished translations each classic client keeps: at most 512 entries,
// emptied whole when a store finds more than 511.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvanta::translate {

class TranslationCache {
public:
    static constexpr std::int64_t kMaxEntries = 512;

    static std::string key(std::string_view from, std::string_view to, std::string_view text);
    std::optional<std::string> get(const std::string& key) const;
    // translatorCacheStore: a present key keeps its first value.
    void store(const std::string& key, std::string value);
    std::int64_t size() const;

private:
    mutable std::mutex m_mu;
    std::unordered_map<std::string, std::string> m_entries;
    std::int64_t m_count = 0;
};

}  // namespace orvanta::translate
