/*
 * Turns a finished translation into the lines a language's subtitle surface shows.
 * deliverAudienceText applies the replacement rules, promotes the text to a cue in the cue store,
 * records latencies and hands the store's text to publishDisplayParts, which drops repeats and
 * calls showTranslationStreaming. That method and its immediate and clearing counterparts change
 * the language's state under m_stateMu, raise its runID and post a task with that number. A posted
 * task touches the widgets only while its runID is still the current one, so a newer change
 * overrides tasks already queued.
 */
#include "pipeline/audience_routing.hpp"

#include "asr/result.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "pipeline/recognition_intake.hpp"
#include "pipeline/stream_accumulator.hpp"
#include "pipeline/text_pipeline.hpp"
#include "pipeline/translation_text.hpp"
#include "pipeline/utterance_projection.hpp"

namespace orvanta::pipeline {
namespace {

constexpr int kDisplayLineRunes = 800;
constexpr int kLoggedTextRunes = 120;

// ASCII and full-width forms of a mark share one class, so a mixed pair such as "，," also counts
// as a repeat. Class 0 means the rune is never collapsed.
int punctuationClass(char32_t r) noexcept {
    switch (r) {
        case '!':
        case U'！':
            return 1;
        case ',':
        case U'、':
        case U'，':
            return 2;
        case '.':
        case U'。':
            return 3;
        case ':':
        case U'：':
            return 4;
        case ';':
        case U'；':
            return 5;
        case '?':
        case U'？':
            return 6;
        default:
            return 0;
    }
}

// Lets plain text skip the rebuild in collapseRepeatedPunctuation. The ranges are the CJK
// ideographs, the Japanese kana and the Hangul syllables; "hello world" has none of these and no
// classed mark, so it is returned as it stands after trimming.
bool needsPunctuationCollapse(std::string_view text) {
    bool needed = false;
    core::utf8::forEachRune(text, [&](char32_t r, std::size_t, std::size_t) {
        if ((r >= 0x4E00 && r <= 0x9FFF) || (r >= 0x3040 && r <= 0x30FF) || (r >= 0xAC00 && r <= 0xD7AF) ||
            punctuationClass(r) != 0)
            needed = true;
    });
    return needed;
}

// The length limit is applied last, so that it is measured on the text after normalizing and
// collapsing.
std::string displayLine(std::string_view language, std::string_view text) {
    return trimTrailingTextWindowPreferBoundary(
        collapseRepeatedPunctuation(normalizeProjectionDisplayTextForLang(language, text)), kDisplayLineRunes);
}

}  // namespace

std::string collapseRepeatedPunctuation(std::string_view textIn) {
    std::string_view text = core::trim(textIn);
    if (text.empty() || !needsPunctuationCollapse(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    int remembered = 0;
    core::utf8::forEachRune(text, [&](char32_t r, std::size_t, std::size_t) {
        int cls = punctuationClass(r);
        // Only the first mark of a run is kept: "Wait...!!" becomes "Wait.!", because the change
        // from class 3 to class 1 starts a new run. Any other rune, a space included, sets
        // remembered back to 0, so "! !" keeps both marks.
        if (cls != 0 && cls == remembered) return;
        core::utf8::append(out, r);
        remembered = cls;
    });
    return std::string(core::trim(out));
}

// The rules are applied to both candidates before one is chosen. Follow-read mode prefers the
// fallback and projection mode the text, each taking the other when its first choice is empty.
// Only a non-empty choice with a non-zero id is promoted to a cue; otherwise the store is left
// alone and its present text for the mode is returned.
std::string resolveAudienceDisplayText(DisplayMode mode, ProjCueStore& store, std::string_view language,
                                       std::uint64_t utteranceID, std::string_view text, bool,
                                       std::string_view fallback, const ReplacementRuleList& rules) {
    std::string t(core::trim(applyGlossaryToTranslation(text, rules)));
    std::string f(core::trim(applyGlossaryToTranslation(fallback, rules)));
    const bool followRead = mode == DisplayMode::FollowRead;
    std::string preferred = followRead ? (f.empty() ? t : f) : (t.empty() ? f : t);
    if (utteranceID != 0 && !preferred.empty()) return store.PromoteCue(language, utteranceID, preferred);
    return followRead ? store.FollowReadDisplayText(language) : store.ProjectionText(language);
}

void AudienceRouter::deliverAudienceText(std::string_view languageIn, std::string_view text,
                                         std::string_view fallback, std::uint64_t utteranceID, bool final,
                                         const std::vector<std::uint64_t>& covered) {
    std::string language(core::trim(languageIn));
    if (language.empty()) return;
    // An id of 0 means the caller named no utterance, so the latest one from the intake stands in.
    // If that is 0 as well, no cue is promoted.
    if (utteranceID == 0) utteranceID = m_p.intake().latestUtteranceID();
    ProjCueStore& store = m_p.cueStore();

    std::string chosen(core::trim(text));
    if (chosen.empty()) chosen = std::string(core::trim(fallback));
    // A non-final delivery without text only republishes what the store already holds, live part
    // included, and counts and records nothing.
    if (!final && chosen.empty()) {
        auto [committed, live] = store.DisplayParts(language);
        if (!core::trim(committed).empty() || !core::trim(live).empty()) publishDisplayParts(language, committed, live);
        return;
    }

    const DisplayMode mode = m_p.displayMode();
    // Loaded once, so the text and the fallback go through the same rule list.
    auto rules = m_p.deps().replacementRules.load();
    std::string resolved(
        core::trim(resolveAudienceDisplayText(mode, store, language, utteranceID, chosen, final, fallback, *rules)));
    // An empty result ends a projection delivery here. A follow-read delivery goes on as long as
    // the store still has follow-read text for the language, and is then counted and published
    // like any other.
    if (resolved.empty()) {
        if (mode != DisplayMode::FollowRead) return;
        if (core::trim(store.FollowReadDisplayText(language)).empty()) return;
    }
    if (final) {
        recordSentenceEndLatency(utteranceID);
        // The covered list may contain utteranceID itself, which has just been recorded and is
        // skipped.
        for (std::uint64_t id : covered) {
            if (id != utteranceID) recordSentenceEndLatency(id, utteranceID);
        }
        m_finalsDelivered.fetch_add(1);
    }
    // Translations arrive whole (no partial translation reaches the audience), so the first
    // delivery that shows an utterance's translation is its first preview.
    recordPreviewLatency(utteranceID, utteranceID);
    for (std::uint64_t id : covered) {
        if (id != utteranceID) recordPreviewLatency(id, utteranceID);
    }
    // Read after resolveAudienceDisplayText, so that the committed part reflects a cue promoted
    // above. The live part is published as empty.
    auto parts = store.DisplayParts(language);
    publishDisplayParts(language, parts.first, "");
}

void AudienceRouter::publishDisplayParts(std::string_view languageIn, std::string_view committedIn,
                                         std::string_view liveIn) {
    std::string_view language = core::trim(languageIn);
    std::string_view committed = core::trim(committedIn);
    std::string_view live = core::trim(liveIn);
    if (language.empty() || (committed.empty() && live.empty())) return;
    // The NUL separators keep the parts apart: without them, committed "ab" with live "c" would
    // equal committed "a" with live "bc", and the second publication would be dropped as a repeat.
    std::string fingerprint = std::string(language) + '\0' + std::string(committed) + '\0' + std::string(live);
    {
        // The lock covers only the comparison and the update. It is released before
        // showTranslationStreaming takes m_stateMu, so the two mutexes are never held together.
        std::lock_guard lock(m_fingerprintMu);
        auto it = m_fingerprints.find(language);
        if (it != m_fingerprints.end() && it->second == fingerprint) return;
        m_fingerprints[std::string(language)] = std::move(fingerprint);
    }
    showTranslationStreaming(language, committed, live);
}

// clearTranslationDisplay leaves the fingerprints in place, so a caller that wants the same text
// published again after clearing needs this call too.
void AudienceRouter::deletePublishedFingerprints() {
    std::lock_guard lock(m_fingerprintMu);
    m_fingerprints.clear();
}

void AudienceRouter::forgetRecordedLatencies() {
    m_sentenceEndRecorded.clear();
    m_previewRecorded.clear();
}

// Inserting an id also drops the ones more than kKeptUtterances below it, which bounds the set
// while ids grow. The loop stops at the id just inserted at the latest, so the set is never
// emptied under it. A dropped id that is asked for again counts as new.
bool AudienceRouter::RecordedUtterances::first(std::uint64_t id) {
    std::lock_guard lock(m_mu);
    if (!m_ids.insert(id).second) return false;
    while (*m_ids.begin() + kKeptUtterances < id) m_ids.erase(m_ids.begin());
    return true;
}

void AudienceRouter::RecordedUtterances::clear() {
    std::lock_guard lock(m_mu);
    m_ids.clear();
}

// The committed lines come from the store's locked cues through cueLines, not from the argument;
// only the live text is taken from the caller.
void AudienceRouter::showTranslationStreaming(std::string_view languageIn, std::string_view,
                                              std::string_view live) {
    std::string language(core::trim(languageIn));
    if (language.empty()) return;
    std::string liveLine = displayLine(language, live);
    // Every cue the store keeps, each line made once.
    std::vector<std::string> lines = cueLines(language);

    std::uint64_t runID = 0;
    CueLines cues;
    {
        std::lock_guard lock(m_stateMu);
        auto& st = m_states[language];
        // Equal content neither raises runID nor posts a task. The streaming flag has to be
        // checked too, because the immediate path also fills cues, with its single line.
        if (st.streaming && st.live == liveLine && *st.cues == lines) {
            m_noopRedraws.fetch_add(1);
            return;
        }
        // A new list is made instead of changing the old one: queued tasks still hold the old
        // list, and they compare lists by pointer.
        st.cues = std::make_shared<const std::vector<std::string>>(std::move(lines));
        st.live = liveLine;
        st.streaming = true;
        cues = st.cues;
        runID = ++st.runID;
    }

    // If runs 4 and 5 are both queued, task 4 finds runID 5 in the state and returns, and only
    // task 5 draws. The task captures this, so the router must outlive the tasks it has posted.
    m_p.deps().ui.post("proj_translation_streaming", [this, language, cues = std::move(cues),
                                                       liveLine = std::move(liveLine), runID] {
        {
            std::lock_guard lock(m_stateMu);
            auto it = m_states.find(language);
            // The same run, the same lines (one shared list) and the same live text.
            if (it == m_states.end() || it->second.runID != runID || it->second.live != liveLine ||
                it->second.cues != cues)
                return;
        }
        TranslationWindows* windows = m_p.deps().windows;
        SubtitleSurface* display = windows ? windows->languageDisplay(language) : nullptr;
        // Without a surface for the language the task ends here, so the single window is not
        // updated either.
        if (!display) return;
        display->SetStreamingLockedCues(*cues, liveLine);
        if (auto* single = m_p.deps().singleWindow) single->UpdateLang(language, *cues, liveLine);
    });
}

// The display lines of a language's cues: every cue the store keeps (the cues its subtitles can
// still show). The kept cues move by a cue or two between two calls and only the newest change,
// so the lines of the previous call are reused where their cue text is the same: a call costs one
// copy of the lines, whatever the cues once cost to make.
std::vector<std::string> AudienceRouter::cueLines(const std::string& language) {
    auto& cache = m_cueLineCache[language];  // UI side only
    std::vector<CachedCueLine> next;
    next.reserve(cache.size() + 1);
    std::vector<std::string> lines;
    lines.reserve(cache.size() + 1);
    std::size_t from = 0;
    std::size_t i = 0;
    m_p.cueStore().VisitLockedCueTexts(language, [&](std::string_view text) {
        // With A, B, C cached and B, C, D now in the store, the search stops at from = 1. B and C
        // are then reused from positions 1 and 2, and D, at position 3, is past the end and is
        // made anew. If the first cue is not found, from falls back to 0 and the lists are
        // compared position by position.
        if (i == 0) {
            // Where the first cue kept now stood in the previous call.
            while (from < cache.size() && cache[from].text != text) ++from;
            if (from == cache.size()) from = 0;
        }
        std::size_t at = from + i++;
        if (at < cache.size() && cache[at].text == text) {
            // Moving out of the cache is sound because the position grows with each cue, so no
            // entry is read again after it was moved.
            next.push_back(std::move(cache[at]));
        } else {
            next.push_back({std::string(text), std::string(core::trim(stripZeroWidthSpace(displayLine(language, text))))});
        }
        // A cue that shows nothing stays in next, so that cache positions keep matching the
        // store's order, but it adds no line to the display.
        if (!next.back().line.empty()) lines.push_back(next.back().line);
    });
    cache = std::move(next);
    return lines;
}

void AudienceRouter::showTranslationImmediate(std::string_view languageIn, std::string_view text) {
    std::string language(core::trim(languageIn));
    if (language.empty()) {
        core::logf("[translation display immediate] empty lang, skip");
        return;
    }
    std::string line = displayLine(language, core::trim(text));
    core::logf("[翻译框立即显示] 调用: lang= {} , text= {}", language, asr::abbreviateLogText(line, kLoggedTextRunes));

    std::uint64_t runID = 0;
    bool created = false;
    {
        std::lock_guard lock(m_stateMu);
        auto [it, inserted] = m_states.try_emplace(language);
        created = inserted;
        auto& st = it->second;
        // Compares with the whole visible text, so a line equal to what the streaming path already
        // shows changes nothing and leaves the state streaming. A state created just above shows
        // an empty text, so an empty line ends here as well.
        if (shownText(st) == line) {
            m_noopRedraws.fetch_add(1);
            return;
        }
        st.text = line;
        st.streaming = false;
        // What the widget will show, so that a later streaming of the old cues is not taken for a no-op.
        st.cues = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{line});
        st.live.clear();
        runID = ++st.runID;
    }
    if (created) core::logf("[翻译框立即显示] 创建新state: lang= {}", language);

    m_p.deps().ui.post("proj_translation_immediate", [this, language, line, runID] {
        bool valid = false;
        {
            std::lock_guard lock(m_stateMu);
            auto it = m_states.find(language);
            // The runID check rejects tasks overtaken by another change or by
            // invalidateTranslationDisplay; the flag and the text confirm that the state still
            // holds this line.
            valid = it != m_states.end() && it->second.runID == runID && !it->second.streaming && it->second.text == line;
        }
        if (!valid) {
            core::logf("[翻译框立即显示] 状态无效: lang= {} , valid= false", language);
            return;
        }
        core::logf("[翻译框立即显示] 执行显示: lang= {} , text= {}", language,
                   asr::abbreviateLogText(line, kLoggedTextRunes));
        TranslationWindows* windows = m_p.deps().windows;
        SubtitleSurface* display = windows ? windows->languageDisplay(language) : nullptr;
        if (!display) {
            core::logf("[翻译框立即显示] projTranslationDisplays为nil: lang= {}", language);
            return;
        }
        std::vector<std::string> lines{line};
        display->SetStreamingLockedCues(lines, "");
        if (auto* single = m_p.deps().singleWindow) single->UpdateLang(language, lines, "");
    });
}

void AudienceRouter::clearTranslationDisplay(std::string_view languageIn) {
    std::string language(core::trim(languageIn));
    if (language.empty()) return;
    std::uint64_t runID = 0;
    {
        std::lock_guard lock(m_stateMu);
        // The state is emptied, not erased, so that runID keeps rising. If the count started
        // again, a draw task still queued from before the clear could match a new run with the
        // same number.
        auto& st = m_states[language];
        st.text.clear();
        st.streaming = false;
        st.cues = std::make_shared<const std::vector<std::string>>();
        st.live.clear();
        runID = ++st.runID;
    }
    m_p.deps().ui.post("proj_translation_clear", [this, language, runID] {
        {
            std::lock_guard lock(m_stateMu);
            auto it = m_states.find(language);
            if (it == m_states.end() || it->second.runID != runID) return;
        }
        TranslationWindows* windows = m_p.deps().windows;
        SubtitleSurface* display = windows ? windows->languageDisplay(language) : nullptr;
        if (!display) return;
        display->SetStreamingLockedCues({}, "");
        if (auto* single = m_p.deps().singleWindow) single->ClearLang(language);
    });
}

// Makes queued tasks stale by moving runID on. The stored text stays, no task is posted, and a
// language without a state is ignored.
void AudienceRouter::invalidateTranslationDisplay(std::string_view languageIn) {
    std::string_view language = core::trim(languageIn);
    std::lock_guard lock(m_stateMu);
    if (auto it = m_states.find(language); it != m_states.end()) ++it->second.runID;
}

void AudienceRouter::recordSentenceEndLatency(std::uint64_t utteranceID) {
    recordSentenceEndLatency(utteranceID, utteranceID);
}

// The id is marked before the store is asked, so it is used up even when the store has no latency
// to give.
void AudienceRouter::recordSentenceEndLatency(std::uint64_t utteranceID, std::uint64_t cueOwner) {
    // The first delivery decides, whatever follows.
    if (utteranceID == 0 || !m_sentenceEndRecorded.first(utteranceID)) return;
    auto [ms, ok] = m_p.cueStore().SentenceEndLatencyMS(utteranceID, cueOwner);
    if (ok && ms > 0 && m_p.deps().recordSentenceEndLatency) m_p.deps().recordSentenceEndLatency(ms);
}

void AudienceRouter::recordPreviewLatency(std::uint64_t utteranceID, std::uint64_t cueOwner) {
    if (utteranceID == 0) return;
    // A delivery that locked nothing for the utterance (a filler) does not show it yet.
    auto [ms, ok] = m_p.cueStore().LockLatencyMS(utteranceID, cueOwner);
    // The store is asked first here, unlike in recordSentenceEndLatency: a delivery without a lock
    // leaves the id unmarked, and a later one can still count as the preview. The counter also
    // rises when ms is 0, but only a positive time is reported.
    if (!ok || !m_previewRecorded.first(utteranceID)) return;
    m_previewsDelivered.fetch_add(1);
    if (ms > 0 && m_p.deps().recordPreviewLatency) m_p.deps().recordPreviewLatency(ms);
}

// The whole text a state shows: the immediate path's line, or the cue lines joined with the live text.
std::string AudienceRouter::shownText(const LanguageDisplay& st) {
    if (!st.streaming) return st.text;
    return std::string(core::trim(JoinRecognizedChunk(core::join(*st.cues, "\n"), st.live)));
}

projTranslationDisplayState AudienceRouter::displayState(std::string_view language) const {
    std::lock_guard lock(m_stateMu);
    auto it = m_states.find(core::trim(language));
    if (it == m_states.end()) return {};
    const LanguageDisplay& st = it->second;
    projTranslationDisplayState out;
    out.text = shownText(st);
    out.cueTexts = *st.cues;
    // On the immediate path the single line counts as committed and live is empty.
    out.committed = st.streaming ? core::join(*st.cues, "\n") : st.text;
    out.live = st.live;
    out.runID = st.runID;
    return out;
}

}  // namespace orvanta::pipeline
