#pragma once
// The subtitle windows as the pipeline benchmarks need them: the listed languages all draw into
// one surface, and every window operation does nothing.
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/pipeline_deps.hpp"

namespace orvanta::bench {

template <class Surface>
class SurfaceWindows final : public pipeline::TranslationWindows {
public:
    explicit SurfaceWindows(std::vector<std::string> languages) : m_languages(std::move(languages)) {}

    pipeline::SubtitleSurface* languageDisplay(std::string_view language) override {
        for (const auto& l : m_languages)
            if (l == language) return &surface;
        return nullptr;
    }
    std::vector<std::string> displayLanguages() override { return m_languages; }
    void ensureTranslationWindow(std::string_view) override {}
    bool hasWindow(std::string_view) override { return false; }
    bool markShownForArrival(std::string_view) override { return false; }
    bool singleWindowMode() override { return false; }
    void enqueueArrivalShow(std::string_view) override {}
    void applyWindowOptionsLater(std::string_view) override {}
    void clearAllSubtitleDisplays() override {}

    Surface surface;

private:
    std::vector<std::string> m_languages;
};

}  // namespace orvanta::bench
