#pragma once
// Stand-ins for the console's widgets, the capture panel, the text pipeline and the engines, and
// a temporary settings folder, shared by the recognition console tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asr/runner_services.hpp"
#include "console/recognition/asr_engines.hpp"
#include "console/controls/translator_holder.hpp"
#include "core/prefs.hpp"

namespace orvanta::console::testing {

// Polls about every 2 ms until pred holds or the limit runs out. The step, if given, runs on the
// calling thread before each check, so it can drive work that pred waits for. The return value is
// the last pred result, so callers have to assert on it.
template <class Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10),
               const std::function<void()>& step = {}) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (step) step();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last step and check after the deadline: with a limit of 0 the loop body may never run,
    // yet pred is still evaluated once, and a condition met during the final sleep still counts.
    if (step) step();
    return pred();
}

// Keeps the texts in the order they were set as well as the latest, so a test can check a message
// that was soon replaced. Readers get copies taken under the lock.
class FakeLabel final : public TextSink {
public:
    void SetText(std::string text) override {
        std::lock_guard lock(m_mu);
        // The copy into the history has to come before the move below, which leaves text
        // unspecified.
        m_history.push_back(text);
        m_text = std::move(text);
    }
    std::string text() const {
        std::lock_guard lock(m_mu);
        return m_text;
    }
    std::vector<std::string> history() const {
        std::lock_guard lock(m_mu);
        return m_history;
    }

private:
    mutable std::mutex m_mu;
    std::string m_text;
    std::vector<std::string> m_history;
};

class FakeButton final : public ButtonSink {
public:
    void SetText(std::string text) override { m_text = std::move(text); }
    void SetImportance(ButtonImportance importance) override { m_importance = importance; }
    void Refresh() override { ++refreshes; }
    std::string m_text;
    ButtonImportance m_importance = ButtonImportance::Medium;
    int refreshes = 0;
};

// Models a select whose handler runs on SetSelected but not on SetSelectedSilently. Replacing the
// options leaves the selection as it was, and picking the value already selected runs the handler
// again, so ignoring repeats is up to the handler's owner.
class FakeSelect final : public SelectSink {
public:
    void SetOptions(std::vector<std::string> options) override { m_options = std::move(options); }
    std::vector<std::string> Options() const override { return m_options; }
    void SetSelected(const std::string& v) override {
        // A value missing from the options changes nothing: the selection, the count and the
        // handler are left alone. With options {"A"}, SetSelected("B") keeps the old selection.
        if (std::find(m_options.begin(), m_options.end(), v) == m_options.end()) return;
        m_selected = v;
        // Counted even when no handler is attached, so zero means that no listed option was picked
        // through SetSelected.
        ++handlerRuns;
        if (m_onChanged) m_onChanged(v);
    }
    // Takes the value without checking it against the options, so it can hold something the list
    // lacks.
    void SetSelectedSilently(const std::string& v) override { m_selected = v; }
    void ClearSelected() override { m_selected.clear(); }
    std::string Selected() const override { return m_selected; }
    void SetEnabled(bool enabled) override { m_enabled = enabled; }
    void SetPlaceholder(std::string text) override { m_placeholder = std::move(text); }
    void SetOnChanged(std::function<void(const std::string&)> fn) override { m_onChanged = std::move(fn); }
    void Refresh() override {}

    std::vector<std::string> m_options;
    std::string m_selected;
    std::string m_placeholder;
    bool m_enabled = true;
    int handlerRuns = 0;
    std::function<void(const std::string&)> m_onChanged;
};

// A settings folder of its own: HOME points at a fresh temporary directory.
class TempHome {
public:
    TempHome() {
        // The process id keeps parallel test processes apart and the counter keeps instances
        // within one process apart: process 4242 gets console_asr_4242_0, then console_asr_4242_1.
        auto base = std::filesystem::temp_directory_path() /
                    ("console_asr_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
        // Clears what an earlier process with the same id may have left, so that no old settings
        // file is picked up.
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base / ".orvanta");
        m_dir = base;
        if (const char* old = std::getenv("HOME")) m_oldHome = old;
        ::setenv("HOME", base.c_str(), 1);
    }
    ~TempHome() {
        if (m_oldHome.empty())
            ::unsetenv("HOME");
        else
            ::setenv("HOME", m_oldHome.c_str(), 1);
        // The error_code overload reports a failed removal without throwing, which matters in a
        // destructor, where an escaping exception would end the program.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::filesystem::path settings(std::string_view name) const { return m_dir / ".orvanta" / std::string(name); }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text can be read back as soon as this returns.
    void write(std::string_view name, std::string_view text) const {
        std::ofstream(settings(name)) << text;
    }
    // A file that can't be opened reads as an empty string, the same as an empty file.
    std::string read(std::string_view name) const {
        std::ifstream in(settings(name));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path m_dir;
    std::string m_oldHome;
};

// An engine session output the test fills; it stays open until the session's context ends.
struct StartCall {
    core::ContextPtr ctx;
    std::string lang;
    std::shared_ptr<asr::RecognitionOutput> out;
};

class EngineLog {
public:
    std::shared_ptr<asr::RecognitionOutput> start(const core::ContextPtr& ctx, std::string lang) {
        auto out = std::make_shared<asr::RecognitionOutput>(64, 4);
        std::lock_guard lock(m_mu);
        m_starts.push_back({ctx, std::move(lang), out});
        return out;
    }
    void feed(std::string_view pcm) {
        std::lock_guard lock(m_mu);
        // Copies the bytes, since the view is only sure to be valid during the call.
        m_feeds.emplace_back(pcm);
    }
    std::vector<StartCall> starts() const {
        std::lock_guard lock(m_mu);
        return m_starts;
    }
    std::size_t startCount() const {
        std::lock_guard lock(m_mu);
        return m_starts.size();
    }
    std::vector<std::string> feeds() const {
        std::lock_guard lock(m_mu);
        return m_feeds;
    }

private:
    mutable std::mutex m_mu;
    std::vector<StartCall> m_starts;
    std::vector<std::string> m_feeds;
};

class FakeQwenEngine final : public ConsoleQwenEngine {
public:
    explicit FakeQwenEngine(asr::QwenRealtimeConfig cfg) : config(std::move(cfg)) {}
    std::shared_ptr<asr::RecognitionOutput> Start(const core::ContextPtr& ctx, std::string lang) override {
        return log.start(ctx, std::move(lang));
    }
    core::Status SetSilenceDurationMS(int, std::string_view) override { return {}; }
    bool Feed(std::string_view pcm) override {
        log.feed(pcm);
        return true;
    }
    void UpdateRegion(std::string_view region) override { regions.emplace_back(region); }
    std::string apiKey() const override { return config.APIKey; }

    asr::QwenRealtimeConfig config;
    EngineLog log;
    std::vector<std::string> regions;
};

// Setters change separate members and leave config as it was passed in, so a test can compare the
// start-up configuration with later changes. Model() is empty until SetModel is called.
class FakeInferenceEngine final : public ConsoleInferenceEngine {
public:
    explicit FakeInferenceEngine(asr::DashScopeInferenceConfig cfg) : config(std::move(cfg)) {
        // Seeds the live flag from the configuration, so SemanticPunctuationEnabled answers
        // correctly before any setter call.
        m_semantic = config.SemanticPunctuation;
    }
    std::shared_ptr<asr::RecognitionOutput> Start(const core::ContextPtr& ctx, std::string lang) override {
        return log.start(ctx, std::move(lang));
    }
    void NoteRecognizedSentence(std::string_view, int) override {}
    bool Feed(std::string_view pcm) override {
        log.feed(pcm);
        return true;
    }
    void Stop() override { ++stops; }
    void SetModel(std::string_view model) override {
        std::lock_guard lock(m_mu);
        m_model = std::string(model);
    }
    std::string Model() const override {
        std::lock_guard lock(m_mu);
        return m_model;
    }
    // Replaces the previous list, so hotwords shows the latest update and not a running total.
    void UpdateHotwords(const std::vector<std::string>& words) override { hotwords = words; }
    void SetSemanticPunctuation(bool on) override { m_semantic = on; }
    bool SemanticPunctuationEnabled() const override { return m_semantic; }
    std::string apiKey() const override { return config.APIKey; }

    asr::DashScopeInferenceConfig config;
    EngineLog log;
    std::atomic<int> stops{0};
    std::vector<std::string> hotwords;

private:
    mutable std::mutex m_mu;
    std::string m_model;
    std::atomic<bool> m_semantic{false};
};

// Builds the engines of the start-up step over a temporary settings folder with stand-in engines.
struct EngineSetup {
    // Members are destroyed in reverse order, so the engines go before the selects, label,
    // translator and preferences they were set up with, and the temporary folder goes last.
    TempHome home;
    core::MemoryPreferenceStore prefs;
    std::unique_ptr<TranslatorHolder> translator;
    FakeLabel asrLabel;
    FakeSelect regionSelect, engineSelect, punctuationSelect;
    AsrEngines engines;
    // Not owned: set by the factories in buildWith, null until those run, and valid only as long
    // as the engine handed over there lives.
    FakeQwenEngine* qwen = nullptr;
    FakeInferenceEngine* dashScope = nullptr;
    int statusLineRefreshes = 0;

    // Files left empty keep their embedded defaults.
    void build(std::string qwenJSON = {}, std::string dashScopeJSON = {}, std::string translatorJSON = {}) {
        buildWith(true, std::move(qwenJSON), std::move(dashScopeJSON), std::move(translatorJSON));
    }
    // The engines the console builds itself, over the files as they are.
    void buildWithRealEngines() { buildWith(false, {}, {}, {}); }

    void buildWith(bool standIns, std::string qwenJSON, std::string dashScopeJSON, std::string translatorJSON) {
        // Files must be written before the load below and before the engines are set up, since
        // both work from these paths.
        if (!qwenJSON.empty()) home.write("asr_qwen.json", qwenJSON);
        if (!dashScopeJSON.empty()) home.write("asr_dashscope.json", dashScopeJSON);
        if (!translatorJSON.empty()) home.write("translator.json", translatorJSON);
        // A failed assertion here returns from this function only, with translator still null and
        // no engines set up; the calling test goes on unless it checks.
        auto loaded = loadTranslationSettings(home.settings("translator.json").string());
        ASSERT_TRUE(loaded.has_value());
        translator = std::make_unique<TranslatorHolder>(prefs, loaded->settings);
        (void)translator->startUp(loaded->notFound);
        AsrEnginesStartupDeps deps{prefs, *translator, asrLabel, regionSelect, engineSelect, punctuationSelect};
        // This lambda and the factories below capture this, so the EngineSetup must stay at the
        // same address while they can be called.
        deps.refreshASRStatusLine = [this] { ++statusLineRefreshes; };
        deps.qwenConfigPath = home.settings("asr_qwen.json").string();
        deps.dashScopeConfigPath = home.settings("asr_dashscope.json").string();
        deps.translatorConfigPath = home.settings("translator.json").string();
        // Leaves both factories unset, which makes the start-up step build its own engines; qwen
        // and dashScope then stay null.
        if (!standIns) return setUpRecognitionEngines(engines, deps);
        deps.makeQwen = [this](asr::QwenRealtimeConfig cfg) {
            auto e = std::make_unique<FakeQwenEngine>(std::move(cfg));
            // The address is taken before ownership moves out, because e is null afterwards.
            qwen = e.get();
            return std::unique_ptr<ConsoleQwenEngine>(std::move(e));
        };
        deps.makeInference = [this](asr::DashScopeInferenceConfig cfg) {
            auto e = std::make_unique<FakeInferenceEngine>(std::move(cfg));
            dashScope = e.get();
            return std::unique_ptr<ConsoleInferenceEngine>(std::move(e));
        };
        setUpRecognitionEngines(engines, deps);
    }
};

// Carries two hotwords alongside enabled set to false, so passing it to build covers a disabled
// engine whose word list is not empty.
inline constexpr const char* kQwenDisabled = R"({"enabled": false, "hotwords": ["甲方", "乙方"]})";
inline constexpr const char* kDashScopeDisabled = R"({"enabled": false})";

}  // namespace orvanta::console::testing
