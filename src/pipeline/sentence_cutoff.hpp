#pragma once
// The punctuation cut-off and the sentence-start guard that shape the interim results of a
// recognition service that keeps one sentence open for a long time.
#include <chrono>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "pipeline/config_documents.hpp"

namespace orvanta::pipeline {

inline constexpr std::string_view kSentenceCutoffPath = "configs/sentence_cutoff.json";
inline constexpr std::string_view kSentenceStartGuardPath = "configs/sentence_start_guard.json";

struct SentenceCutoffConfig {
    bool enabled = true;
    int requiredCount = 2;
    int stableDurationMs = 600;

    bool operator==(const SentenceCutoffConfig&) const = default;
};

// configs/sentence_cutoff.json relative to the working folder, else the embedded default;
// (true, 2, 600) when neither can be read or the document does not decode.
SentenceCutoffConfig loadSentenceCutoffConfig(std::string_view path = kSentenceCutoffPath,
                                              const EmbeddedReader& embedded = defaultEmbeddedReader());
inline constexpr int kDefaultStartGuardHoldMs = 180;
// Hold time in ms of configs/sentence_start_guard.json or its embedded default;
// kDefaultStartGuardHoldMs on any failure.
int loadSentenceStartGuardConfig(std::string_view path = kSentenceStartGuardPath,
                                 const EmbeddedReader& embedded = defaultEmbeddedReader());

bool isSentenceCutoffMark(char32_t r) noexcept;

// What Check found: the trimmed cut, whether it is released, and how many runes of the uncut
// part it spans (leading blanks and the mark included) so the caller advances by exactly that.
struct CutoffCheck {
    std::string cut;
    bool ok = false;
    int runesConsumed = 0;
};

class sentencePunctuationCutoff {
public:
    sentencePunctuationCutoff(const SentenceCutoffConfig& cfg, core::Clock& clock = core::systemClock());

    CutoffCheck Check(std::string_view text);
    // After a released cut: advance past the runes it spans and clear the candidate.
    void commitCut(const CutoffCheck& released);
    // At every (re)connection and after every final result.
    void reset();
    // The trimmed runes of text after the consumed ones (empty when the text is shorter).
    std::string remainder(std::string_view text) const;

    int consumedRunes() const { return m_consumedRunes; }
    const std::string& candidate() const { return m_candidate; }

private:
    bool m_enabled;
    int m_requiredCount;
    std::chrono::milliseconds m_stableDuration;
    int m_consumedRunes = 0;
    std::string m_candidate;
    std::chrono::steady_clock::time_point m_candidateSince{};
    core::Clock& m_clock;
};

class sentenceStartGuard {
public:
    explicit sentenceStartGuard(std::chrono::milliseconds hold) : m_hold(hold) {}

    struct Filtered {
        std::string text;
        bool ok = false;
    };
    Filtered Filter(std::string_view text, std::chrono::steady_clock::time_point now);
    // Armed, not holding, no held text, no release time.
    void rearm();

    bool armed() const { return m_armed; }
    bool holding() const { return m_holding; }

private:
    std::chrono::milliseconds m_hold;
    bool m_armed = true;
    bool m_holding = false;
    std::string m_heldText;
    std::chrono::steady_clock::time_point m_releaseAt{};
};

}  // namespace orvanta::pipeline
