/*
 * Runs one translation request as a background task per non-blank target and carries the outcome
 * to the UI thread. The request lives in a shared Completion that the join callback co-owns, so it
 * lasts until the runs are joined. Each run first passes its result to the callback, then gives up
 * its hold on a shared counter; whoever takes that counter to zero joins the lines, records the
 * cost and posts the summary. Destroying the Completion then cancels the context, reports the
 * generation complete and, with no generation left active, hands a waiting utterance to the next
 * dispatch.
 */
#include "pipeline/translation_request.hpp"

#include <fmt/format.h>

#include <condition_variable>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/tasks.hpp"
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

// Fractions of a millisecond are cut off, so 1.9 ms counts as 1.
std::int64_t millisSince(core::Clock& clock, std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
}

// What the target runs of a request hand back: each run writes only its own line, and the run
// that hands back last (or the starter, when it lets go last) joins them.
struct TargetJoin {
    std::vector<std::string> lines;
    std::atomic<int> pending{1};  // the runs not yet handed back, and the starter's hold
    std::function<void(std::string)> onJoined;

    explicit TargetJoin(std::size_t n, std::function<void(std::string)> joined)
        : lines(n), onJoined(std::move(joined)) {}
    // Must come before the run is handed to the task pool. With two targets the count goes from 1
    // to 3, and the release that finds 1 does the join.
    void add() { pending.fetch_add(1, std::memory_order_relaxed); }
    // Called from the runs' and the starter's destructors: nothing escapes it.
    void release() noexcept {
        // fetch_sub returns the value before the subtraction, so exactly one caller sees 1. The
        // acquire-release order makes the lines written before the other releases visible to that
        // caller.
        if (pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        try {
            std::vector<std::string> nonEmpty;
            for (auto& line : lines) {
                if (!line.empty()) nonEmpty.push_back(std::move(line));
            }
            // Moving the callback into a local destroys it, and whatever it owns, at the end of
            // this block. For a worker request that drops its share of the Completion right after
            // the summary was posted.
            auto fn = std::move(onJoined);
            onJoined = nullptr;
            if (fn) fn(core::join(nonEmpty, "\n"));
        } catch (...) {
            core::logf("[翻译结果] summary failed: {}", core::currentExceptionText());
        }
    }
};

}  // namespace

// Lock-free maximum. A failed exchange reloads cur, so with 120 stored and 150 offered, a
// concurrent write of 200 ends the loop and 200 stays.
void raiseAtomic(std::atomic<std::uint64_t>& value, std::uint64_t candidate) {
    std::uint64_t cur = value.load();
    while (cur < candidate && !value.compare_exchange_weak(cur, candidate)) {
    }
}

void TranslationRequestRunner::recordTranslationCost(std::int64_t costMS) {
    // A negative cost would wrap to a huge unsigned number, and the maximum, which only rises,
    // would keep it for good.
    if (costMS < 0) return;
    auto& s = m_p.statistics();
    auto cost = static_cast<std::uint64_t>(costMS);
    s.completed.fetch_add(1);
    s.lastCostMS.store(cost);
    s.costSumMS.fetch_add(cost);
    raiseAtomic(s.maxCostMS, cost);
    s.requestCostPoints.RecordAt(m_p.deps().clock.now(), cost);
}

// A request with blank text or no targets starts no run, yet still passes through the cost, the
// summary and the completion, because startTargets then calls the join callback directly.
void TranslationRequestRunner::requestTranslationWorker(TranslationRequest reqIn) {
    // The completion runs once the request is done with, on every way out, a failure included:
    // when the last target run has handed back and the summary is posted, or here.
    struct Completion {
        TranslationRequestRunner& runner;
        TranslationRequest req;
        Completion(TranslationRequestRunner& r, TranslationRequest q) : runner(r), req(std::move(q)) {}
        Completion(const Completion&) = delete;
        Completion& operator=(const Completion&) = delete;
        ~Completion() {
            try {
                runner.completeRequest(req);
            } catch (...) {
                core::logf("[翻译结果] completion failed: gen= {}", req.generation);
            }
        }
    };
    auto completion = std::make_shared<Completion>(*this, std::move(reqIn));
    // Refers into the completion, which the local shared pointer keeps alive until startTargets
    // has returned, even if all runs finish before that.
    const TranslationRequest& req = completion->req;

    core::logf("[翻译结果] 开始翻译: gen= {} , srcLang= {} , apiText= {} , targets= [{}]", req.generation,
               req.sourceLang, core::utf8::cutBytes(req.text, 100), core::join(req.targets, " "));

    // Copied into the result callback, while the RequestShared behind it stays one object for all
    // runs and the summary.
    TargetResultOrigin origin;
    origin.generation = req.generation;
    origin.segmentIsolated = req.segmentIsolated;
    origin.utteranceID = req.utteranceID;
    origin.coveredIDs = req.coveredIDs;
    origin.sourceLang = req.sourceLang;
    origin.sourceText = req.text;
    origin.shared = std::make_shared<RequestShared>();

    TargetResults& results = m_p.results();
    startTargets(
        req.context, req.generation, req.sourceLang, req.text, req.targets,
        [&results, origin](targetTranslationResult r) { results.onTargetResult(origin, std::move(r)); },
        [this, completion, shared = origin.shared](std::string joined) {
            const TranslationRequest& req = completion->req;
            std::string cleaned = sanitizeTranslatedOutput(req.sourceLang, "", req.text, joined);
            // Measured from the request's startedAt, unlike the cost of a target, which counts
            // from the start of its own run.
            std::int64_t cost = millisSince(m_p.deps().clock, req.startedAt);
            recordTranslationCost(cost);
            core::logf("[翻译结果] 翻译完成: gen= {} , costMS= {} , translated= {}", req.generation, cost,
                       core::utf8::cutBytes(cleaned, 200));
            TargetResults& results = m_p.results();
            // Captures copies instead of the completion, so the next dispatch does not have to
            // wait until the UI thread has run this task.
            m_p.deps().ui.post("translation_result", [&results, gen = req.generation, targets = req.targets,
                                                      id = req.utteranceID, cost, shared] {
                results.applyRequestSummary(gen, targets, id, cost, shared);
            });
        });
}

void TranslationRequestRunner::completeRequest(const TranslationRequest& req) {
    if (req.cancel) req.cancel();
    TranslationScheduler& scheduler = m_p.scheduler();
    // Reported before the active count is read, since the count decides whether a waiting
    // utterance may go out now. While other generations are active the queue is left as it is.
    scheduler.OnComplete(req.generation);
    if (scheduler.ActiveGenerationCount() != 0) return;
    TextPipeline& p = m_p;
    if (auto [id, ok] = p.dispatch().popDeferredUtterance(); ok) {
        // The oldest waiting utterance is handed over at once: a dispatch that runs before the
        // task below (a commit's trigger) starts from it, so nothing committed later overtakes it.
        p.dispatch().setPendingUtteranceID(id);
        p.deps().ui.post("translation_request_deferred_utterance", [&p, id = id] {
            // Checked again on the UI thread, as translation may have been switched off since the
            // task was posted. Dropping the id then keeps a later dispatch from starting with it.
            if (!p.translateEnabled() || p.dispatch().translateNowSlot().empty()) {
                p.dispatch().dropPendingUtteranceID(id);
                return;
            }
            p.dispatch().translateNowSlot()();
        });
    }
}

std::string TranslationRequestRunner::translateTargets(const core::ContextPtr& ctx, std::int64_t generation,
                                                       std::string_view sourceLang, std::string_view text,
                                                       const std::vector<std::string>& targets,
                                                       const ResultCallback& onResult) {
    // Shared with the callback, so the mutex and condition variable outlive this call while the
    // callback's thread is still leaving them.
    struct Joined {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<std::string> text;
    };
    auto joined = std::make_shared<Joined>();
    startTargets(ctx, generation, sourceLang, text, targets, onResult, [joined](std::string t) {
        std::lock_guard lock(joined->mu);
        joined->text = std::move(t);
        joined->cv.notify_all();
    });
    std::unique_lock lock(joined->mu);
    // The predicate covers a join that happened before the wait began, for example when there are
    // no targets and the callback ran on this very thread.
    joined->cv.wait(lock, [&] { return joined->text.has_value(); });
    return std::move(*joined->text);
}

void TranslationRequestRunner::startTargets(const core::ContextPtr& ctx, std::int64_t generation,
                                            std::string_view sourceLang, std::string_view textIn,
                                            const std::vector<std::string>& targets, ResultCallback onResult,
                                            std::function<void(std::string)> onJoined) {
    std::string text(core::trim(textIn));
    if (text.empty() || targets.empty()) {
        // The result callback is not called on this path; the joined text is empty.
        if (onJoined) onJoined({});
        return;
    }
    // A label the normalizer does not know is kept as given.
    std::string source = textfix::NormalizeLanguage(sourceLang);
    if (source.empty()) source = std::string(sourceLang);

    // Sized for all targets up front, so the joined lines follow the order of the targets, not the
    // order in which runs finish.
    auto join = std::make_shared<TargetJoin>(targets.size(), std::move(onJoined));
    // The starter's hold goes on every way out: the runs are joined once all have started.
    struct Hold {
        TargetJoin& join;
        ~Hold() { join.release(); }
    } hold{*join};
    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::string label(core::trim(targets[i]));
        // Skipped before add(), so nothing waits for it, and its empty line is left out of the
        // join.
        if (label.empty()) continue;
        std::size_t slot = i;
        for (std::size_t j = 0; j < targets.size(); ++j) {
            if (targets[j] == label) {
                slot = j;
                break;
            }
        }
        // Counted before the task is queued: a quick run could otherwise take the count from 1 to
        // 0 and join while targets are still being started.
        join->add();
        // The task can outlive this call, so strings are captured by value and the sourceLang view
        // is turned into a string of its own.
        m_p.deps().requestTasks("translate_target_" + label, [this, ctx, generation, source, text, label, slot, join,
                                                              onResult, sourceLabel = std::string(sourceLang)] {
            core::Clock& clock = m_p.deps().clock;
            // The defaults describe a failure, so a run that returns early is handed back as
            // failed.
            struct Run {
                std::string text;
                bool success = false;
                bool timedOut = false;
                std::string errorText;
                std::string provider;
            } run;
            auto start = clock.now();
            // The hand-back, then the join, run on every way out of the run.
            struct HandBack {
                // The references stay valid because run is declared earlier and is therefore
                // destroyed after this object.
                TranslationRequestRunner& runner;
                Run& run;
                const std::string& label;
                std::size_t slot;
                TargetJoin& join;
                const ResultCallback& onResult;
                std::chrono::steady_clock::time_point start;
                ~HandBack() {
                    try {
                        auto& s = runner.m_p.statistics();
                        std::string t(core::trim(textfix::FixMojibake(run.text)));
                        if (t.empty()) t = std::string(kNoResultMarker);
                        std::int64_t cost = millisSince(runner.m_p.deps().clock, start);
                        join.lines[slot] = fmt::format("[{}] {}", displayLanguageTag(label), t);
                        s.targetCompleted.fetch_add(1);
                        if (run.success) {
                            s.targetSuccess.fetch_add(1);
                        } else {
                            // A timeout is counted as a failure too, so failures include the
                            // timeouts.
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
                        // Comes before the release, so every run's callback has returned by the
                        // time the summary is built.
                        if (onResult) onResult(std::move(r));
                    } catch (...) {
                        core::logf("[翻译结果] hand-back failed: lang= {}", label);
                    }
                    // Outside the try block, so a throwing callback cannot keep the count above
                    // zero, which would leave the request uncompleted and translateTargets
                    // waiting.
                    join.release();
                }
            } handBack{*this, run, label, slot, *join, onResult, start};

            // Fetched once per run, so the name, the translation and the remembered context all
            // belong to the same translator even if the current one changes meanwhile.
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
            // A cancelled run counts as superseded if its generation is no longer active,
            // otherwise as canceled. The hand-back counts it among the completed targets as well.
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
                // Overrides the translator's own success: a reply that cleaning reduces to nothing
                // is counted as failed and shown with the marker.
                run.success = false;
            }
            run.text = out;
            // Text opening with "(" is not remembered as context, which also leaves out a
            // translation such as "(laughs) Hello".
            if (!source.empty() && !core::trim(out).starts_with("(")) {
                // The setter with languages is tried first, so a translator offering both gets
                // only that call. Without a translator both casts yield null and nothing is
                // remembered.
                if (auto* byLang = dynamic_cast<translate::PreviousTranslationSetterByLang*>(translator.get())) {
                    byLang->SetPreviousTranslationByLang(source, target, text, out);
                } else if (auto* plain = dynamic_cast<translate::PreviousTranslationSetter*>(translator.get())) {
                    plain->SetPreviousTranslation(text, out);
                }
            }
        });
    }
}

}  // namespace orvanta::pipeline
