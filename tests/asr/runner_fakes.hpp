/*
 * Test doubles that let a recognition runner work on one thread while the test watches from
 * another. The sink runs a posted task on the caller's own thread, so when post returns, the
 * intake and console calls made inside the task have already happened. The intake and console
 * store what they are given under a mutex or count it in atomics, and their accessors hand out
 * copies. The sentence rules are driven only by the text and the time passed to them, so a manual
 * clock controls them fully.
 */
#pragma once
// Fakes of the runners' neighbours: a UI sink that runs tasks at once (one at a time, as the UI
// thread would) and records their names, the pipeline intake and the console.
#include <atomic>
#include <chrono>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "asr/runner_services.hpp"
#include "core/strings.hpp"
#include "core/ui_tasks.hpp"
#include "core/utf8.hpp"

namespace orvanta::testing {

class InlineUISink final : public core::TaskSink {
public:
    void post(std::string_view source, std::function<void()> fn, core::TaskKind = core::TaskKind::Essential) override {
        // Held for the whole task, so tasks from two threads never overlap. The mutex is not
        // recursive, so a task must not post to the same sink.
        std::lock_guard run(m_runMu);
        {
            std::lock_guard lock(m_mu);
            // The lock on the names ends before fn runs, which lets a task, or a test thread, call
            // names or count while the task is still going.
            m_names.emplace_back(source);
        }
        fn();
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(m_mu);
        return m_names;
    }
    int count(std::string_view name) const {
        std::lock_guard lock(m_mu);
        int n = 0;
        for (const auto& s : m_names) n += s == name;
        return n;
    }

private:
    std::mutex m_runMu;
    mutable std::mutex m_mu;
    std::vector<std::string> m_names;
};

struct AppliedText {
    std::string source, language, text;
    bool final = false;
    // Compares all four fields, so one EXPECT_EQ covers source, language, text and the final flag.
    bool operator==(const AppliedText&) const = default;
};

class FakeIntake final : public asr::RecognitionIntake {
public:
    void applyASRResult(std::string_view source, std::string_view language, std::string_view text, bool final) override {
        std::lock_guard lock(mu);
        applied.push_back({std::string(source), std::string(language), std::string(text), final});
    }
    void applyASRLiveSnapshot(std::string_view text) override {
        std::lock_guard lock(mu);
        snapshots.emplace_back(text);
    }
    void countFinalApplied() override { ++finalsApplied; }
    void queueASRLiveUpdate(std::string_view, std::string_view, std::string_view text) override {
        std::lock_guard lock(mu);
        live.emplace_back(text);
    }
    void countFinalProduced() override { ++finalsProduced; }
    void markASRSessionStarted() override { ++sessionsStarted; }
    std::string canonicalSourceText() override {
        std::lock_guard lock(mu);
        return canonical;
    }
    std::string liveSourceText() override {
        std::lock_guard lock(mu);
        return liveText;
    }
    std::string normalizeASRRecognizedText(std::string_view text) override { return core::collapseSpaces(text); }
    // The cut goes by rune count alone and is trimmed afterwards, so the result can be shorter
    // than asked; no boundary is searched for.
    std::string trimTrailingTextWindowPreferBoundary(std::string_view text, std::size_t runes) override {
        return std::string(core::trim(core::utf8::lastRunes(text, runes)));
    }

    std::vector<AppliedText> finals() {
        std::lock_guard lock(mu);
        std::vector<AppliedText> out;
        for (auto& a : applied)
            if (a.final) out.push_back(a);
        return out;
    }
    // Copies, for tests that read while a runner writes.
    std::vector<std::string> liveTexts() {
        std::lock_guard lock(mu);
        return live;
    }
    std::vector<std::string> snapshotTexts() {
        std::lock_guard lock(mu);
        return snapshots;
    }

    // Guards the vectors and strings below. The counters are atomics outside it, so a counter and
    // a list are not read as one snapshot.
    std::mutex mu;
    std::vector<AppliedText> applied;
    std::vector<std::string> snapshots;
    std::vector<std::string> live;
    std::string canonical, liveText;
    std::atomic<int> finalsApplied{0}, finalsProduced{0}, sessionsStarted{0};
};

class FakeConsole final : public asr::RecognitionConsole {
public:
    void setASRLabel(std::string text) override {
        std::lock_guard lock(mu);
        asrLabels.push_back(std::move(text));
    }
    void setStatusLabel(std::string text) override {
        std::lock_guard lock(mu);
        statusLabels.push_back(std::move(text));
    }
    void stopASR() override {
        // Counted before the callback runs: a callback that cancels the runner cannot let it
        // finish while stops is still 0.
        ++stops;
        std::function<void()> fn;
        {
            std::lock_guard lock(mu);
            // Copied under the lock and called after it is released, so the callback may use the
            // console's other methods without a deadlock.
            fn = onStop;
        }
        if (fn) fn();
    }
    // What the stop does besides counting; may be set while a runner runs.
    void setOnStop(std::function<void()> fn) {
        std::lock_guard lock(mu);
        onStop = std::move(fn);
    }
    void refreshASRButton() override { ++refreshes; }
    std::string currentSourceLang() override {
        std::lock_guard lock(mu);
        return sourceLang;
    }
    // Read without the lock, so a test sets region before it starts the runner.
    std::string currentDashScopeRegion() override { return region; }
    asr::QwenProfileValues currentDisplayProfile() override {
        std::lock_guard lock(mu);
        return profile;
    }
    void endRecognitionSession(std::uint64_t seq) override { endedSeq = static_cast<int>(seq); }

    std::vector<std::string> labels() {
        std::lock_guard lock(mu);
        return asrLabels;
    }
    std::vector<std::string> statuses() {
        std::lock_guard lock(mu);
        return statusLabels;
    }

    std::mutex mu;
    std::vector<std::string> asrLabels, statusLabels;
    std::string sourceLang = "中文";
    std::string region = "singapore";
    asr::QwenProfileValues profile{300, 1, 2800, 150};
    // endedSeq stays -1 until endRecognitionSession is called, which keeps "not ended" apart from
    // every small session number.
    std::atomic<int> stops{0}, refreshes{0}, endedSeq{-1};

private:
    std::function<void()> onStop;
};

// Cut-off and guard following the rules the pipeline gives them, with marks "，。".
class SimpleCutoff final : public asr::PunctuationCutoff {
public:
    // Offers the text up to the second mark after the consumed runes, once that same cut has stood
    // for 600 ms. With nothing consumed, "好，好。" becomes the candidate at 0 ms, gives false at 500
    // ms and is returned with true at 600 ms.
    std::pair<std::string, bool> Check(std::string_view text, core::SteadyTime now) override {
        std::u32string runes = core::utf8::toRunes(text);
        // A text shorter than the consumed part is taken as a new one and read from its first
        // rune; this also keeps the substr start in range.
        if (runes.size() < m_consumed) m_consumed = 0;
        int marks = 0;
        for (std::size_t i = m_consumed; i < runes.size(); ++i) {
            if (runes[i] == U'，' || runes[i] == U'。') {
                if (++marks == 2) {
                    std::string cut(core::trim(core::utf8::fromRunes(std::u32string_view(runes).substr(m_consumed, i + 1 - m_consumed))));
                    if (cut == m_candidate) {
                        // Neither the candidate nor m_consumed changes here, so the caller must
                        // move the consumed count on, or the next Check returns the same cut
                        // again.
                        if (now - m_since >= std::chrono::milliseconds(600)) return {cut, true};
                        return {"", false};
                    }
                    m_candidate = cut;
                    m_since = now;
                    return {"", false};
                }
            }
        }
        // With fewer than two marks left there is no cut, and a later one has to wait its full
        // time.
        m_candidate.clear();
        return {"", false};
    }
    std::size_t consumedRunes() const override { return m_consumed; }
    void setConsumedRunes(std::size_t r) override { m_consumed = r; }
    void clearCandidate() override { m_candidate.clear(); }

private:
    std::size_t m_consumed = 0;
    std::string m_candidate;
    core::SteadyTime m_since{};
};

class SimpleGuard final : public asr::StartGuard {
public:
    // While armed, the first call opens a 180 ms window and later calls replace the held text. "a"
    // at 0 ms and "ab" at 100 ms give false; "abc" at 180 ms comes back with true. There is no
    // timer: the release needs a call at or after the end of the window.
    std::pair<std::string, bool> Filter(std::string_view text, core::SteadyTime now) override {
        if (!m_armed) return {std::string(text), true};
        m_held = text;
        if (!m_holding) {
            m_holding = true;
            m_releaseAt = now + std::chrono::milliseconds(180);
            return {"", false};
        }
        if (now >= m_releaseAt) {
            m_armed = false;
            return {m_held, true};
        }
        return {"", false};
    }
    // m_releaseAt can keep its old value, because the next Filter sees m_holding false and sets it
    // anew.
    void rearm() override {
        m_armed = true;
        m_holding = false;
        m_held.clear();
    }

private:
    bool m_armed = true, m_holding = false;
    std::string m_held;
    core::SteadyTime m_releaseAt{};
};

struct SimpleRules final : asr::SentenceRules {
    std::unique_ptr<asr::PunctuationCutoff> makeCutoff() override { return std::make_unique<SimpleCutoff>(); }
    std::unique_ptr<asr::StartGuard> makeGuard() override { return std::make_unique<SimpleGuard>(); }
};

}  // namespace orvanta::testing
