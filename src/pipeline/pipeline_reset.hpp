#pragma once
// Stopping, clearing and reconfiguring the translation pipeline from the console.
#include <string_view>

#include "pipeline/display_profile.hpp"

namespace orvanta::pipeline {

class TextPipeline;

enum class ClearPreview { No, Yes };
enum class ClearOverlay { No, Yes };
enum class ResetStream { No, Yes };

class PipelineReset {
public:
    explicit PipelineReset(TextPipeline& pipeline) : m_p(pipeline) {}

    // UI thread. Clear preview and the reason name the caller's intent only.
    void cancelTranslationPipeline(ClearPreview clearPreview, ClearOverlay clearOverlay, ResetStream resetStream,
                                   std::string_view reason);
    void forceClearTranslation();
    void resetTranslationState();
    void applyDisplayModeProfile(DisplayMode mode);

private:
    TextPipeline& m_p;
};

}  // namespace orvanta::pipeline
