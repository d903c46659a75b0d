/*
 * Decides when committed utterances are translated and builds the request for them. Debounce
 * timers and triggers post to the UI thread, where translateNow takes the waiting utterances,
 * joins them into one batch, claims the scheduler's flight and hands the request to a task of its
 * own. If the flight is taken, the batch goes back to the queue for a later call. The queue with
 * its spacings, the request signature and the debounce timer each have a mutex, while the last
 * batch and the gate key have none and rely on the UI thread.
 */
#include "pipeline/translation_dispatch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "asr/result.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "pipeline/stream_accumulator.hpp"
#include "pipeline/text_pipeline.hpp"
#include "pipeline/translation_text.hpp"
#include "textfix/language.hpp"
#include "textfix/mojibake.hpp"

namespace orvanta::pipeline {
namespace {

constexpr std::array<std::string_view, 13> kSourceLanguageLabels{
    "中文", "粤语", "英语", "俄语", "泰语", "韩语", "日语", "印尼语", "越南语", "德语", "法语", "阿拉伯语", "马来语"};

constexpr int kLoggedTextRunes = 100;

std::vector<std::string> idTexts(const std::vector<std::uint64_t>& ids) {
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (auto id : ids) out.push_back(std::to_string(id));
    return out;
}

// A state without a label gives an empty view, on which showTranslationState shows nothing. The
// views point at literals and stay valid.
std::string_view stateLabel(TranslationState state) {
    switch (state) {
        case kTranslationIdle:
            return "等待输入";
        case kTranslationRecognising:
            return "识别中";
        case kTranslationRunning:
            return "翻译中...";
        default:
            return {};
    }
}

}  // namespace

// Labels are matched by normalised language code first, so different spellings of a language end
// in one label, and by their exact text only after that. A name that matches neither way is
// returned as it came, without the mojibake repair.
std::string canonicalSourceLanguageLabel(std::string_view speaker) {
    std::string repaired = textfix::FixMojibake(speaker);
    std::string code = textfix::NormalizeLanguage(repaired);
    if (!code.empty()) {
        for (auto label : kSourceLanguageLabels) {
            if (textfix::NormalizeLanguage(label) == code) return std::string(label);
        }
    }
    auto trimmed = core::trim(repaired);
    for (auto label : kSourceLanguageLabels) {
        if (label == trimmed) return std::string(label);
    }
    return std::string(speaker);
}

// The status line keeps these lambdas for later. They use the pipeline's results part, which
// TextPipeline builds after this one, so they must not be called during construction.
TranslationDispatch::TranslationDispatch(TextPipeline& pipeline)
    : m_p(pipeline),
      m_statusLine(
          pipeline.deps().labels, pipeline.deps().clock, pipeline.deps().ui,
          [&pipeline] { return pipeline.results().standingFailure().has_value(); },
          [&pipeline] {
              return pipeline.results().progressStatus("状态：" + std::string(stateLabel(kTranslationIdle)),
                                                       TargetResults::Progress::Idle);
          }) {}

// The timer's callback holds this, so it is stopped before the members go.
TranslationDispatch::~TranslationDispatch() {
    stopDebounce();
}

void TranslationDispatch::pushDeferredUtterance(std::uint64_t id, JoinSpacing spacing) {
    if (id == 0) return;
    std::lock_guard lock(m_queueMu);
    // Stored before the duplicate test, so an utterance already in the queue can still be given
    // its spacing. ByScript is not stored, because spacingBefore reads a missing entry as that.
    if (spacing != JoinSpacing::ByScript) m_spacing[id] = spacing;
    if (!m_queued.insert(id).second) return;
    m_queue.push_back(id);
}

void TranslationDispatch::forgetSpacingBefore(std::uint64_t id) {
    std::lock_guard lock(m_queueMu);
    // The map is ordered by id, so this drops the smaller ids and keeps id itself: entries 4, 7
    // and 9 with id 7 leave 7 and 9.
    m_spacing.erase(m_spacing.begin(), m_spacing.lower_bound(id));
}

void TranslationDispatch::forgetLastBatch() {
    m_lastBatch.clear();
    std::lock_guard lock(m_queueMu);
    m_spacing.clear();
}

JoinSpacing TranslationDispatch::spacingBefore(std::uint64_t id) const {
    std::lock_guard lock(m_queueMu);
    auto it = m_spacing.find(id);
    return it == m_spacing.end() ? JoinSpacing::ByScript : it->second;
}

void TranslationDispatch::appendToBatch(UtteranceBatch& batch, std::uint64_t id, const std::string& text) const {
    // The first piece has nothing before it and is taken as it is. spacingBefore locks m_queueMu,
    // so this must not be called with that mutex held.
    batch.text = batch.ids.empty() ? text : joinWithSpacing(batch.text, text, spacingBefore(id));
    batch.ids.push_back(id);
}

std::pair<std::uint64_t, bool> TranslationDispatch::popDeferredUtterance() {
    std::lock_guard lock(m_queueMu);
    while (!m_queue.empty() && m_queue.front() == 0) m_queue.pop_front();
    if (m_queue.empty()) return {0, false};
    std::uint64_t id = m_queue.front();
    m_queue.pop_front();
    // m_queued mirrors the ids in m_queue. Without this erase the utterance could never be queued
    // again.
    m_queued.erase(id);
    return {id, true};
}

// Puts an id back at the front, so several ids must be returned last one first to keep their
// order. One that is already queued stays where it is.
void TranslationDispatch::requeueDeferredUtterance(std::uint64_t id) {
    if (id == 0) return;
    std::lock_guard lock(m_queueMu);
    if (!m_queued.insert(id).second) return;
    m_queue.push_front(id);
}

bool TranslationDispatch::acceptedForTranslation(std::string_view text) const {
    // The filler tests look only at texts as short as one filler word or a string of them, so
    // that a real sentence is never dropped as a filler.
    constexpr std::size_t kMaxFillerRunes = 8;
    constexpr std::size_t kMaxFillerSequenceRunes = 28;
    // Counted in runes and not bytes, so a Chinese character weighs as much as a Latin letter. A
    // text of 20 runes is tested only as a sequence of fillers, and one of 40 not at all.
    const std::size_t n = core::utf8::runeCount(text);
    if (n < kMinRunesAlone) {
        core::logf("[翻译请求] 句段过短，跳过");
        return false;
    }
    if ((n <= kMaxFillerRunes && isLikelyFillerUtterance(text)) ||
        (n <= kMaxFillerSequenceRunes && isLikelyFillerSequence(text))) {
        core::logf("[翻译请求] 口语填充，跳过");
        return false;
    }
    return true;
}

// The first queued utterance and every later one still waiting, in commit order, up to the rune
// limit, joined as they were committed. A filler utterance is dropped on the way, as a dispatch
// of its own would drop it; a short one goes out with the others, never alone.
TranslationDispatch::UtteranceBatch TranslationDispatch::collectQueuedBatch(std::uint64_t first) {
    UtteranceBatch batch;
    std::size_t runes = 0;
    std::uint64_t id = first;
    for (;;) {
        std::string text(core::trim(m_p.cueStore().SourceForUtterance(id)));
        const std::size_t n = core::utf8::runeCount(text);
        // A short piece skips acceptedForTranslation, which would refuse it, and may join the
        // batch. An utterance whose source is gone from the store has an empty text and does not
        // count as short.
        const bool shortPiece = !text.empty() && n < kMinRunesAlone;
        if (shortPiece || acceptedForTranslation(text)) {
            // The limit applies only once the batch holds something, so a single overlong
            // utterance still goes out alone. The sum leaves out the spaces added in joining, so
            // the joined text can be slightly longer than the limit.
            if (!batch.ids.empty() && runes + n > kMaxBatchRunes) {
                // It was already taken off the queue, so it goes back to the front to open the
                // next batch.
                requeueDeferredUtterance(id);
                break;
            }
            appendToBatch(batch, id, text);
            runes += n;
        }
        auto [next, ok] = popDeferredUtterance();
        if (!ok) break;
        id = next;
    }
    // A short piece with nothing to go out with meets the rule of a dispatch of its own.
    if (batch.ids.empty() || (batch.ids.size() == 1 && !acceptedForTranslation(batch.text))) return {};
    // Older utterances will not be joined again. The spacings within this batch stay, as
    // latestBatch needs them to rebuild the same text.
    forgetSpacingBefore(batch.ids.front());
    return batch;
}

// The latest utterance requested again: when the last request covered it together with the
// utterances before it, the same utterances again, so that its new translation replaces the
// cue with all of them.
TranslationDispatch::UtteranceBatch TranslationDispatch::latestBatch(std::uint64_t id) {
    UtteranceBatch batch;
    // The last request must have covered several utterances and ended with this one; otherwise the
    // utterance is requested alone below.
    if (m_lastBatch.size() > 1 && m_lastBatch.back() == id) {
        for (std::uint64_t covered : m_lastBatch) {
            std::string text(core::trim(m_p.cueStore().SourceForUtterance(covered)));
            if (text.empty()) {
                // With one source gone the group can't be rebuilt whole, so the batch is emptied
                // and the latest utterance is tried by itself.
                batch = {};
                break;
            }
            appendToBatch(batch, covered, text);
        }
        if (!batch.ids.empty()) return batch;
    }
    std::string text(core::trim(m_p.cueStore().SourceForUtterance(id)));
    if (!acceptedForTranslation(text)) return {};
    batch.ids.push_back(id);
    batch.text = std::move(text);
    return batch;
}

void TranslationDispatch::clearDeferredUtterances() {
    std::lock_guard lock(m_queueMu);
    m_queue.clear();
    m_queued.clear();
    // The pending id is taken ahead of the queue by translateNow, so it has to go too, or one
    // cleared utterance would still be sent.
    m_pendingUtteranceID.store(0);
}

std::vector<std::uint64_t> TranslationDispatch::deferredUtterances() const {
    std::lock_guard lock(m_queueMu);
    return {m_queue.begin(), m_queue.end()};
}

std::string TranslationDispatch::lastRequestSignature() const {
    std::lock_guard lock(m_signatureMu);
    return m_lastRequestSignature;
}

void TranslationDispatch::clearLastRequestSignature() {
    std::lock_guard lock(m_signatureMu);
    m_lastRequestSignature.clear();
}

// Raising the sequence number also disarms a callback that has already expired and waits on the UI
// thread, which stopping the timer can't reach. The timer is moved to a local so that it is
// destroyed after the mutex is released.
void TranslationDispatch::stopDebounce() {
    std::unique_ptr<core::Timer> timer;
    {
        std::lock_guard lock(m_debounceMu);
        timer = std::move(m_debounceTimer);
        ++m_debounceSeq;
        if (timer) timer->stop();
    }
}

// Each call starts the wait anew, so a burst of calls leads to one dispatch after the last of
// them. If the task of timer 5 is already posted when a call raises the number to 6, that task
// finds the mismatch and returns.
void TranslationDispatch::scheduleTranslationDebounced() {
    std::lock_guard lock(m_debounceMu);
    if (m_debounceTimer) m_debounceTimer->stop();
    std::uint64_t seq = ++m_debounceSeq;
    m_debounceTimer = m_p.deps().clock.afterFunc(kTranslationDebounce, [this, seq] {
        m_p.deps().ui.post("translation_debounce", [this, seq] {
            {
                std::lock_guard lock(m_debounceMu);
                // A timer stopped after its expiry began has been superseded: it dispatches nothing.
                if (seq != m_debounceSeq) return;
                m_debounceTimer.reset();
            }
            // Called after the lock is released, so that what it runs can start or stop the
            // debounce without a deadlock.
            m_translateNowSlot();
        });
    });
}

// The conditions are tested when the posted task runs and not when the trigger fires, since
// translation may be switched off or the source text cleared in between.
void TranslationDispatch::onTranslationTrigger(const TriggerReason& reason) {
    m_p.deps().ui.post("translation_trigger_" + reason, [this, reason] {
        if (!m_p.translateEnabled()) return;
        if (core::trim(m_p.intake().canonicalSourceText()).empty()) return;
        dispatchTranslationTrigger(reason);
    });
}

void TranslationDispatch::dispatchTranslationTrigger(const TriggerReason& reason) {
    m_p.deps().ui.post("translation_trigger_dispatch_" + reason, [this] {
        // This is a second post, so the switch is read again.
        if (m_p.translateEnabled() && !m_translateNowSlot.empty()) m_translateNowSlot();
    });
}

// Posted from inside the scheduler's lock, shown on the UI thread by the rule of the pipeline's
// own texts.
void TranslationDispatch::showTranslationState(TranslationState state) {
    std::string_view label = stateLabel(state);
    if (label.empty()) return;
    if (state == kTranslationIdle) {
        m_p.deps().ui.post("translation_state", [this] { m_statusLine.showIdle(); });
        return;
    }
    std::string text = "状态：" + std::string(label);
    m_p.deps().ui.post("translation_state", [this, text] {
        // The text is completed on the UI thread, so it names the failure that stands when it is
        // shown, not when the state changed.
        m_statusLine.showState(m_p.results().progressStatus(text, TargetResults::Progress::Busy));
    });
}

void TranslationDispatch::showProgressStatus(std::string text) { m_statusLine.show(std::move(text)); }

void TranslationDispatch::noteHeard() { m_statusLine.noteHeard(); }

void TranslationDispatch::translateNow() {
    auto& deps = m_p.deps();
    std::string speaker = deps.languages.currentSourceLang ? deps.languages.currentSourceLang() : std::string();
    std::string sourceLang = canonicalSourceLanguageLabel(speaker);

    std::vector<std::string> targets =
        deps.languages.targetsExceptSource ? deps.languages.targetsExceptSource(sourceLang) : std::vector<std::string>{};
    if (targets.empty()) {
        core::logf("[translation_request] no target languages selected, skip");
        // Forgotten so that the same text is not taken for a duplicate once a target is selected
        // again.
        clearLastRequestSignature();
        m_p.reset().resetTranslationState();
        if (deps.labels.setStatus) deps.labels.setStatus("状态：请至少勾选一个目标语言");
        return;
    }

    const DisplayMode mode = m_p.displayMode();
    translationGateProfile gate = gateProfileForDisplayMode(gateProfileForSourceLang(sourceLang), mode);
    // The profile serves only the log in this function, and the key keeps it to one entry per
    // change of language or profile.
    std::string gateKey = std::string(core::trim(sourceLang)) + "|" + gate.Name;
    if (gateKey != m_lastGateProfileKey) {
        m_lastGateProfileKey = gateKey;
        if (mode == DisplayMode::FollowRead) {
            core::logf("[翻译门控] 跟读快路径: sourceLang= {} , profile= {}", sourceLang, gate.Name);
        } else {
            core::logf(
                "[翻译门控] 语言策略切换: sourceLang= {} , profile= {} , minAppend= {} , appendGateMS= {} , "
                "dispatchMS= {} , resetCooldownMS= {}",
                sourceLang, gate.Name, gate.MinAppendRunes, gate.AppendGate.count(), gate.Dispatch.count(),
                gate.ResetCooldown.count());
        }
    }

    // exchange takes the pending id and clears it in one step, so it is used once. It goes before
    // the queue, and with neither present the latest utterance is requested again.
    std::uint64_t id = m_pendingUtteranceID.exchange(0);
    bool fromQueue = id != 0;
    if (id == 0) {
        auto [queued, ok] = popDeferredUtterance();
        fromQueue = ok;
        id = ok ? queued : m_p.intake().latestUtteranceID();
    }
    UtteranceBatch batch = fromQueue ? collectQueuedBatch(id) : latestBatch(id);
    if (batch.ids.empty()) return;
    // The request goes under its newest utterance, while coveredIDs lists the whole batch.
    id = batch.ids.back();
    const std::string& text = batch.text;
    const std::size_t n = core::utf8::runeCount(text);
    const std::string_view modeLabel = Label(mode);
    core::logf("[翻译请求] 句段翻译: mode= {} , utterance= {} , len= {}", modeLabel, id, n);
    if (batch.ids.size() > 1)
        core::logf("[翻译请求] 合并排队句段: utterances= {} , count= {}", core::join(idTexts(batch.ids), ","),
                   batch.ids.size());
    core::logf("[translation] translating: mode={}, text={}", modeLabel,
               core::quote(asr::abbreviateLogText(text, kLoggedTextRunes)));

    // Text and targets are part of the signature, so a corrected source or another choice of
    // languages counts as a new request. Utterance 7 with text "hello" and targets A and B gives
    // "seg:7:hello:A|B".
    std::string signature = fmt::format("seg:{}:{}:{}", id, text, core::join(targets, "|"));
    if (signature == lastRequestSignature()) {
        core::logf("[翻译请求] 重复请求，跳过: signature重复");
        return;
    }

    TranslationFlight flight = m_p.scheduler().RequestContextIfIdle(kTranslationRequestTimeout);
    // The batch is returned in reverse because each id goes to the front: 6, 5, 4 put back in turn
    // leave the queue reading 4, 5, 6.
    if (!flight.ok) {
        // Back to the front: the refused ids are older than anything committed since.
        for (auto it = batch.ids.rbegin(); it != batch.ids.rend(); ++it) requeueDeferredUtterance(*it);
        core::Duration age = m_p.scheduler().InflightInfo().second;
        core::logf("[翻译请求] 在飞请求存在，挂起最新快照: appendLen= {} , inflightMS= {}", n,
                   std::chrono::duration_cast<std::chrono::milliseconds>(age).count());
        return;
    }

    {
        std::lock_guard lock(m_signatureMu);
        // Recorded only once the flight is granted. Set earlier, it would make the retry of a
        // refused batch look like a duplicate.
        m_lastRequestSignature = signature;
    }
    // Copied here, because the ids are moved into the request below.
    m_lastBatch = batch.ids;
    core::logf("[翻译请求] 发送请求: gen= {} , segmentIsolated= true , utterance= {} , appendLen= {}",
               flight.generation, id, n);
    m_p.statistics().requested.fetch_add(1);

    TranslationRequest req;
    req.cancel = std::move(flight.cancel);
    req.generation = flight.generation;
    req.sourceLang = sourceLang;
    // The reference text above refers to this string, so it must not be read after the move.
    req.text = std::move(batch.text);
    req.targets = targets;
    req.segmentIsolated = true;
    req.utteranceID = id;
    req.coveredIDs = std::move(batch.ids);
    req.context = std::move(flight.context);
    req.startedAt = deps.clock.now();
    // The lambda is mutable because the worker takes the request out of it, so it can run only
    // once.
    deps.requestTasks("translation_request",
                      [this, req = std::move(req)]() mutable { m_p.requests().requestTranslationWorker(std::move(req)); });
}

}  // namespace orvanta::pipeline
