#include "pipeline/recognition_intake.hpp"

#include <algorithm>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "pipeline/stream_accumulator.hpp"
#include "pipeline/text_pipeline.hpp"
#include "pipeline/translation_text.hpp"
#include "textfix/language.hpp"

namespace orvanta::pipeline {
namespace {

constexpr std::string_view kZeroWidthSpace = "\u200B";

std::size_t runes(std::string_view s) {
    return core::utf8::runeCount(s);
}

std::string lastRunesWindow(std::string_view text, int n) {
    return trimTrailingTextWindowPreferBoundary(text, n);
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

JoinSpacing joinSpacingOf(asr::CommitSpacing spacing) {
    switch (spacing) {
        case asr::CommitSpacing::Space:
            return JoinSpacing::Space;
        case asr::CommitSpacing::Direct:
            return JoinSpacing::Direct;
        case asr::CommitSpacing::ByScript:
            break;
    }
    return JoinSpacing::ByScript;
}

}  // namespace

std::string stripZeroWidthSpace(std::string_view text) {
    return core::replaceAll(text, kZeroWidthSpace, "");
}

bool continuesUtterance(std::string_view source) {
    // The runners' source names of their commits before the end of an utterance.
    return source == "qwen_asr_result_interim_commit" || source == "qwen_asr_result_interim_timeout_commit" ||
           source.ends_with("（标点强制断句）");
}

std::string SourceIntake::canonicalSourceText() {
    std::lock_guard lock(m_textMu);
    return m_canonicalSourceText;
}

std::string SourceIntake::liveSourceText() {
    std::lock_guard lock(m_textMu);
    return m_liveSourceText;
}

std::string SourceIntake::normalizeASRRecognizedText(std::string_view text) {
    return pipeline::normalizeASRRecognizedText(text);
}

std::string SourceIntake::trimTrailingTextWindowPreferBoundary(std::string_view text, std::size_t runes) {
    return pipeline::trimTrailingTextWindowPreferBoundary(text, static_cast<int>(runes));
}

std::string SourceIntake::sourceTranscript() const {
    std::lock_guard lock(m_textMu);
    return m_sourceTranscript;
}

void SourceIntake::setCanonical(std::string text) {
    std::lock_guard lock(m_textMu);
    m_canonicalSourceText = std::move(text);
}

void SourceIntake::setTranscript(std::string text) {
    std::size_t n = runes(text);
    std::lock_guard lock(m_textMu);
    m_sourceTranscript = std::move(text);
    m_transcriptRunes = n;
    ++m_transcriptVersion;
}

void SourceIntake::appendTranscript(std::string_view text) {
    if (m_transcriptRunes + runes(text) > 2 * static_cast<std::size_t>(kTranscriptKeepRunes)) {
        setTranscript(lastRunesWindow(m_sourceTranscript + std::string(text), kTranscriptKeepRunes));
        return;
    }
    std::lock_guard lock(m_textMu);
    m_sourceTranscript += text;
    m_transcriptRunes += runes(text);
    ++m_transcriptVersion;
}

const std::string& SourceIntake::protectedTranscript(const std::shared_ptr<const ReplacementRuleList>& rules,
                                                     const std::shared_ptr<const SensitiveWordList>& words) {
    if (m_protected.version != m_transcriptVersion || m_protected.rules != rules || m_protected.words != words) {
        m_protected.text = applyProtectedText(stripZeroWidthSpace(m_sourceTranscript), *rules, *words);
        m_protected.version = m_transcriptVersion;
        m_protected.rules = rules;
        m_protected.words = words;
    }
    return m_protected.text;
}

void SourceIntake::setLive(std::string text) {
    std::lock_guard lock(m_textMu);
    m_liveSourceText = std::move(text);
}

void SourceIntake::countFinalProduced() {
    std::lock_guard lock(m_liveMu);
    ++m_finalsProduced;
}

void SourceIntake::countFinalApplied() {
    std::lock_guard lock(m_liveMu);
    ++m_finalsApplied;
}

void SourceIntake::queueASRLiveUpdate(std::string_view source, std::string_view language, std::string_view text) {
    queueASRLiveUpdate(source, language, text, asr::CommitSpacing::ByScript);
}

void SourceIntake::queueASRLiveUpdate(std::string_view source, std::string_view language, std::string_view text,
                                      asr::CommitSpacing spacing) {
    std::string t = pipeline::normalizeASRRecognizedText(text);
    if (t.empty()) return;
    bool alreadyScheduled = false;
    {
        std::lock_guard lock(m_liveMu);
        m_pendingLive = pendingASRLiveUpdate{std::move(t), std::string(language), std::string(source), m_finalsProduced,
                                             joinSpacingOf(spacing)};
        alreadyScheduled = m_liveUpdateScheduled.exchange(true);
    }
    if (alreadyScheduled) return;
    postLiveUpdateTask(std::string(source) + "_live", 0);
}

void SourceIntake::postLiveUpdateTask(std::string name, int reposts) {
    // Essential on purpose: the scheduled flag stays set until this task runs, so a task lost on a
    // full queue would silence every later interim result.
    std::string source = name;
    m_p.deps().ui.post(source, [this, name = std::move(name), reposts] { runLiveUpdateTask(name, reposts); });
}

void SourceIntake::runLiveUpdateTask(const std::string& name, int reposts) {
    for (;;) {
        pendingASRLiveUpdate copy;
        {
            std::unique_lock lock(m_liveMu);
            copy = m_pendingLive;
            bool hasText = !core::trim(copy.text).empty();
            if (hasText && m_finalsApplied < copy.commitGen && reposts < kLiveUpdateMaxReposts) {
                lock.unlock();
                // Finals handed over before this interim are still queued: let them land first.
                postLiveUpdateTask(name, reposts + 1);
                return;
            }
            m_pendingLive = {};
            // A final handed over after this interim has landed already: it carries all the
            // interim said, and the interim shown now would repeat it after the committed text.
            if (m_finalsApplied > copy.commitGen) copy.text.clear();
        }
        if (!core::trim(copy.text).empty()) {
            m_nextLiveSpacing = copy.spacing;
            applyASRResult(copy.source, copy.lang, copy.text, false);
        }
        {
            std::lock_guard lock(m_liveMu);
            if (core::trim(m_pendingLive.text).empty()) {
                m_liveUpdateScheduled.store(false);
                return;
            }
        }
    }
}

void SourceIntake::applyASRResult(std::string_view source, std::string_view, std::string_view text, bool final) {
    std::string t = pipeline::normalizeASRRecognizedText(text);
    if (t.empty()) return;
    if (!final && t == m_lastInterimText) return;
    m_lastInterimText = t;
    {
        std::lock_guard lock(m_pendingMu);
        m_pendingASRText = t;
    }
    if (final) {
        m_lastInterimText.clear();
        std::string pending;
        {
            std::lock_guard lock(m_pendingMu);
            pending = std::exchange(m_pendingASRText, {});
        }
        pending = pipeline::normalizeASRRecognizedText(pending);
        if (!pending.empty()) setLive(std::move(pending));
        commitASRSnapshot(!continuesUtterance(source));
        showASRActivity(source);
        return;
    }
    applyASRLiveSnapshot(t);
    showASRActivity(source);
}

void SourceIntake::showASRActivity(std::string_view source) {
    // Whatever the engine: the console has heard something, so it does not wait for input.
    m_p.dispatch().noteHeard();
    if (source.find("qwen") == std::string_view::npos) return;
    auto& labels = m_p.deps().labels;
    if (labels.setASRLabel) labels.setASRLabel("Qwen3 ASR：识别中");
    m_p.dispatch().showProgressStatus(m_p.results().progressStatus(
        "状态：Qwen3 ASR 识别更新 " + localClockText(m_p.deps().clock), TargetResults::Progress::Busy));
}

void SourceIntake::applyASRLiveSnapshot(std::string_view text) {
    const JoinSpacing given = std::exchange(m_nextLiveSpacing, JoinSpacing::ByScript);
    std::string s = collapseExcessiveRepeatUnits(pipeline::normalizeASRRecognizedText(text));
    if (s.empty()) return;
    // A text that the live text takes as it is meets the committed text as the recogniser spaced it.
    JoinSpacing join = given;

    std::string tail = stripZeroWidthSpace(lastRunesWindow(m_canonicalSourceText, kCommittedTailRunes));
    if (!tail.empty() && s.find(tail) != std::string::npos) return;

    if (auto appended = computeSnapshotAppend(tail, s); appended.ok) {
        std::string part(core::trim(appended.tail));
        if (part.empty()) {
            if (runes(s) >= static_cast<std::size_t>(kMinDedupeRunes)) return;
        } else if (part != s) {
            s = std::move(part);
        }
    }

    std::string previous(core::trim(m_liveSourceText));
    if (!previous.empty() && s != previous && !s.starts_with(previous)) {
        if (runes(s) > runes(previous) + kLiveRevisionSlackRunes) {
            // a significant revision stands as it is
        } else if (auto ext = computeSnapshotAppend(previous, s); ext.ok && !core::trim(ext.tail).empty()) {
            // What S adds follows the previous live text, which stays as it was shown (its case
            // and punctuation), with the spacing S has before it.
            std::string tail(core::trim(ext.tail));
            s = joinWithSpacing(previous, tail, spacedBeforeTail(s, tail) ? JoinSpacing::Space : JoinSpacing::Direct);
            join = m_liveJoin;
        } else {
            s = previous;
            join = m_liveJoin;
        }
    }

    if (core::trim(m_canonicalSourceText).empty() && core::trim(m_liveSourceText).empty()) {
        std::int64_t minRunes = m_p.profiles().forMode(m_p.displayMode()).InitialASRLiveMinRunes;
        minRunes = std::max<std::int64_t>(minRunes, 1);
        if (static_cast<std::int64_t>(runes(s)) < minRunes) return;
    }

    m_liveJoin = join;
    setLive(s);
    setManualEntryText(lastRunesWindow(joinWithSpacing(m_canonicalSourceText, s, m_liveJoin), kEntryWindowRunes), false);
    m_p.scheduler().SetState(kTranslationRecognising);
}

void SourceIntake::spaceNextCommit(asr::CommitSpacing spacing) {
    m_nextCommitSpacing = joinSpacingOf(spacing);
}

void SourceIntake::spaceNextLive(asr::CommitSpacing spacing) {
    m_nextLiveSpacing = joinSpacingOf(spacing);
}

void SourceIntake::commitASRSnapshot(bool endsUtterance) {
    const JoinSpacing given = std::exchange(m_nextCommitSpacing, JoinSpacing::ByScript);
    // Whatever happens to this text, at the end of an utterance every committed word still
    // waiting goes out for translation.
    auto finish = [this, endsUtterance] {
        if (!endsUtterance) return;
        m_utteranceText.clear();
        queueForTranslation({}, false, true);
    };
    std::string c = collapseExcessiveRepeatUnits(pipeline::normalizeASRRecognizedText(m_liveSourceText));
    if (c.empty()) return finish();
    // A piece that continues an utterance comes with the recogniser's spacing; the end of a
    // recognised text beyond what is committed keeps the spacing it has in that text; a text of
    // its own meets the committed text by the scripts' rule.
    JoinSpacing spacing = given;

    bool sessionStarted = m_asrSessionStarted.exchange(false);
    // An utterance of an earlier engine session goes on in none of this one.
    if (sessionStarted) m_utteranceText.clear();
    std::string recent = stripZeroWidthSpace(
        lastRunesWindow(m_canonicalSourceText, sessionStarted ? kCanonicalSourceRunes : kCommittedTailRunes));

    auto skip = [this, &finish] {
        setLive({});
        // The dropped live text must also leave the speaker stream.
        refreshSourceStreamDisplay();
        finish();
    };
    // The end of an utterance whose pieces are committed: the final carries the whole utterance,
    // and only what follows its committed pieces is new, however short they are (第1 then 第11项).
    bool continued = false;
    if (endsUtterance && !m_utteranceText.empty()) {
        if (auto rest = computeLenientContinuation(m_utteranceText, c); rest.ok) {
            if (rest.tail.empty()) return skip();
            spacing = spacedBeforeTail(c, rest.tail) ? JoinSpacing::Space : JoinSpacing::Direct;
            c = std::move(rest.tail);
            continued = true;
        }
    }
    const bool longEnough = runes(c) >= static_cast<std::size_t>(kMinDedupeRunes);
    if (!continued) {
        if (longEnough && endsWith(recent, c)) return skip();
        if (auto appended = computeSnapshotAppend(recent, c); appended.ok) {
            std::string part(core::trim(appended.tail));
            if (part.empty()) {
                if (longEnough) return skip();
            } else if (part != c) {
                if (spacing == JoinSpacing::ByScript)
                    spacing = spacedBeforeTail(c, part) ? JoinSpacing::Space : JoinSpacing::Direct;
                c = std::move(part);
            }
        }
    }
    if (core::trim(c).empty()) return finish();

    const bool spaced = !core::trim(m_canonicalSourceText).empty() &&
                        (spacing == JoinSpacing::Space ||
                         (spacing == JoinSpacing::ByScript && needsJoinSpace(core::trim(m_canonicalSourceText), c)));
    const std::string joined = spaced ? " " + c : c;
    setCanonical(lastRunesWindow(m_canonicalSourceText + joined, kCanonicalSourceRunes));
    appendTranscript(core::trim(m_sourceTranscript).empty() ? c : joined);
    setLive({});
    setManualEntryText(lastRunesWindow(m_canonicalSourceText, kEntryWindowRunes), true);

    if (endsUtterance) m_utteranceText.clear();
    else m_utteranceText = joinWithSpacing(m_utteranceText, c, spaced ? JoinSpacing::Space : JoinSpacing::Direct);
    queueForTranslation(c, spaced, endsUtterance);
}

bool SourceIntake::wordsSpaced() const {
    // Chinese and Japanese put no spaces between words: only their clause marks end a piece.
    auto& lang = m_p.deps().languages.currentSourceLang;
    std::string code = lang ? textfix::NormalizeLanguage(lang()) : std::string();
    return code != "zh" && code != "yue" && code != "ja";
}

void SourceIntake::queueForTranslation(std::string_view piece, bool spacedBefore, bool whole) {
    const auto now = m_p.deps().clock.now();
    auto waited = [&] { return now - m_heldSince >= kHeldForTranslationWait; };
    if (!piece.empty()) {
        // A word too short to be translated alone that ended an utterance and is followed by this
        // piece only after a pause was said on its own (嗯), not as the start of what follows.
        if (m_heldEndedUtterance && waited()) m_heldForTranslation.clear();
        if (core::trim(m_heldForTranslation).empty()) {
            m_heldForTranslation = std::string(piece);
            m_heldSpacedBefore = spacedBefore;
            m_heldSince = now;
        } else {
            m_heldForTranslation = joinWithSpacing(m_heldForTranslation, piece,
                                                   spacedBefore ? JoinSpacing::Space : JoinSpacing::Direct);
        }
        m_heldEndedUtterance = false;
    }
    std::string_view held = core::trim(m_heldForTranslation);
    if (held.empty()) return;
    TranslationCut cut = whole ? TranslationCut{held.size(), held.size(), false}
                               : lastTranslationBoundary(held, wordsSpaced());
    // Speech without clause marks in a script without spaces would wait for the end of the
    // utterance: once it has waited, what ends at a word goes out.
    if (!whole && !wordsSpaced() && runes(core::trim(held.substr(0, cut.head))) < kMinTranslationRunes && waited())
        cut = lastWordEndForTranslation(held);
    std::string head(core::trim(held.substr(0, cut.head)));
    // Too short to be translated alone: it goes out with what follows.
    if (runes(head) < kMinTranslationRunes) {
        if (whole) m_heldEndedUtterance = true;
        return;
    }
    const bool before = m_heldSpacedBefore;
    std::string rest(held.substr(cut.tail));
    m_heldForTranslation = std::move(rest);
    m_heldSpacedBefore = cut.spaced;
    m_heldSince = now;
    m_heldEndedUtterance = false;
    openUtterance(head, before);
}

void SourceIntake::openUtterance(const std::string& text, bool spacedBefore) {
    const bool sentenceEnd = hasSentenceEnd(text);
    std::uint64_t id = m_p.cueStore().OnSourceCommit(text, sentenceEnd);
    m_latestUtteranceID.store(id);
    m_p.dispatch().pushDeferredUtterance(id, spacedBefore ? JoinSpacing::Space : JoinSpacing::Direct);
    m_p.trigger().OnASRCommit(static_cast<int>(runes(text)), sentenceEnd);
}

void SourceIntake::flushPendingASRText() {
    std::string pending;
    {
        std::lock_guard lock(m_pendingMu);
        pending = std::string(core::trim(std::exchange(m_pendingASRText, {})));
    }
    if (pending.empty()) return;
    applyASRLiveSnapshot(pending);
    m_p.dispatch().showProgressStatus(m_p.results().progressStatus(
        "状态：ASR 识别更新 " + localClockText(m_p.deps().clock), TargetResults::Progress::Busy));
}

void SourceIntake::resetASRUIState() {
    {
        std::lock_guard lock(m_pendingMu);
        m_pendingASRText.clear();
    }
    setLive({});
    // Whatever the recogniser says next begins an utterance.
    m_liveJoin = JoinSpacing::ByScript;
    m_utteranceText.clear();
    {
        std::lock_guard lock(m_liveMu);
        m_pendingLive = {};
        m_liveUpdateScheduled.store(false);
    }
    refreshSourceStreamDisplay();
}

void SourceIntake::resetSourceTexts() {
    setCanonical({});
    setTranscript({});
    setLive({});
    m_liveJoin = JoinSpacing::ByScript;
    m_utteranceText.clear();
    m_heldForTranslation.clear();
    m_heldSpacedBefore = false;
    m_heldEndedUtterance = false;
    refreshSourceStreamDisplay();
}

void SourceIntake::setManualEntryText(std::string_view text, bool final) {
    if (text.empty()) return;
    std::string shown;
    if (final) {
        shown = std::string(text);
    } else if (auto t = core::trim(text); !t.empty()) {
        shown = std::string(t) + " ···";
    }
    m_suppressEntryChange = true;
    if (auto& setEntry = m_p.deps().labels.setManualEntry) setEntry(shown);
    m_suppressEntryChange = false;
    refreshSourceStreamDisplay();
}

void SourceIntake::endResultTexts() {
    if (m_resultTexts > 0) --m_resultTexts;
    if (m_resultTexts > 0 || !std::exchange(m_refreshDeferred, false)) return;
    refreshSourceStreamDisplay();
}

void SourceIntake::refreshSourceStreamDisplay() {
    auto& deps = m_p.deps();
    if (!deps.speakerStream) return;
    if (m_resultTexts > 0) {
        m_refreshDeferred = true;
        return;
    }
    auto rules = deps.replacementRules.load();
    auto words = deps.sensitiveWords.load();
    const std::string& committed = protectedTranscript(rules, words);
    std::string live = applyProtectedText(lastRunesWindow(m_liveSourceText, kEntryWindowRunes), *rules, *words);
    deps.speakerStream->SetStreaming(committed, live, m_liveJoin);
    if (deps.singleWindow) deps.singleWindow->UpdateSource(committed, live, m_liveJoin);
}

void SourceIntake::onManualEntryChanged(std::string_view text) {
    if (m_suppressEntryChange) return;
    std::string t(core::trim(text));
    setCanonical(lastRunesWindow(t, kCanonicalSourceRunes));
    setTranscript(t);
    setLive({});
    m_liveJoin = JoinSpacing::ByScript;
    refreshSourceStreamDisplay();
    m_p.dispatch().scheduleTranslationDebounced();
}

}  // namespace orvanta::pipeline
