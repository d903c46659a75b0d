/*
 * Turns finished translations into what the audience sees and into the operator's status texts. A
 * result enters on the thread of its run, is posted to the UI thread, and is there checked against
 * the active generation and the current targets before its status is recorded and its text
 * delivered. The request's summary then reads what its results left in the shared request state,
 * to report either a cost or a standing failure. The last texts and the standing failure belong to
 * the UI thread and have no lock, while the status map is guarded by m_statusMu because any thread
 * may write to it.
 */
#include "pipeline/target_results.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "pipeline/text_pipeline.hpp"
#include "pipeline/translation_result_sanitize.hpp"
#include "pipeline/translation_text.hpp"
#include "translate/translator.hpp"

namespace orvanta::pipeline {
namespace {

std::string currentSpeaker(TextPipeline& p) {
    auto& get = p.deps().languages.currentSourceLang;
    return get ? get() : std::string();
}

// Without a callback the list is empty, so isTargetOfSource is false for every language and
// applyTargetResult drops every result.
std::vector<std::string> currentTargets(TextPipeline& p, const std::string& speaker) {
    auto& get = p.deps().languages.targetsExceptSource;
    return get ? get(speaker) : std::vector<std::string>{};
}

bool isTargetOfSource(TextPipeline& p, const std::string& speaker, std::string_view language) {
    for (const auto& target : currentTargets(p, speaker)) {
        if (sameLanguage(target, language)) return true;
    }
    return false;
}

}  // namespace

void TargetResults::onTargetResult(const TargetResultOrigin& origin, targetTranslationResult result) {
    // The closure owns its copies, since the run that produced the result may be over when the UI
    // thread gets to it. It holds a plain this, so this object must outlive the posted task.
    m_p.deps().ui.post("translation_target_result",
                       [this, origin, result = std::move(result)] { applyTargetResult(origin, result); });
}

void TargetResults::applyTargetResult(const TargetResultOrigin& origin, const targetTranslationResult& result) {
    if (!m_p.scheduler().IsGenerationActive(origin.generation)) {
        // A late result still counts while its utterance is in the store.
        bool known = origin.utteranceID != 0 &&
                     !core::trim(m_p.cueStore().SourceForUtterance(origin.utteranceID)).empty();
        // Utterance id 0 names nothing in the store, so such a result is dropped as soon as its
        // generation is no longer active.
        if (!known) {
            m_p.statistics().stale.fetch_add(1);
            return;
        }
    }
    std::string language(core::trim(result.TargetLang));
    if (language.empty()) return;
    // The targets are read now and not taken from the request, so a language deselected while its
    // translation was running gets neither a status nor a text.
    if (!isTargetOfSource(m_p, currentSpeaker(m_p), language)) return;

    targetTranslationResult checked = result;
    if (!checked.SoftFailed && isTranslationMarkerText(checked.Text)) {
        // A marker is never a translation, whatever the run reported.
        checked.Success = false;
        checked.SoftFailed = true;
    }
    // Recorded before the failure branch, because targetStatusLine below must already find this
    // result in the map.
    recordTargetStatus(checked);

    auto& deps = m_p.deps();
    if (checked.SoftFailed) {
        noteFailure(origin, checked);
        if (std::string line = targetStatusLine(); !line.empty() && deps.labels.setDiagnostics)
            deps.labels.setDiagnostics(line);
        clearFollowReadTarget(language, origin.utteranceID);
        return;
    }

    std::string text = sanitizeTranslatedOutput(origin.sourceLang, language, origin.sourceText, result.Text);
    // Sanitising may leave nothing to show. The return comes before delivered is set and the
    // standing failure is cleared, since no text reached the audience.
    if (text.empty() || isWindowSuppressedTranslationText(text)) return;
    if (origin.shared) origin.shared->delivered = true;
    m_failure.reset();

    // exchange returns the old flag, so of several targets of one request only the first success
    // is measured. A negative cost is raised to 0 first, as the cast to unsigned would turn it
    // into a huge value.
    if (result.Success && origin.shared && !origin.shared->firstSuccess.exchange(true)) {
        auto cost = static_cast<std::uint64_t>(std::max<std::int64_t>(result.CostMS, 0));
        auto& s = m_p.statistics();
        s.firstTargetCount.fetch_add(1);
        s.firstTargetLastMS.store(cost);
        s.firstTargetSumMS.fetch_add(cost);
        raiseAtomic(s.firstTargetMaxMS, cost);
        s.firstTargetCostPoints.RecordAt(deps.clock.now(), cost);
    }

    AudienceRouter& audience = m_p.audience();
    std::string key = normalizedLangKey(language);
    // The same text as last time is delivered again, because its utterance id and covered ids may
    // be new, but the window steps and the peak statistic are skipped.
    if (auto it = m_lastTranslationByLang.find(key);
        it != m_lastTranslationByLang.end() && core::trim(it->second) == text) {
        audience.deliverAudienceText(language, text, text, origin.utteranceID, true, origin.coveredIDs);
        return;
    }
    // Remembered before the window checks, so lastTranslation knows the text even when no window
    // takes it now.
    m_lastTranslationByLang[key] = text;
    raiseAtomic(m_p.statistics().accumulatedPeakRunes, core::utf8::runeCount(text));

    TranslationWindows* windows = deps.windows;
    if (!windows) return;
    windows->ensureTranslationWindow(language);
    if (!windows->languageDisplay(language)) return;
    audience.deliverAudienceText(language, text, text, origin.utteranceID, true, origin.coveredIDs);
    if (!windows->hasWindow(language)) return;
    if (windows->markShownForArrival(language)) {
        windows->enqueueArrivalShow(language);
    } else if (!windows->singleWindowMode()) {
        windows->applyWindowOptionsLater(language);
    }
}

void TargetResults::applyRequestSummary(std::int64_t generation, const std::vector<std::string>& targets,
                                        std::uint64_t utteranceID, std::int64_t costMS,
                                        const std::shared_ptr<RequestShared>& shared) {
    // Stricter than for a single result: once the generation is no longer active the summary is
    // dropped, even if its utterance is still in the store.
    if (!m_p.scheduler().IsGenerationActive(generation)) {
        m_p.statistics().stale.fetch_add(1);
        return;
    }
    auto& deps = m_p.deps();
    if (m_p.displayMode() == DisplayMode::FollowRead) {
        std::string speaker = currentSpeaker(m_p);
        for (const auto& target : targets) {
            if (!isTargetOfSource(m_p, speaker, target)) continue;
            // In follow-read mode the remembered text of each target still selected is delivered
            // once more under this utterance id; a target without one is passed over.
            std::string entry = lastTranslation(target);
            if (entry.empty()) continue;
            m_p.audience().deliverAudienceText(target, entry, entry, utteranceID, true);
        }
    }
    if (std::string line = targetStatusLine(); !line.empty() && deps.labels.setDiagnostics)
        deps.labels.setDiagnostics(line);
    if (shared && !shared->delivered && shared->failure) {
        // Nothing of this request reached the audience: name the failure, not a success.
        m_failure = shared->failure;
        // m_failure has to be set before this call, as progressStatus reads it and puts the
        // failure in place of the empty idle text.
        m_p.dispatch().showProgressStatus(progressStatus("", Progress::Idle));
        return;
    }
    m_p.dispatch().showProgressStatus(
        fmt::format("状态：已翻译 {} 个目标语言，耗时 {}ms，{}", targets.size(), costMS, localClockText(deps.clock)));
}

void TargetResults::noteFailure(const TargetResultOrigin& origin, const targetTranslationResult& result) {
    // The first failure of a request is kept and later ones are ignored, so with three failing
    // targets the one applied first is named.
    if (!origin.shared || origin.shared->failure) return;
    std::string_view text = core::trim(result.Text);
    // Switched off by the operator: not a failure of the service.
    if (text == kTranslationOffMarker) return;
    std::string reason(core::trim(result.ErrorText));
    if (reason.empty()) {
        // Failure texts may come in parentheses: "(abc)" gives "abc", and "()" gives nothing and
        // falls through to the default reason. The size test keeps a lone "(" from being cut at
        // both ends.
        if (text.size() >= 2 && text.front() == '(' && text.back() == ')') text = text.substr(1, text.size() - 2);
        reason = std::string(core::trim(text));
    }
    if (reason.empty()) reason = "未返回";
    origin.shared->failure = TranslationFailure{std::string(core::trim(result.Provider)), std::move(reason)};
}

std::optional<TranslationFailure> TargetResults::standingFailure() {
    if (!m_failure) return std::nullopt;
    // A failure that names its provider holds only while the translator in use has that name, and
    // is dropped here on the next read. One without a provider stays until a translation is
    // delivered or the pipeline is reset.
    if (!m_failure->provider.empty()) {
        auto& current = m_p.deps().currentTranslator;
        auto translator = current ? current() : nullptr;
        if (!translator || translator->Name() != m_failure->provider) m_failure.reset();
    }
    return m_failure;
}

// With a failure of provider X for reason R, a busy "状态：识别中" becomes "状态：识别中 | 翻译失败 - X: R", while
// an idle text is replaced by "状态：翻译失败 - X: R". Without a failure the text comes back unchanged.
std::string TargetResults::progressStatus(std::string text, Progress kind) {
    auto failure = standingFailure();
    if (!failure) return text;
    std::string named = "翻译失败 - ";
    if (!failure->provider.empty()) named += failure->provider + ": ";
    named += failure->reason;
    if (kind == Progress::Idle) return "状态：" + named;
    return text + " | " + named;
}

// Outside follow-read mode a failed target leaves what the audience already sees untouched.
void TargetResults::clearFollowReadTarget(std::string_view language, std::uint64_t utteranceID) {
    if (m_p.displayMode() != DisplayMode::FollowRead) return;
    m_p.audience().deliverAudienceText(language, "", "", utteranceID, false);
}

std::string TargetResults::lastTranslation(std::string_view language) const {
    auto it = m_lastTranslationByLang.find(normalizedLangKey(language));
    return it == m_lastTranslationByLang.end() ? std::string() : std::string(core::trim(it->second));
}

void TargetResults::recordTargetStatus(const targetTranslationResult& result) {
    std::string language(core::trim(result.TargetLang));
    if (language.empty()) return;
    std::string text(core::trim(result.ErrorText));
    // A failed result without an error text is explained by its own text, which is then a marker
    // or a failure message.
    if (text.empty() && !result.Success) text = std::string(core::trim(result.Text));
    // Filled by position, so the order here must follow the fields of targetRuntimeStatus.
    targetRuntimeStatus st{language, std::move(text), result.CostMS, result.Success, result.Timeout,
                           m_p.deps().clock.now()};
    std::lock_guard lock(m_statusMu);
    m_status[normalizedLangKey(language)] = std::move(st);
}

void TargetResults::clearTargetStatus() {
    std::lock_guard lock(m_statusMu);
    m_status.clear();
}

// Takes the mutex twice and lets it go while the languages are read. The map may change in
// between, so the second pass accepts missing entries and falls back to the waiting text when none
// is left.
std::string TargetResults::targetStatusLine() {
    constexpr std::string_view kWaiting = "目标语言状态：等待翻译";
    {
        std::lock_guard lock(m_statusMu);
        if (m_status.empty()) return std::string(kWaiting);
    }
    // The language state has a lock of its own: read it before taking the status mutex.
    std::vector<std::string> targets = currentTargets(m_p, currentSpeaker(m_p));
    std::vector<std::string> parts;
    std::lock_guard lock(m_statusMu);
    // The line follows the order of the current targets. Statuses of languages no longer selected
    // stay in the map but are not listed.
    for (const auto& target : targets) {
        auto it = m_status.find(normalizedLangKey(target));
        if (it == m_status.end()) continue;
        const targetRuntimeStatus& st = it->second;
        std::string label = st.lang.empty() ? target : st.lang;
        if (st.success) {
            parts.push_back(fmt::format("{} 正常 {}ms", label, st.costMS));
        } else {
            // A time-out is named as such whatever text was stored with it, giving for example "日语
            // 异常 请求超时".
            std::string why = st.timeout ? std::string("请求超时") : std::string(core::trim(st.text));
            if (why.empty()) why = "未返回";
            parts.push_back(fmt::format("{} 异常 {}", label, why));
        }
    }
    if (parts.empty()) return std::string(kWaiting);
    return "目标语言状态：" + core::join(parts, " | ");
}

}  // namespace orvanta::pipeline
