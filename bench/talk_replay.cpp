// A scripted two-hour talk, replayed compressed through the real text pipeline (interim and final
// recognition results into pipeline::TextPipeline, a stand-in translator answering at once on the
// pipeline's own translation threads) and the real subtitle stream models and renderers of four
// windows at their default size: the speaker window, English, Japanese and Korean. Simulated time
// moves on in display frames of 16 ms while anything is revealed, and jumps over the quiet rest of
// each sentence.
//
// Reported in one run, each late figure against the same figure early in the talk:
//   - CPU per sentence (the whole process) in the first and the last tenth of the talk;
//   - the cost of one reveal frame (the four widgets' reveal steps, layouts and line images);
//   - final-to-request latency p95: from a final recognition result to its English request;
//   - threads created during the talk (every pthread_create of the process);
//   - RSS at 10%, 50% and 100% of the talk.
// Targets: each last/first ratio within 1.3, fewer than 100 threads, RSS growth under 5 MB over
// the second half.
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "core/tasks.hpp"
#include "core/ui_tasks.hpp"
#include "display/manual_frame_ticks.hpp"
#include "display/stream/source_stream_model.hpp"
#include "display/stream/source_stream_render.hpp"
#include "display/styles/subtitle_styles.hpp"
#include "display/text/overlay_text.hpp"
#include "display/thread_count.hpp"
#include "pipeline/text_pipeline.hpp"
#include "support/manual_clock.hpp"
#include "talk_script.hpp"
#include "translate/translator.hpp"

using namespace orvanta;
using bench::Utterance;
using bench::makeTalk;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kSentences = 1500;                  // two hours at one sentence every 4.8 s
constexpr auto kSentenceTime = 4800ms;            // simulated time per sentence
constexpr int kWidth = 720, kHeight = 94;         // a subtitle window's default size, inside its root
const std::string kCJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const std::string kLatin = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";


// Answers at once, from the script, on the pipeline's translation threads; notes when each
// sentence's English request arrived.
class StandInTranslator final : public translate::Translator {
public:
    explicit StandInTranslator(const std::vector<Utterance>& talk) {
        for (std::size_t i = 0; i < talk.size(); ++i) m_index[talk[i].source] = i;
        m_talk = &talk;
        m_englishAt.assign(talk.size(), Steady::time_point{});
    }
    std::string Name() const override { return "stand-in"; }
    core::Result<std::string> Translate(const core::ContextPtr&, std::string_view, std::string_view target,
                                        std::string_view text) override {
        // A request may carry several sentences that waited together: the last one names it.
        std::string t(text);
        std::size_t best = 0;
        bool found = false;
        {
            auto it = m_index.find(t);
            if (it != m_index.end()) {
                best = it->second;
                found = true;
            } else {
                for (const auto& [src, i] : m_index)
                    if (t.ends_with(src) && (!found || i > best)) {
                        best = i;
                        found = true;
                    }
            }
        }
        if (!found) {
            std::fprintf(stderr, "stand-in: no script for %s -> %.*s\n", t.c_str(), static_cast<int>(target.size()),
                         target.data());
            return core::fail("no script for the text");
        }
        const Utterance& u = (*m_talk)[best];
        if (target == "en") {
            std::lock_guard lock(m_mu);
            if (m_englishAt[best] == Steady::time_point{}) m_englishAt[best] = Steady::now();
            return u.en;
        }
        if (target == "ja") return u.ja;
        if (target == "ko") return u.ko;
        return core::fail("unsupported target");
    }
    Steady::time_point englishAt(std::size_t i) {
        std::lock_guard lock(m_mu);
        return m_englishAt[i];
    }

private:
    const std::vector<Utterance>* m_talk = nullptr;
    std::map<std::string, std::size_t> m_index;
    std::mutex m_mu;
    std::vector<Steady::time_point> m_englishAt;
};

// One subtitle window: the stream model and its renderer at the window's size.
struct Window final : pipeline::SubtitleSurface {
    Window(display::FrameTicks& ticks, const display::SourceStreamStyle& style)
        : model(display::SourceStreamModel::create(ticks)), renderer(*model) {
        model->setRefresh([this] { renderer.layout(kWidth, kHeight); });
        model->SetReveal(true);
        model->SetStyle(style);
    }
    void SetStreaming(const std::string& committed, const std::string& live, pipeline::JoinSpacing liveJoin) override {
        model->SetStreaming(committed, live, liveJoin);
    }
    void SetStreamingLockedCues(const std::vector<std::string>& cues, const std::string& live) override {
        model->SetStreamingLockedCues(cues, live);
    }
    std::shared_ptr<display::SourceStreamModel> model;
    display::SourceStreamRenderer renderer;
};

struct Windows final : pipeline::TranslationWindows {
    std::map<std::string, Window*, std::less<>> byLang;
    pipeline::SubtitleSurface* languageDisplay(std::string_view language) override {
        auto it = byLang.find(language);
        return it == byLang.end() ? nullptr : it->second;
    }
    std::vector<std::string> displayLanguages() override {
        std::vector<std::string> out;
        for (auto& [l, w] : byLang) out.push_back(l);
        return out;
    }
    void ensureTranslationWindow(std::string_view) override {}
    bool hasWindow(std::string_view language) override { return byLang.contains(language); }
    bool markShownForArrival(std::string_view) override { return false; }
    bool singleWindowMode() override { return false; }
    void enqueueArrivalShow(std::string_view) override {}
    void applyWindowOptionsLater(std::string_view) override {}
    void clearAllSubtitleDisplays() override {}
};

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double rssMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / static_cast<double>(v.size());
}

}  // namespace

int main() {
    if (!std::filesystem::exists(kCJK) || !std::filesystem::exists(kLatin)) {
        std::printf("fonts not installed\n");
        return 0;
    }
    core::setLogSink([](std::string_view line) {
        if (std::getenv("TALK_REPLAY_LOG")) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    });
    const auto talk = makeTalk(kSentences);

    testing::ManualClock clock;
    display::testing::ManualFrameTicks frames;
    core::UITaskQueues ui;
    pipeline::SharedReplacementRules rules;
    pipeline::SharedSensitiveWords words;
    auto translator = std::make_shared<StandInTranslator>(talk);

    display::SourceStreamStyle base = display::baseSubtitleStyle(display::SubtitleStyleSettings{});
    auto styled = [&](const std::string& font) {
        auto s = base;
        s.fontPath = font;
        return s;
    };
    Window speaker(frames, styled(kCJK)), english(frames, styled(kLatin)), japanese(frames, styled(kCJK)),
        korean(frames, styled(kCJK));
    Windows windows;
    windows.byLang = {{"英语", &english}, {"日语", &japanese}, {"韩语", &korean}};
    std::vector<Window*> all = {&speaker, &english, &japanese, &korean};

    // The pipeline's background tasks start as the console starts them; their names are counted
    // so that the threads created can be told apart.
    std::mutex tasksMu;
    std::map<std::string, std::uint64_t> tasksByName;
    auto realSafeGo = core::safeGoFunc();
    core::SafeGo countingSafeGo = [&](std::string name, std::function<void()> fn) {
        {
            std::lock_guard lock(tasksMu);
            std::string kind = name.rfind("translate_target_", 0) == 0 ? "translate_target_*" : name;
            ++tasksByName[kind];
        }
        realSafeGo(std::move(name), std::move(fn));
    };
    pipeline::PipelineDeps deps{.ui = ui,
                                .clock = clock,
                                .safeGo = countingSafeGo,
                                .labels = {},
                                .languages = {},
                                .translateEnabled = [] { return true; },
                                .displayMode = [] { return pipeline::DisplayMode::Projection; },
                                .currentTranslator = [&]() -> std::shared_ptr<translate::Translator> { return translator; },
                                .replacementRules = rules,
                                .sensitiveWords = words};
    deps.labels.setStatus = [](std::string) {};
    deps.labels.setASRLabel = [](std::string) {};
    deps.labels.setDiagnostics = [](std::string) {};
    deps.labels.setManualEntry = [](std::string) {};
    deps.languages.currentSourceLang = [] { return std::string("中文"); };
    deps.languages.targetsExceptSource = [](std::string_view) {
        return std::vector<std::string>{"英语", "日语", "韩语"};
    };
    deps.speakerStream = &speaker;
    deps.windows = &windows;
    deps.recordSentenceEndLatency = [](std::int64_t) {};
    deps.selectedQwenEngine = []() -> pipeline::SilenceDurationTarget* { return nullptr; };
    deps.configuredQwenSilenceMs = [] { return std::optional<std::int64_t>{}; };
    pipeline::TextPipeline pipe(std::move(deps));
    auto& intake = pipe.intake();

    // One display frame: the pipeline's timers and UI tasks, then the widgets' reveal frames. The
    // frames' cost is summed per sentence, so that the replay itself holds nothing that grows.
    double frameSum = 0;
    std::size_t frameCount = 0;
    auto frame = [&] {
        clock.advance(16ms);
        ui.pump();
        auto a = Steady::now();
        frames.advance(16ms);
        frameSum += std::chrono::duration<double, std::micro>(Steady::now() - a).count();
        ++frameCount;
    };
    auto revealing = [&] {
        for (auto* w : all)
            if (w->model->revealState().running) return true;
        return false;
    };
    auto lastCue = [](Window& w) {
        auto cues = w.model->cueTexts();
        return cues.empty() ? std::string() : cues.back();
    };

    struct SentenceFigures {
        double cpu = 0;
        double latencyMs = 0;
        double frameMicros = 0;
        std::size_t frames = 0;
    };
    std::vector<SentenceFigures> figures(kSentences);
    double rss10 = 0, rss50 = 0, rss100 = 0;
    const std::uint64_t threadsAtStart = testing::threadsCreated();
    const auto wallStart = Steady::now();

    for (int i = 0; i < kSentences; ++i) {
        const Utterance& u = talk[static_cast<std::size_t>(i)];
        SentenceFigures& f = figures[static_cast<std::size_t>(i)];
        const double cpu0 = processCpuSeconds();
        frameSum = 0;
        frameCount = 0;
        auto simulatedStart = clock.now();
        // Interim results as the speaker talks, then the final one.
        std::size_t half = core::utf8::byteOffsetOfRune(u.source, core::utf8::runeCount(u.source) / 2);
        intake.applyASRResult("FunASR", "中文", u.source.substr(0, half), false);
        for (int k = 0; k < 20; ++k) frame();
        intake.applyASRResult("FunASR", "中文", u.source, false);
        for (int k = 0; k < 20; ++k) frame();
        const auto finalAt = Steady::now();
        intake.countFinalProduced();
        intake.applyASRResult("FunASR", "中文", u.source, true);
        intake.countFinalApplied();
        // Until the three translations stand as the newest cues of their windows.
        auto deadline = Steady::now() + 30s;
        while ((lastCue(english) != u.en || lastCue(japanese) != u.ja || lastCue(korean) != u.ko) &&
               Steady::now() < deadline) {
            frame();
            if (ui.depth() == 0) std::this_thread::sleep_for(100us);
        }
        if (Steady::now() >= deadline) {
            std::printf("sentence %d was not shown in time:\n  %s | %s\n  %s | %s\n  %s | %s\n", i + 1,
                        lastCue(english).c_str(), u.en.c_str(), lastCue(japanese).c_str(), u.ja.c_str(),
                        lastCue(korean).c_str(), u.ko.c_str());
            return 1;
        }
        auto en = translator->englishAt(static_cast<std::size_t>(i));
        f.latencyMs = std::chrono::duration<double, std::milli>(en - finalAt).count();
        while (revealing()) frame();
        f.frameMicros = frameSum;
        f.frames = frameCount;
        // The quiet rest of the sentence passes without frames.
        auto spent = clock.now() - simulatedStart;
        if (spent < kSentenceTime) clock.advance(kSentenceTime - spent);
        ui.pump();
        f.cpu = processCpuSeconds() - cpu0;
        if (i + 1 == kSentences / 10) rss10 = rssMiB();
        if (i + 1 == kSentences / 2) rss50 = rssMiB();
        if (i + 1 == kSentences) rss100 = rssMiB();
    }
    const std::uint64_t threads = testing::threadsCreated() - threadsAtStart;
    const double wall = std::chrono::duration<double>(Steady::now() - wallStart).count();

    auto tenth = [&](bool last) {
        std::size_t n = kSentences / 10;
        std::size_t from = last ? kSentences - n : 0;
        std::vector<double> cpu, lat;
        double frameMicros = 0, frameCount = 0;
        for (std::size_t i = from; i < from + n; ++i) {
            cpu.push_back(figures[i].cpu * 1000);
            lat.push_back(figures[i].latencyMs);
            frameMicros += figures[i].frameMicros;
            frameCount += static_cast<double>(figures[i].frames);
        }
        struct {
            double cpuMs, frameUs, latP95;
        } r{mean(cpu), frameCount > 0 ? frameMicros / frameCount : 0, percentile(lat, 0.95)};
        return r;
    };
    auto first = tenth(false), last = tenth(true);
    auto stats = display::text::overlayCacheStats();
    std::printf("talk: %d sentences, %.0f min simulated, replayed in %.1f s\n", kSentences,
                std::chrono::duration<double>(kSentenceTime * kSentences).count() / 60.0, wall);
    std::printf("                              first tenth   last tenth   last/first  (target)\n");
    std::printf("CPU per sentence              %9.2f ms %10.2f ms %10.2f    (<= 1.3)\n", first.cpuMs, last.cpuMs,
                last.cpuMs / first.cpuMs);
    std::printf("reveal frame (4 windows)      %9.1f us %10.1f us %10.2f    (<= 1.3)\n", first.frameUs, last.frameUs,
                last.frameUs / first.frameUs);
    std::printf("final-to-request p95          %9.2f ms %10.2f ms %10.2f    (<= 1.3)\n", first.latP95, last.latP95,
                last.latP95 / first.latP95);
    std::printf("threads created during the talk: %llu (target < 100); background tasks started:",
                static_cast<unsigned long long>(threads));
    {
        std::lock_guard lock(tasksMu);
        for (const auto& [name, n] : tasksByName)
            std::printf(" %s %llu", name.c_str(), static_cast<unsigned long long>(n));
    }
    std::printf("\n");
    std::printf("RSS: %.1f MiB at 10%%, %.1f MiB at 50%%, %.1f MiB at 100%%; second half %+.1f MiB (target < 5)\n",
                rss10, rss50, rss100, rss100 - rss50);
    std::printf("widgets at the end: kept cues %zu / %zu / %zu, kept transcript %zu bytes, lines held %zu at most\n",
                english.model->cueTexts().size(), japanese.model->cueTexts().size(), korean.model->cueTexts().size(),
                speaker.model->committed().size(),
                std::max({speaker.model->heldLines(), english.model->heldLines(), japanese.model->heldLines(),
                          korean.model->heldLines()}));
    std::printf("line images: %.1f MiB held, hit rate %.3f; sized faces %zu, font files %zu\n",
                stats.lineImageBytes / (1024.0 * 1024.0),
                stats.lineImageHits + stats.lineImageMisses
                    ? static_cast<double>(stats.lineImageHits) / static_cast<double>(stats.lineImageHits + stats.lineImageMisses)
                    : 0.0,
                stats.fontFaces, stats.fontFiles);
    std::printf("cue store: %zu locked English cues handed to the widget per update\n",
                pipe.cueStore().LockedCueTexts("英语").size());
    pipe.reset().cancelTranslationPipeline(pipeline::ClearPreview::No, pipeline::ClearOverlay::No,
                                           pipeline::ResetStream::No, "bench_end");
    std::this_thread::sleep_for(200ms);  // the last translation threads end
    ui.pump();
    return 0;
}
