/*
 * Builds a TextPipeline around in-memory doubles and lets a test drive it step by step. Text goes
 * in through final or interim, background work starts through TrackedTasks, requests are answered
 * by ScriptedTranslator, and pumpUntil or settle runs the queued UI work until the results can be
 * read from the recording structs. The manual clock stands still until a test advances it, while
 * waiting for background threads uses real time. The callbacks made in build capture the fixture,
 * so teardown has an order: cancel the requests, join the threads, drop the log sink, then let the
 * members go.
 */
#pragma once
// A text pipeline wired to stand-ins: real UI-task queues pumped by the test thread (the UI
// thread), a manual clock, tracked background threads, recording surfaces and a scripted
// translator.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/latency_window.hpp"
#include "core/log.hpp"
#include "core/ui_tasks.hpp"
#include "pipeline/status_line.hpp"
#include "pipeline/text_pipeline.hpp"
#include "pipeline/translation_text.hpp"
#include "support/manual_clock.hpp"
#include "support/pipeline_deps.hpp"
#include "translate/translator.hpp"

namespace orvanta::pipeline::flowtest {

using namespace std::chrono_literals;

// Starts background tasks on threads the fixture joins before anything is torn down.
class TrackedTasks {
public:
    ~TrackedTasks() { joinAll(); }
    // The returned starter captures this, so it must not be called once the TrackedTasks is gone.
    // The task counts as running before the starter returns, so a running() check right after a
    // start can't miss it.
    core::SafeGo starter() {
        return [this](std::string name, std::function<void()> fn) {
            std::lock_guard lock(m_mu);
            m_names.push_back(name);
            ++m_running;
            // Keeps the iterator, not the name: multiset iterators survive other inserts and
            // erases, so with two tasks of one name each removes its own entry at the end.
            auto running = m_runningNames.insert(name);
            m_threads.emplace_back([this, running, fn = std::move(fn)] {
                // An exception leaving a thread function would terminate the process. Swallowing
                // it also makes sure the bookkeeping below runs; otherwise running() would stay
                // above zero and settle would time out.
                try {
                    fn();
                } catch (...) {
                }
                std::lock_guard lock(m_mu);
                --m_running;
                m_runningNames.erase(running);
            });
        };
    }
    int running() const {
        std::lock_guard lock(m_mu);
        return m_running;
    }
    // Names of the tasks started so far, in start order; finished tasks stay in the list, unlike
    // in runningNamed.
    std::vector<std::string> names() const {
        std::lock_guard lock(m_mu);
        return m_names;
    }
    // Tasks running now whose name begins with prefix.
    int runningNamed(std::string_view prefix) const {
        std::lock_guard lock(m_mu);
        return static_cast<int>(std::count_if(m_runningNames.begin(), m_runningNames.end(),
                                              [&](const std::string& n) { return n.starts_with(prefix); }));
    }
    // Takes the threads out under the lock and joins them outside it, because a finishing task
    // needs m_mu for its own bookkeeping. A joined task may have started others meanwhile, so it
    // repeats until a pass finds no thread left. It must not be called from a tracked task, which
    // would then join itself.
    void joinAll() {
        for (;;) {
            std::vector<std::thread> threads;
            {
                std::lock_guard lock(m_mu);
                threads.swap(m_threads);
            }
            if (threads.empty()) return;
            for (auto& t : threads) t.join();
        }
    }

private:
    mutable std::mutex m_mu;
    std::vector<std::thread> m_threads;
    std::vector<std::string> m_names;
    std::multiset<std::string> m_runningNames;
    int m_running = 0;
};

// One step of the scripted translator for one target code.
using Step = std::function<core::Result<std::string>(const core::ContextPtr& ctx, const std::string& text)>;

inline Step answer(std::string out) {
    return [out](const core::ContextPtr&, const std::string&) -> core::Result<std::string> { return out; };
}
inline Step failWith(std::string err) {
    return [err](const core::ContextPtr&, const std::string&) -> core::Result<std::string> { return core::fail(err); };
}
// Translates every known source sentence found in the text, in the order they appear (a request
// that carries several sentences gets all their translations, space-separated).
inline Step translateEach(std::vector<std::pair<std::string, std::string>> table) {
    // Sorts the hits by position in the text, not by table order. With the table {"B","b"},
    // {"A","a"} and the text "A B", the hits are (2,"b") and (0,"a"), and the answer is "a b".
    return [table](const core::ContextPtr&, const std::string& text) -> core::Result<std::string> {
        std::vector<std::pair<std::size_t, std::string>> found;
        for (const auto& [source, out] : table) {
            // Looks for the first occurrence only: a sentence that stands twice in the text is
            // translated once.
            if (auto at = text.find(source); at != std::string::npos) found.emplace_back(at, out);
        }
        std::sort(found.begin(), found.end());
        std::string joined;
        for (const auto& f : found) joined += (joined.empty() ? "" : " ") + f.second;
        // A text with no known sentence is an error rather than an empty answer, so an unexpected
        // request shows up in the test.
        if (joined.empty()) return core::fail("no translation for " + text);
        return joined;
    };
}
// Blocks until the attempt's context ends and reports the context's error.
inline Step blockUntilDone() {
    return [](const core::ContextPtr& ctx, const std::string&) -> core::Result<std::string> {
        // The order matters: err() is dereferenced below, so it may be read only after the wait
        // has seen the context end.
        ctx->wait();
        return core::fail(core::Error::wrap("chat completions", *ctx->err()));
    };
}

// A gate a step waits on until the test opens it (or the attempt's context ends).
class Gate {
public:
    // Opening is for good: there is no way to close a gate again, and steps that reach it later
    // pass straight through.
    void open() {
        std::lock_guard lock(m_mu);
        m_open = true;
        m_cv.notify_all();
    }
    void waitOpen(const core::ContextPtr& ctx) {
        // Waits in slices of 2 ms because only open() signals m_cv. The end of the context does
        // not, so it is noticed at the next wake-up.
        std::unique_lock lock(m_mu);
        while (!m_open && !ctx->done()) m_cv.wait_for(lock, 2ms);
    }
    // The step keeps a pointer to this gate, so the gate must outlive each request that uses it.
    // next runs even when the wait ended because the context did; it gets the same ctx and can
    // check it.
    Step then(Step next) {
        return [this, next](const core::ContextPtr& ctx, const std::string& text) {
            waitOpen(ctx);
            return next(ctx, text);
        };
    }

private:
    std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Answers requests from per-target scripts and records what it was asked. Steps given with push
// are used up one per call in the order they were pushed; after that the target's byDefault step
// answers as often as needed. The mutex covers scripts and records, since requests come from
// background threads while the test reads.
class ScriptedTranslator final : public translate::Translator, public translate::PreviousTranslationSetterByLang {
public:
    std::string Name() const override { return "scripted"; }
    core::Result<std::string> Translate(const core::ContextPtr& ctx, std::string_view, std::string_view target,
                                        std::string_view text) override {
        // The step is copied out under the lock and run after it is released. A step that blocks
        // on a gate or a context would otherwise hold up calls(), push() and requests for other
        // targets.
        Step step;
        {
            std::lock_guard lock(m_mu);
            // Recorded as "target:text" before a step is chosen, so calls() also holds requests
            // that fail, wait or have no script.
            m_calls.push_back(std::string(target) + ":" + std::string(text));
            auto& q = m_steps[std::string(target)];
            if (!q.empty()) {
                step = q.front();
                q.erase(q.begin());
            } else if (auto it = m_defaults.find(std::string(target)); it != m_defaults.end()) {
                step = it->second;
            }
        }
        if (!step) return core::fail("no script for " + std::string(target));
        return step(ctx, std::string(text));
    }
    void SetPreviousTranslationByLang(std::string_view source, std::string_view target, std::string_view sourceText,
                                      std::string_view translated) override {
        std::lock_guard lock(m_mu);
        // Recorded as "source>target:sourceText=translated", one entry per call.
        m_context.push_back(std::string(source) + ">" + std::string(target) + ":" + std::string(sourceText) + "=" +
                            std::string(translated));
    }

    void push(const std::string& target, Step step) {
        std::lock_guard lock(m_mu);
        m_steps[target].push_back(std::move(step));
    }
    // Replaces an earlier default for the target. Steps already pushed still go first.
    void byDefault(const std::string& target, Step step) {
        std::lock_guard lock(m_mu);
        m_defaults[target] = std::move(step);
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(m_mu);
        return m_calls;
    }
    std::vector<std::string> contextFed() const {
        std::lock_guard lock(m_mu);
        return m_context;
    }

private:
    mutable std::mutex m_mu;
    std::map<std::string, std::vector<Step>> m_steps;
    std::map<std::string, Step> m_defaults;
    std::vector<std::string> m_calls;
    std::vector<std::string> m_context;
};

struct RecordingSurface final : SubtitleSurface {
    void SetStreaming(const std::string& committed, const std::string& live, JoinSpacing liveJoin) override {
        streamingCalls++;
        lastCommitted = committed;
        lastLive = live;
        lastJoin = liveJoin;
    }
    // The speaker stream's text as its reader sees it: the live text after the committed text.
    std::string shownText() const { return joinWithSpacing(lastCommitted, lastLive, lastJoin); }
    // How the live text joins the committed text, from the last SetStreaming call; shownText needs
    // it to rebuild what the reader sees.
    JoinSpacing lastJoin = JoinSpacing::ByScript;
    // Shares lastLive with SetStreaming but leaves lastCommitted and lastJoin alone, so after a
    // cue update read cues and lastLive rather than shownText().
    void SetStreamingLockedCues(const std::vector<std::string>& c, const std::string& live) override {
        cueCalls++;
        cues = c;
        lastLive = live;
    }
    int streamingCalls = 0;
    int cueCalls = 0;
    std::string lastCommitted, lastLive;
    std::vector<std::string> cues;
};

struct RecordingSingleWindow final : SingleWindowSink {
    void UpdateSource(const std::string& committed, const std::string& live, JoinSpacing) override {
        // The bar separates the two parts: committed "Hello. Fine." with no live text gives
        // "Hello. Fine.|".
        source = committed + "|" + live;
    }
    // Keeps the latest cues per language; the last argument is not recorded.
    void UpdateLang(const std::string& language, const std::vector<std::string>& cues, const std::string&) override {
        langs[language] = cues;
    }
    // Notes the request only. The cues in langs stay, so a test checks cleared to see that a
    // language was cleared.
    void ClearLang(const std::string& language) override { cleared.push_back(language); }
    std::string source;
    std::map<std::string, std::vector<std::string>> langs;
    std::vector<std::string> cleared;
};

// The registry as the pipeline sees it: displays appear on ensureTranslationWindow.
struct FakeWindows final : TranslationWindows {
    // Returns nullptr until ensureTranslationWindow has made the display. The surface is held by
    // unique_ptr, so its address stays the same as further languages are added.
    SubtitleSurface* languageDisplay(std::string_view language) override {
        auto it = displays.find(std::string(language));
        return it == displays.end() ? nullptr : it->second.get();
    }
    std::vector<std::string> displayLanguages() override {
        std::vector<std::string> out;
        for (auto& [lang, d] : displays) out.push_back(lang);
        return out;
    }
    // Calling it again for a language keeps the existing display and what it recorded. In single
    // mode a display is made but no window, so languageDisplay finds the language while hasWindow
    // says no.
    void ensureTranslationWindow(std::string_view language) override {
        auto& d = displays[std::string(language)];
        if (!d) d = std::make_unique<RecordingSurface>();
        if (!singleMode) windows.insert(std::string(language));
    }
    bool hasWindow(std::string_view language) override { return windows.contains(std::string(language)); }
    // True once per language. A refusal because the projection is hidden or single mode is on does
    // not mark the language, so a later call can still succeed.
    bool markShownForArrival(std::string_view language) override {
        std::lock_guard lock(mu);
        std::string l(language);
        if (shown.contains(l) || !projectionVisible || singleMode) return false;
        shown.insert(l);
        return true;
    }
    bool singleWindowMode() override { return singleMode; }
    void enqueueArrivalShow(std::string_view language) override { arrivals.push_back(std::string(language)); }
    void applyWindowOptionsLater(std::string_view language) override { reoptioned.push_back(std::string(language)); }
    void clearAllSubtitleDisplays() override { clearAllCalls++; }

    // Reads a display for assertions. The cast holds because ensureTranslationWindow stores
    // nothing but RecordingSurface. For a missing language the test is marked failed and a shared
    // dummy is returned, so the caller's next check does not dereference null.
    RecordingSurface& display(const std::string& language) {
        auto* d = static_cast<RecordingSurface*>(languageDisplay(language));
        EXPECT_NE(d, nullptr) << language;
        static RecordingSurface none;
        return d ? *d : none;
    }

    std::mutex mu;
    std::map<std::string, std::unique_ptr<RecordingSurface>> displays;
    std::set<std::string> windows;
    std::set<std::string> shown;
    bool projectionVisible = true;
    bool singleMode = false;
    std::vector<std::string> arrivals, reoptioned;
    int clearAllCalls = 0;
};

struct FakeSilenceTarget final : SilenceDurationTarget {
    core::Status SetSilenceDurationMS(std::int64_t ms, std::string_view lang) override {
        // Recorded before the outcome is decided, so attempts that fail through failWith are in
        // calls too.
        calls.push_back(ms);
        this->lang = std::string(lang);
        if (failWith.empty()) return {};
        return core::fail(failWith);
    }
    std::vector<std::int64_t> calls;
    std::string lang;
    std::string failWith;
};

class FlowFixture : public ::testing::Test {
protected:
    // Installed in the constructor, before SetUp builds the pipeline, so that log lines written
    // during the build are captured as well.
    FlowFixture() { core::setLogSink([this](std::string_view line) { recordLog(line); }); }
    ~FlowFixture() override {
        // Background work ends before the pipeline it uses: a cancel that drops the translations
        // ends every running request (the stop of recognition lets one finish).
        if (pipeline)
            pipeline->reset().cancelTranslationPipeline(ClearPreview::Yes, ClearOverlay::No, ResetStream::Yes, "test_end");
        // Must follow the cancel above: a step like blockUntilDone returns only when its context
        // ends, and joining it earlier would hang.
        tasks.joinAll();
        // Comes after the join because tasks may log until they end. The sink captures this and
        // must not outlive the fixture.
        core::setLogSink(nullptr);
    }

    // Built here and not in the constructor because build calls the virtual profileTable and
    // requestTaskStarter, and overrides in derived fixtures are not reached while the base is
    // being constructed.
    void SetUp() override { build(); }

    virtual DisplayProfileTable profileTable() { return compiledDisplayProfiles(); }
    // Where a request's own tasks run ("translation_request", "translate_target_...").
    virtual core::SafeGo requestTaskStarter() { return tasks.starter(); }

    void build() {
        profiles = profileTable();
        translator = std::make_shared<ScriptedTranslator>();
        PipelineDeps deps = testing::barePipelineDeps(ui, clock, tasks.starter(), rules, words);
        deps.requestTasks = requestTaskStarter();
        // The status line as the console has it: anyone writes it, and the pipeline is told its
        // revision and when (on the manual clock) it was last written.
        deps.labels.setStatus = [this](std::string t) { writeStatus(std::move(t)); };
        deps.labels.statusRevision = [this] { return statusRevision; };
        deps.labels.statusWrittenAt = [this] { return statusWrittenAt; };
        deps.labels.setASRLabel = [this](std::string t) { asrLabel = std::move(t); };
        deps.labels.setDiagnostics = [this](std::string t) { diagnostics = std::move(t); };
        // Calls back into the intake synchronously, so the pipeline sees its own writes to the
        // entry come back as changes. It uses the pipeline member, which is set only once
        // construction has finished, so this label must not be written from the TextPipeline
        // constructor.
        deps.labels.setManualEntry = [this](std::string t) {
            manualEntry = t;
            pipeline->intake().onManualEntryChanged(t);  // the entry's change handler fires too
        };
        deps.languages.currentSourceLang = [this] {
            std::lock_guard lock(langMu);
            return speaker;
        };
        // Leaves out blank targets, the speaker's own language and repeats. With the default
        // targets, the speaker "中文" gets both "英语" and "泰语", while the speaker "英语" gets only
        // "泰语".
        deps.languages.targetsExceptSource = [this](std::string_view sp) {
            std::lock_guard lock(langMu);
            std::vector<std::string> out;
            for (const auto& t : targets) {
                if (normalizedLangKey(t).empty() || sameLanguage(t, sp)) continue;
                bool dup = false;
                // Repeats are judged by sameLanguage, not by spelling; the first spelling in
                // targets is the one kept.
                for (const auto& o : out) dup = dup || sameLanguage(o, t);
                if (!dup) out.push_back(t);
            }
            return out;
        };
        deps.translateEnabled = [this] { return enabled.load(); };
        deps.displayMode = [this] { return mode.load(); };
        // Looked up on each call, so a test can set serviceTranslator after the build. The return
        // type is spelled out because the two branches return different shared_ptr types, which a
        // lambda can't deduce.
        deps.currentTranslator = [this]() -> std::shared_ptr<translate::Translator> {
            std::lock_guard lock(translatorMu);
            if (serviceTranslator) return serviceTranslator;
            return translator;
        };
        deps.speakerStream = &speakerSurface;
        deps.singleWindow = &single;
        deps.windows = &windows;
        // Kept twice: the raw values for exact checks, and the window for figures computed over
        // time. The list's lock is released before the window is touched.
        deps.recordSentenceEndLatency = [this](std::int64_t ms) {
            {
                std::lock_guard lock(latencyMu);
                latencies.push_back(ms);
            }
            sentenceEndWindow.Record(static_cast<std::uint64_t>(ms));
        };
        deps.recordPreviewLatency = [this](std::int64_t ms) {
            {
                std::lock_guard lock(latencyMu);
                previewLatencies.push_back(ms);
            }
            previewWindow.Record(static_cast<std::uint64_t>(ms));
        };
        // Read at call time: a test switches the engine with qwenSelected alone, and nullptr means
        // no such engine is selected.
        deps.selectedQwenEngine = [this]() -> SilenceDurationTarget* { return qwenSelected ? &qwen : nullptr; };
        deps.configuredQwenSilenceMs = [this] { return configuredSilence; };
        // The pipeline gets the address of the member, not a copy, which is why build fills
        // profiles first and why it must outlive the pipeline.
        deps.profiles = &profiles;
        pipeline = std::make_unique<TextPipeline>(std::move(deps));
    }

    // The UI thread's share of the work: pump until pred holds (real-time deadline for the
    // background threads).
    bool pumpUntil(const std::function<bool()>& pred, std::chrono::seconds limit = 10s) {
        // Real time on purpose: the manual clock does not move during the loop, so a deadline on
        // it would never pass.
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            ui.pump();
            if (pred()) return true;
            std::this_thread::sleep_for(1ms);
        }
        // One last round after the deadline, for work that arrived during the final sleep. It also
        // means that a limit of zero still pumps and checks once.
        ui.pump();
        return pred();
    }
    // Until no background task runs and nothing is queued.
    bool settle() {
        // The order of the two checks matters. A task that posts its result and then ends has
        // already posted when running() reads zero, so reading depth() second sees it; the other
        // way round, a post between the two reads would be missed. Work delayed on the manual
        // clock is not counted until the clock reaches it.
        return pumpUntil([this] { return tasks.running() == 0 && ui.depth() == 0; });
    }
    bool idle() { return pipeline->scheduler().ActiveGenerationCount() == 0; }
    // The status line's texts stand their time: the clock moves on, a text's time at a step, until
    // the last text waiting and the idle state after the quiet are on the line.
    bool lineStands() {
        // The bound is inclusive, so the clock ends up past the quiet period and not just at it: a
        // quiet of 2.5 steps takes passes at 0, 1 and 2, which move the clock 3 steps. Each step
        // is settled before the next, because a text put on the line then starts its own time.
        for (auto passed = core::Duration::zero(); passed <= kQuietBeforeIdle; passed += kOwnTextStands) {
            clock.advance(kOwnTextStands);
            if (!settle()) return false;
        }
        return true;
    }

    // A final result as the runners hand it over.
    void final(std::string_view text, std::string_view source = "FunASR") {
        // Runs on the test thread without going through the UI queue. The two counts must stay
        // paired around the commit: a final counted as produced but not as applied holds back
        // queued live updates. The language passed is "中文" whatever speaker says.
        auto& in = pipeline->intake();
        in.countFinalProduced();
        in.applyASRResult(source, "中文", text, true);
        in.countFinalApplied();
    }
    void interim(std::string_view text, std::string_view source = "FunASR") {
        // Applied at once, bypassing the coalescing of queueASRLiveUpdate; tests of that path call
        // the queue themselves.
        pipeline->intake().applyASRResult(source, "中文", text, false);
    }

    // The only place that changes the revision. It grows by one even when the same text is written
    // again, so a write by someone else can be told from none at all.
    void writeStatus(std::string t) {
        statusHistory.push_back(std::move(t));
        ++statusRevision;
        statusWrittenAt = clock.now();
    }
    // What someone other than the pipeline writes on the status line (an action's answer).
    void othersWrite(std::string t) { writeStatus(std::move(t)); }
    std::string status() const { return statusHistory.empty() ? std::string() : statusHistory.back(); }
    // Compares whole texts over the full history, so it also finds a status that has since been
    // overwritten. logged, in contrast, matches part of a line.
    bool statusSeen(const std::string& s) const {
        for (const auto& h : statusHistory)
            if (h == s) return true;
        return false;
    }
    bool logged(std::string_view needle) {
        std::lock_guard lock(logMu);
        for (const auto& l : logLines)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }
    // Counts lines, not occurrences: a line that holds needle twice adds one.
    int loggedCount(std::string_view needle) {
        std::lock_guard lock(logMu);
        int n = 0;
        for (const auto& l : logLines)
            if (l.find(needle) != std::string::npos) ++n;
        return n;
    }
    // Takes effect at the pipeline's next call of targetsExceptSource, with no rebuild; langMu
    // keeps that call from seeing a half-replaced list.
    void setTargets(std::vector<std::string> t) {
        std::lock_guard lock(langMu);
        targets = std::move(t);
    }

    void recordLog(std::string_view line) {
        // Log lines can come from background tasks, so writing and searching them share logMu.
        std::lock_guard lock(logMu);
        logLines.emplace_back(line);
    }

    // Must stay declared before the latency windows, whose initialisers take it by name, and
    // before the pipeline that runs on it.
    testing::ManualClock clock;
    core::UITaskQueues ui;
    SharedReplacementRules rules;
    SharedSensitiveWords words;
    RecordingSurface speakerSurface;
    RecordingSingleWindow single;
    FakeWindows windows;
    FakeSilenceTarget qwen;
    bool qwenSelected = false;
    // Empty means that no silence duration is configured, which is different from a configured
    // zero.
    std::optional<std::int64_t> configuredSilence;
    DisplayProfileTable profiles;
    std::shared_ptr<ScriptedTranslator> translator;
    // A real client of a stand-in service, used instead of the scripted one when set.
    std::mutex translatorMu;
    std::shared_ptr<translate::Translator> serviceTranslator;

    std::mutex langMu;
    std::string speaker = "中文";
    std::vector<std::string> targets{"英语", "泰语"};
    std::atomic<bool> enabled{true};
    std::atomic<DisplayMode> mode{DisplayMode::Projection};

    std::vector<std::string> statusHistory;
    std::uint64_t statusRevision = 0;
    std::chrono::steady_clock::time_point statusWrittenAt{};
    std::string asrLabel, diagnostics, manualEntry;
    std::mutex latencyMu;
    std::vector<std::int64_t> latencies;  // sentence end
    std::vector<std::int64_t> previewLatencies;
    // The console's two latency windows, on the fixture's clock.
    core::sloLatencyWindow sentenceEndWindow{clock};
    core::sloLatencyWindow previewWindow{clock};
    std::mutex logMu;
    std::vector<std::string> logLines;

    TrackedTasks tasks;  // joined before the pipeline goes
    // Declared last so that it is destroyed first, while the surfaces, queues, rules and clock its
    // dependencies refer to still exist. New members that the pipeline points to belong above it.
    std::unique_ptr<TextPipeline> pipeline;
};

}  // namespace orvanta::pipeline::flowtest
