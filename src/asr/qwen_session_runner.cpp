// The Qwen realtime engine's session task and its commit policy.
#include <algorithm>

#include "asr/session_runner.hpp"
#include "asr/session_runners.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"

namespace orvanta::asr {

namespace {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// A display profile value below 1 is unset; these stand in for it.
// The pause that ends a turn: long enough that a breath inside a sentence does not end it.
constexpr int kDefaultTurnSilenceMs = 700;
// Settled text is committed a little under once a second while an utterance grows.
constexpr Millis kDefaultForceCommitSpacing = 900ms;
// Interim text that stands this long after a commit has settled in practice: committing it keeps
// the translation from falling behind a speaker who never pauses.
constexpr Millis kDefaultMaxInterimDuration = 3500ms;
// A single new rune is usually revised by the next result, so a commit takes at least two.
constexpr std::size_t kDefaultForceMinRunes = 2;
// Every commit starts a translation; no profile may ask for them closer together than this.
constexpr Millis kMinForceCommitSpacing = 150ms;
// How much of the end of the committed text a new interim is compared with when it does not start
// with the whole of it: enough for the last sentence or two, cheap however long the talk.
constexpr std::size_t kCommittedTailRunes = 240;

constexpr std::string_view kFinalTask = "qwen_asr_result_final";
constexpr std::string_view kInterimCommitTask = "qwen_asr_result_interim_commit";
constexpr std::string_view kTimeoutCommitTask = "qwen_asr_result_interim_timeout_commit";
constexpr std::string_view kLiveSource = "qwen_asr_result";

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string afterPrefix(std::string_view s, std::string_view prefix) {
    return std::string(core::trim(s.substr(prefix.size())));
}

// The rest of full after prefix, or nullopt (the result is dropped) when nothing is left.
std::optional<std::string> restAfter(std::string_view full, std::string_view prefix) {
    std::string rest = afterPrefix(full, prefix);
    if (rest.empty()) return std::nullopt;
    return rest;
}

bool spacedBefore(std::string_view whole, std::string_view tail) {
    if (tail.size() > whole.size() || whole.substr(whole.size() - tail.size()) != tail) return false;
    std::size_t at = whole.size() - tail.size();
    return at > 0 && core::isSpace(core::utf8::decodeLast(whole, at).rune);
}

// A piece that continues an utterance keeps the recogniser's spacing before it; the first piece
// of an utterance meets the text before it by the scripts' rule.
CommitSpacing continuation(bool continues, std::string_view whole, std::string_view piece) {
    if (!continues) return CommitSpacing::ByScript;
    return spacedBefore(whole, piece) ? CommitSpacing::Space : CommitSpacing::Direct;
}

std::size_t minRunes(int profileValue) {
    return profileValue < 1 ? kDefaultForceMinRunes : static_cast<std::size_t>(profileValue);
}

}  // namespace

QwenCommitPolicy::QwenCommitPolicy(RecognitionIntake& intake, RecognitionConsole& console, core::Clock& clock,
                                   SilenceTarget silence)
    : m_intake(intake),
      m_console(console),
      m_clock(clock),
      m_silence(std::move(silence)),
      m_timeoutMinRunes(kDefaultForceMinRunes),
      m_maxInterim(kDefaultMaxInterimDuration) {}

void QwenCommitPolicy::begin(std::string_view sourceLang) {
    // Taken once for the whole recognition session, from the display mode current now.
    QwenProfileValues profile = m_console.currentDisplayProfile();
    int silence = profile.silenceDurationMs < 1 ? kDefaultTurnSilenceMs : profile.silenceDurationMs;
    m_timeoutMinRunes = minRunes(profile.forceMinRunes);
    m_maxInterim = profile.maxInterimDurationMs < 1 ? kDefaultMaxInterimDuration : Millis(profile.maxInterimDurationMs);
    if (m_silence) m_silence(silence, sourceLang);
}

void QwenCommitPolicy::sessionStarted(std::string_view) { resetUtterance(); }

void QwenCommitPolicy::resetUtterance() {
    m_lastCommit.reset();
    m_forcedOffset = 0;
    m_preCommitted.clear();
}

ResultEffects QwenCommitPolicy::handle(const QwenRealtimeResult& r) {
    ResultEffects fx;
    fx.language = r.Language;
    std::string full = m_intake.normalizeASRRecognizedText(r.IsFinal ? r.Text : r.Text + r.Stash);
    if (full.empty()) return fx;
    if (r.IsFinal) {
        // The final carries the whole utterance, committed pieces included: the intake appends
        // only what the committed text does not already end with.
        fx.task = kFinalTask;
        fx.committed = SourceText{std::string(kFinalTask), full};
        resetUtterance();
        return fx;
    }
    auto now = m_clock.now();
    if (auto piece = forcedCommit(r, now, fx.snapshot)) {
        fx.task = kInterimCommitTask;
        fx.committed = std::move(piece);
        fx.snapshotSpacing = continuation(true, full, fx.snapshot);
    }
    std::optional<std::string> candidate = liveCandidate(full);
    if (!candidate) return fx;
    if (!fx.committed && !candidate->empty() && m_lastCommit && now - *m_lastCommit >= m_maxInterim &&
        core::utf8::runeCount(*candidate) >= m_timeoutMinRunes) {
        // The candidate is the tail of the full text: what is now committed ends where the full
        // text ends, and later interim text is compared from there (the offset counts from the
        // start of the utterance, as the forced commit's does).
        m_forcedOffset = core::utf8::runeCount(full);
        fx.task = kTimeoutCommitTask;
        std::string piece(core::trim(*candidate));
        fx.committed = SourceText{std::string(kTimeoutCommitTask), piece, continuation(true, full, piece)};
        fx.snapshot = m_intake.normalizeASRRecognizedText(r.Stash);
        m_lastCommit = now;
        m_preCommitted = *candidate;
        return fx;
    }
    if (std::string_view live = core::trim(*candidate); !live.empty()) {
        // Where the candidate goes on from text the result repeats (committed pieces), it keeps
        // the spacing it has after them; a result of new text alone meets the committed text by
        // the scripts' rule.
        const bool stripped = live.size() < core::trim(full).size();
        fx.queuedLive = SourceText{std::string(kLiveSource), *candidate, continuation(stripped, full, live)};
    }
    return fx;
}

// The settled text alone (never the stash) beyond what this utterance already committed.
std::optional<SourceText> QwenCommitPolicy::forcedCommit(const QwenRealtimeResult& r, core::SteadyTime now,
                                                         std::string& snapshot) {
    std::string settledText = m_intake.normalizeASRRecognizedText(r.Text);
    std::u32string settled = core::utf8::toRunes(settledText);
    if (settled.empty()) return std::nullopt;
    // The offset stays where the committed text ends: a settled text that is shorter for a moment
    // (a time-out commit took the unsure tail too) has nothing new, and the runes it settles later
    // are new only beyond the offset.
    if (settled.size() <= m_forcedOffset) return std::nullopt;
    // From the display mode current now.
    QwenProfileValues p = m_console.currentDisplayProfile();
    Millis spacing = p.forceCommitMs < 1 ? kDefaultForceCommitSpacing
                                         : std::max(Millis(p.forceCommitMs), kMinForceCommitSpacing);
    std::size_t fresh = settled.size() - m_forcedOffset;
    bool due = fresh >= minRunes(p.forceMinRunes) && (!m_lastCommit || now - *m_lastCommit >= spacing);
    if (!due) return std::nullopt;
    std::string piece(core::trim(core::utf8::fromRunes(std::u32string_view(settled).substr(m_forcedOffset))));
    if (piece.empty()) return std::nullopt;
    snapshot = std::string(core::trim(r.Stash));
    CommitSpacing joinAs = continuation(m_lastCommit.has_value(), settledText, piece);
    m_lastCommit = now;
    m_preCommitted = piece;
    m_forcedOffset = settled.size();
    return SourceText{std::string(kInterimCommitTask), std::move(piece), joinAs};
}

// The live candidate of the normalised full text, or nullopt when the result is dropped.
std::optional<std::string> QwenCommitPolicy::liveCandidate(const std::string& full) {
    if (!m_preCommitted.empty()) {
        if (startsWith(full, m_preCommitted)) return restAfter(full, m_preCommitted);
        if (m_forcedOffset > 0) {
            if (core::utf8::runeCount(full) > m_forcedOffset)
                return std::string(full.substr(core::utf8::byteOffsetOfRune(full, m_forcedOffset)));
            // Everything this result carries is committed already.
            return std::nullopt;
        }
        return full;
    }
    std::string canonical = core::replaceAll(m_intake.canonicalSourceText(), "\u200b", "");
    std::string live(core::trim(m_intake.liveSourceText()));
    if (!canonical.empty() && startsWith(full, canonical)) return restAfter(full, canonical);
    if (!canonical.empty() && core::utf8::runeCount(canonical) < core::utf8::runeCount(full)) {
        std::string tail = m_intake.trimTrailingTextWindowPreferBoundary(canonical, kCommittedTailRunes);
        if (!tail.empty() && startsWith(full, tail)) return restAfter(full, tail);
    }
    if (canonical.empty() && !live.empty() && startsWith(full, live)) return restAfter(full, live);
    return full;
}

void runQwenASRSession(const core::ContextPtr& ctx, const QwenRunnerDeps& d) {
    QwenSessionEngine& engine = d.engine;
    QwenCommitPolicy policy(d.intake, d.console, d.clock, [&engine](int ms, std::string_view lang) {
        // The display profile's silence replaces the settings file's for this runner's sessions;
        // the engine's answer does not matter here.
        (void)engine.SetSilenceDurationMS(ms, lang);
    });
    RunnerStyle style{
        .taskPrefix = "qwen_asr",
        .name = "Qwen3 ASR",
        .authFailedStatus =
            [](const std::string& region) {
                return "状态：Qwen3 ASR 鉴权失败（区域：" + region +
                       "）——该区域的 API Key 无效或未开通所用模型，已停止重连。请在设置中改用可用区域，或更新该区域的 API Key。";
            },
    };
    runRecognitionSession(ctx, {engine, policy, style, d.intake, d.console, d.ui, d.clock});
}

}  // namespace orvanta::asr
