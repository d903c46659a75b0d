#include "pipeline/translation_request.hpp"

#include <fmt/format.h>

#include <condition_variable>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "pipeline/text_pipeline.hpp"
#include "pipeline/translate_single_target.hpp"
#include "pipeline/translation_result_sanitize.hpp"
#include "pipeline/translation_text.hpp"
#include "textfix/language.hpp"
#include "textfix/mojibake.hpp"
#include "translate/translator.hpp"

namespace orvanta::pipeline {
namespace {

std::int64_t millisSince(core::Clock& clock, std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
}

// Counts unfinished target runs; shared so the last run may notify after the waiter left.
struct CountdownLatch {
    std::mutex mu;
    std::condition_variable cv;
    int pending = 0;

    void add() {
        std::lock_guard lock(mu);
        ++pending;
    }
    void done() {
        std::lock_guard lock(mu);
        if (--pending == 0) cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mu);
        cv.wait(lock, [this] { return pending == 0; });
    }
};

}  // namespace

void raiseAtomic(std::atomic<std::uint64_t>& value, std::uint64_t candidate) {
    std::uint64_t cur = value.load();
    while (cur < candidate && !value.compare_exchange_weak(cur, candidate)) {
    }
}

void TranslationRequestRunner::recordTranslationCost(std::int64_t costMS) {
    if (costMS < 0) return;
    auto& s = m_p.statistics();
    auto cost = static_cast<std::uint64_t>(costMS);
    s.completed.fetch_add(1);
    s.lastCostMS.store(cost);
    s.costSumMS.fetch_add(cost);
    raiseAtomic(s.maxCostMS, cost);
    s.requestCostPoints.RecordAt(m_p.deps().clock.now(), cost);
}

void TranslationRequestRunner::requestTranslationWorker(TranslationRequest req) {
    // The completion runs on every way out, a failure inside the request included.
    struct Completion {
        TranslationRequestRunner& runner;
        const TranslationRequest& req;
        ~Completion() {
            try {
                runner.completeRequest(req);
            } catch (...) {
                core::logf("[翻译结果] completion failed: gen= {}", req.generation);
            }
        }
    } completion{*this, req};

    core::logf("[翻译结果] 开始翻译: gen= {} , srcLang= {} , apiText= {} , targets= [{}]", req.generation,
               req.sourceLang, core::utf8::cutBytes(req.text, 100), core::join(req.targets, " "));

    TargetResultOrigin origin;
    origin.generation = req.generation;
    origin.segmentIsolated = req.segmentIsolated;
    origin.utteranceID = req.utteranceID;
    origin.coveredIDs = req.coveredIDs;
    origin.sourceLang = req.sourceLang;
    origin.sourceText = req.text;
    origin.shared = std::make_shared<RequestShared>();

    TargetResults& results = m_p.results();
    std::string joined =
        translateTargets(req.context, req.generation, req.sourceLang, req.text, req.targets,
                         [&results, origin](targetTranslationResult r) { results.onTargetResult(origin, std::move(r)); });

    std::string cleaned = sanitizeTranslatedOutput(req.sourceLang, "", req.text, joined);
    std::int64_t cost = millisSince(m_p.deps().clock, req.startedAt);
    recordTranslationCost(cost);
    core::logf("[翻译结果] 翻译完成: gen= {} , costMS= {} , translated= {}", req.generation, cost,
               core::utf8::cutBytes(cleaned, 200));

    m_p.deps().ui.post("translation_result", [&results, gen = req.generation, targets = req.targets,
                                              id = req.utteranceID, cost, shared = origin.shared] {
        results.applyRequestSummary(gen, targets, id, cost, shared);
    });
}

void TranslationRequestRunner::completeRequest(const TranslationRequest& req) {
    if (req.cancel) req.cancel();
    TranslationScheduler& scheduler = m_p.scheduler();
    scheduler.OnComplete(req.generation);
    if (scheduler.ActiveGenerationCount() != 0) return;
    TextPipeline& p = m_p;
    if (auto [id, ok] = p.dispatch().popDeferredUtterance(); ok) {
        // The oldest waiting utterance is handed over at once: a dispatch that runs before the
        // task below (a commit's trigger) starts from it, so nothing committed later overtakes it.
        p.dispatch().setPendingUtteranceID(id);
        p.deps().ui.post("translation_request_deferred_utterance", [&p, id = id] {
            if (!p.translateEnabled() || p.dispatch().translateNowSlot().empty()) {
                p.dispatch().dropPendingUtteranceID(id);
                return;
            }
            p.dispatch().translateNowSlot()();
        });
    }
}

std::string TranslationRequestRunner::translateTargets(const core::ContextPtr& ctx, std::int64_t generation,
                                                       std::string_view sourceLang, std::string_view textIn,
                                                       const std::vector<std::string>& targets,
                                                       const ResultCallback& onResult) {
    std::string text(core::trim(textIn));
    if (text.empty() || targets.empty()) return {};
    std::string source = textfix::NormalizeLanguage(sourceLang);
    if (source.empty()) source = std::string(sourceLang);

    // Each run writes only its own slot; the latch orders those writes before the join below.
    auto lines = std::make_shared<std::vector<std::string>>(targets.size());
    auto latch = std::make_shared<CountdownLatch>();

    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::string label(core::trim(targets[i]));
        if (label.empty()) continue;
        std::size_t slot = i;
        for (std::size_t j = 0; j < targets.size(); ++j) {
            if (targets[j] == label) {
                slot = j;
                break;
            }
        }
        latch->add();
        m_p.deps().safeGo("translate_target_" + label, [this, ctx, generation, source, text, label, slot, lines,
                                                        latch, onResult, sourceLabel = std::string(sourceLang)] {
            core::Clock& clock = m_p.deps().clock;
            struct Run {
                std::string text;
                bool success = false;
                bool timedOut = false;
                std::string errorText;
                std::string provider;
            } run;
            auto start = clock.now();
            // The hand-back, then the latch, run on every way out of the run.
            struct HandBack {
                TranslationRequestRunner& runner;
                Run& run;
                const std::string& label;
                std::size_t slot;
                std::vector<std::string>& lines;
                CountdownLatch& latch;
                const ResultCallback& onResult;
                std::chrono::steady_clock::time_point start;
                ~HandBack() {
                    try {
                        auto& s = runner.m_p.statistics();
                        std::string t(core::trim(textfix::FixMojibake(run.text)));
                        if (t.empty()) t = std::string(kNoResultMarker);
                        std::int64_t cost = millisSince(runner.m_p.deps().clock, start);
                        lines[slot] = fmt::format("[{}] {}", displayLanguageTag(label), t);
                        s.targetCompleted.fetch_add(1);
                        if (run.success) {
                            s.targetSuccess.fetch_add(1);
                        } else {
                            s.targetFailed.fetch_add(1);
                            if (run.timedOut) s.targetTimeout.fetch_add(1);
                        }
                        targetTranslationResult r;
                        r.TargetLang = label;
                        r.Text = t;
                        r.CostMS = cost;
                        r.Success = run.success;
                        r.Timeout = run.timedOut;
                        r.ErrorText = std::string(core::trim(run.errorText));
                        r.SoftFailed = !run.success;
                        r.Provider = run.provider;
                        if (onResult) onResult(std::move(r));
                    } catch (...) {
                        core::logf("[翻译结果] hand-back failed: lang= {}", label);
                    }
                    latch.done();
                }
            } handBack{*this, run, label, slot, *lines, *latch, onResult, start};

            auto translator = m_p.deps().currentTranslator ? m_p.deps().currentTranslator() : nullptr;
            if (translator) run.provider = translator->Name();
            std::string target = textfix::NormalizeLanguage(label);
            if (target.empty()) {
                run.text = std::string(kUnsupportedLanguageMarker);
                return;
            }
            SingleTargetResult r =
                translateSingleTarget(ctx, translator, source, target,
                                      m_p.translateEnabled() ? TranslationSwitch::On : TranslationSwitch::Off, text,
                                      clock);
            if (r.cancelled) {
                if (!m_p.scheduler().IsGenerationActive(generation))
                    m_p.statistics().superseded.fetch_add(1);
                else
                    m_p.statistics().canceled.fetch_add(1);
            }
            run.success = r.success;
            run.timedOut = r.timedOut;
            run.errorText = r.errorText;
            std::string out(core::trim(textfix::FixMojibake(r.text)));
            // Only a translation is cleaned for the target's script: the markers are the system's
            // own Chinese, which the cleaning would cut down to their parentheses.
            if (r.success) out = sanitizeTranslatedOutput(sourceLabel, label, text, out);
            if (out.empty()) {
                // Nothing usable came back (a remark about the task, words of the wrong script
                // only, or no text at all): a failed run, never a subtitle.
                out = std::string(kNoResultMarker);
                run.success = false;
            }
            run.text = out;
            if (!source.empty() && !core::trim(out).starts_with("(")) {
                if (auto* byLang = dynamic_cast<translate::PreviousTranslationSetterByLang*>(translator.get())) {
                    byLang->SetPreviousTranslationByLang(source, target, text, out);
                } else if (auto* plain = dynamic_cast<translate::PreviousTranslationSetter*>(translator.get())) {
                    plain->SetPreviousTranslation(text, out);
                }
            }
        });
    }
    latch->wait();

    std::vector<std::string> nonEmpty;
    for (auto& line : *lines) {
        if (!line.empty()) nonEmpty.push_back(line);
    }
    return core::join(nonEmpty, "\n");
}

}  // namespace orvanta::pipeline
