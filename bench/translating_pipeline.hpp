#pragma once
// The text pipeline as the benchmarks that translate run it.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/ui_tasks.hpp"
#include "pipeline/text_pipeline.hpp"
#include "pipeline_bench_windows.hpp"
#include "translate/translator.hpp"

namespace orvanta::bench {

// The real text pipeline on the system clock, its UI tasks pumped by the benchmark's thread and
// its background tasks on threads that join() waits for: a Chinese speaker translated by the
// given translator into the listed languages, all drawn into one Surface.
template <class Surface>
class TranslatingPipeline {
public:
    TranslatingPipeline(std::shared_ptr<translate::Translator> translator, std::vector<std::string> languages,
                        pipeline::DisplayMode mode)
        : windows(languages) {
        pipeline::PipelineDeps deps{.ui = ui,
                                    .clock = core::systemClock(),
                                    .safeGo = {},
                                    .labels = {},
                                    .languages = {},
                                    .translateEnabled = [] { return true; },
                                    .displayMode = [mode] { return mode; },
                                    .currentTranslator = [translator] { return translator; },
                                    .replacementRules = m_rules,
                                    .sensitiveWords = m_words};
        deps.safeGo = [this](std::string, std::function<void()> fn) {
            std::lock_guard lock(m_threadsMu);
            m_threads.emplace_back(std::move(fn));
        };
        deps.languages.currentSourceLang = [] { return std::string("中文"); };
        deps.languages.targetsExceptSource = [languages](std::string_view) { return languages; };
        deps.windows = &windows;
        pipeline = std::make_unique<pipeline::TextPipeline>(std::move(deps));
    }
    ~TranslatingPipeline() { join(); }

    // Until every background task the pipeline started has ended.
    void join() {
        for (;;) {
            std::vector<std::thread> done;
            {
                std::lock_guard lock(m_threadsMu);
                done.swap(m_threads);
            }
            if (done.empty()) return;
            for (auto& t : done) t.join();
            ui.pump();
        }
    }

    core::UITaskQueues ui;
    SurfaceWindows<Surface> windows;
    std::unique_ptr<pipeline::TextPipeline> pipeline;

private:
    pipeline::SharedReplacementRules m_rules;
    pipeline::SharedSensitiveWords m_words;
    std::mutex m_threadsMu;
    std::vector<std::thread> m_threads;
};

}  // namespace orvanta::bench
