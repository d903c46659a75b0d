/*
 * Loads the settings for two filters on growing recognition text, and runs those filters. One cuts
 * a finished stretch out of the text once enough punctuation marks have stood unchanged for a set
 * time; the other holds back the start of a sentence for a set time. The cutter works in two
 * steps: Check proposes a cut, and commitCut moves the consumed offset that later checks and
 * remainder count from. Neither filter starts a timer or takes a lock, so time is noticed only on
 * the next call, and calls on one object must not overlap.
 */
#include "pipeline/sentence_cutoff.hpp"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "configs/settings_files.hpp"
#include "core/json_fields.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"

namespace orvanta::pipeline {

namespace {

constexpr std::string_view kCutoffTag = "[sentence-cutoff]";
constexpr std::string_view kGuardTag = "[sentence-start-guard]";

// The document as an object, else one log line naming the file and the position and kind of the
// fault (never its text).
core::Result<nlohmann::json> parseSettings(std::string_view tag, std::string_view file, std::string_view text) {
    auto doc = core::parseJSONObject(text);
    if (!doc) core::logf("{} {} 无法解析，使用默认值: {}", tag, file, doc.error().text());
    return doc;
}

// Reads the named fields; the first of the wrong type is logged and fails the document.
core::Status readFields(std::string_view tag, std::string_view file,
                        std::initializer_list<std::pair<std::string_view, core::Status>> reads) {
    // The caller's list is built before this runs, so every read has already happened; only the
    // first failure in list order is reported.
    for (const auto& [key, st] : reads) {
        if (st) continue;
        core::logf("{} {} 字段 {} 类型不对，使用默认值", tag, file, key);
        return st;
    }
    return {};
}

// Caps the upper end only, so 3000000000 becomes 2147483647; callers replace zero and negative
// values before calling.
int clampToInt(long long v) { return static_cast<int>(std::min<long long>(v, std::numeric_limits<int>::max())); }

}  // namespace

SentenceCutoffConfig loadSentenceCutoffConfig(std::string_view path, const EmbeddedReader& embedded) {
    const SentenceCutoffConfig fallback;
    auto loaded = configs::loadSettingsFile<SentenceCutoffConfig>(
        std::filesystem::path(path), kCutoffTag,
        [&](const configs::ConfigDocument& doc) -> core::Result<SentenceCutoffConfig> {
            auto parsed = parseSettings(kCutoffTag, path, doc.text);
            if (!parsed) return core::fail(parsed.error());
            core::JSONFields fields(*parsed, core::KeyMatch::IgnoreASCIICase);
            // Starting from zeros lets one test further down cover both a number left unset and
            // one that is zero or negative: either takes the default. The enabled flag has no such
            // test and stays false unless the document sets it.
            SentenceCutoffConfig cfg{false, 0, 0};
            long long count = 0, stable = 0;
            if (auto st = readFields(kCutoffTag, path,
                                     {{"enabled", fields.read("enabled", cfg.enabled)},
                                      {"required_punctuation_count", fields.read("required_punctuation_count", count)},
                                      {"stable_duration_ms", fields.read("stable_duration_ms", stable)}});
                !st)
                return core::fail(st.error());
            cfg.requiredCount = count <= 0 ? fallback.requiredCount : clampToInt(count);
            cfg.stableDurationMs = stable <= 0 ? fallback.stableDurationMs : clampToInt(stable);
            return cfg;
        },
        embedded);
    return loaded.value_or(fallback);
}

int loadSentenceStartGuardConfig(std::string_view path, const EmbeddedReader& embedded) {
    auto loaded = configs::loadSettingsFile<int>(
        std::filesystem::path(path), kGuardTag,
        [&](const configs::ConfigDocument& doc) -> core::Result<int> {
            auto parsed = parseSettings(kGuardTag, path, doc.text);
            if (!parsed) return core::fail(parsed.error());
            long long hold = 0;
            core::JSONFields fields(*parsed, core::KeyMatch::IgnoreASCIICase);
            if (auto st = readFields(kGuardTag, path, {{"hold_duration_ms", fields.read("hold_duration_ms", hold)}}); !st)
                return core::fail(st.error());
            return hold < 1 ? kDefaultStartGuardHoldMs : clampToInt(hold);
        },
        embedded);
    return loaded.value_or(kDefaultStartGuardHoldMs);
}

// Each mark counts by itself, wherever it stands: "3.5" holds one and "..." holds three.
bool isSentenceCutoffMark(char32_t r) noexcept {
    switch (r) {
        case U'。':
        case U'！':
        case U'？':
        case U'，':
        case U'；':
        case U'：':
        case U'、':
        case U'…':
        case '.':
        case '!':
        case '?':
        case ',':
        case ';':
        case ':':
            return true;
        default:
            return false;
    }
}

sentencePunctuationCutoff::sentencePunctuationCutoff(const SentenceCutoffConfig& cfg, core::Clock& clock)
    : m_enabled(cfg.enabled),
      m_requiredCount(cfg.requiredCount),
      m_stableDuration(cfg.stableDurationMs),
      m_clock(clock) {}

CutoffCheck sentencePunctuationCutoff::Check(std::string_view text) {
    if (!m_enabled) return {};
    std::u32string runes = core::utf8::toRunes(text);
    // A text shorter than the consumed part cannot contain it, so counting restarts at its
    // beginning; without this, substr would throw.
    if (runes.size() < static_cast<std::size_t>(m_consumedRunes)) m_consumedRunes = 0;
    std::u32string_view rest = std::u32string_view(runes).substr(static_cast<std::size_t>(m_consumedRunes));
    int marks = 0;
    std::size_t endOfCut = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // With two marks required, "你好，世界。再见" reaches the count at index 5, so endOfCut is 6 and
        // "再见" stays behind.
        if (isSentenceCutoffMark(rest[i]) && ++marks >= m_requiredCount) {
            endOfCut = i + 1;
            break;
        }
    }
    if (marks < m_requiredCount || endOfCut == 0) {
        m_candidate.clear();
        m_candidateSince = {};
        return {};
    }
    std::string cut(core::trim(core::utf8::fromRunes(rest.substr(0, endOfCut))));
    if (cut.empty()) return {};
    auto now = m_clock.now();
    // Only the cut is compared, so text growing behind it does not restart the wait, while a
    // revision inside it does. The first sighting never releases, even with a zero duration.
    if (cut == m_candidate) {
        if (now - m_candidateSince >= m_stableDuration) return {cut, true, static_cast<int>(endOfCut)};
        return {};
    }
    m_candidate = std::move(cut);
    m_candidateSince = now;
    return {};
}

void sentencePunctuationCutoff::commitCut(const CutoffCheck& released) {
    if (!released.ok) return;
    // The released count is relative to the old offset and includes runes that trimming removed,
    // hence the addition: 6 consumed plus 4 released gives 10. Until this is called, Check keeps
    // offering the same cut.
    m_consumedRunes += released.runesConsumed;
    m_candidate.clear();
    m_candidateSince = {};
}

void sentencePunctuationCutoff::reset() {
    m_consumedRunes = 0;
    m_candidate.clear();
    m_candidateSince = {};
}

std::string sentencePunctuationCutoff::remainder(std::string_view text) const {
    std::size_t offset = core::utf8::byteOffsetOfRune(text, static_cast<std::size_t>(m_consumedRunes));
    if (offset >= text.size()) return {};
    return std::string(core::trim(text.substr(offset)));
}

sentenceStartGuard::Filtered sentenceStartGuard::Filter(std::string_view text,
                                                        std::chrono::steady_clock::time_point now) {
    if (!m_armed) return {std::string(text), true};
    if (m_holding) {
        // The newest text replaces the held one, so the release hands out the latest wording. With
        // a 300 ms hold begun at 1000, a call at 1299 is still held and one at 1300 passes; later
        // texts pass straight through until rearm.
        m_heldText = std::string(text);
        if (!(now < m_releaseAt)) {
            m_armed = false;
            m_holding = false;
            return {m_heldText, true};
        }
        return {};
    }
    m_holding = true;
    m_heldText = std::string(text);
    m_releaseAt = now + m_hold;
    return {};
}

void sentenceStartGuard::rearm() {
    // Any text still held is dropped, and the next Filter call starts a full new hold.
    m_armed = true;
    m_holding = false;
    m_heldText.clear();
    m_releaseAt = {};
}

}  // namespace orvanta::pipeline
