#include "pipeline/sentence_cutoff.hpp"

#include <algorithm>
#include <limits>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "pipeline/json_fields.hpp"

namespace orvanta::pipeline {

namespace {
constexpr std::string_view kCutoffTag = "[sentence-cutoff]";
constexpr std::string_view kGuardTag = "[sentence-start-guard]";
}  // namespace

SentenceCutoffConfig loadSentenceCutoffConfig(std::string_view path, const EmbeddedReader& embedded) {
    SentenceCutoffConfig fallback;
    auto doc = readConfigDocument(path, embedded, kCutoffTag);
    if (!doc) return fallback;
    auto parsed = json_fields::parseSettingsObject(kCutoffTag, path, *doc);
    if (!parsed) return fallback;
    SentenceCutoffConfig cfg{false, 0, 0};
    long long count = 0, stable = 0;
    for (auto [key, ok] :
         {std::pair<std::string_view, bool>{"enabled", translate::readBool(*parsed, "enabled", cfg.enabled)},
          {"required_punctuation_count", translate::readInt(*parsed, "required_punctuation_count", count)},
          {"stable_duration_ms", translate::readInt(*parsed, "stable_duration_ms", stable)}}) {
        if (!ok) {
            json_fields::logWrongType(kCutoffTag, path, key);
            return fallback;
        }
    }
    constexpr long long kIntMax = std::numeric_limits<int>::max();
    cfg.requiredCount = count <= 0 ? fallback.requiredCount : static_cast<int>(std::min(count, kIntMax));
    cfg.stableDurationMs = stable <= 0 ? fallback.stableDurationMs : static_cast<int>(std::min(stable, kIntMax));
    return cfg;
}

int loadSentenceStartGuardConfig(std::string_view path, const EmbeddedReader& embedded) {
    auto doc = readConfigDocument(path, embedded, kGuardTag);
    if (!doc) return kDefaultStartGuardHoldMs;
    auto parsed = json_fields::parseSettingsObject(kGuardTag, path, *doc);
    if (!parsed) return kDefaultStartGuardHoldMs;
    long long hold = 0;
    if (!translate::readInt(*parsed, "hold_duration_ms", hold)) {
        json_fields::logWrongType(kGuardTag, path, "hold_duration_ms");
        return kDefaultStartGuardHoldMs;
    }
    if (hold < 1) return kDefaultStartGuardHoldMs;
    return static_cast<int>(std::min<long long>(hold, std::numeric_limits<int>::max()));
}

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
    if (runes.size() < static_cast<std::size_t>(m_consumedRunes)) m_consumedRunes = 0;
    std::u32string_view rest = std::u32string_view(runes).substr(static_cast<std::size_t>(m_consumedRunes));
    int marks = 0;
    std::size_t endOfCut = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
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
    m_armed = true;
    m_holding = false;
    m_heldText.clear();
    m_releaseAt = {};
}

}  // namespace orvanta::pipeline
