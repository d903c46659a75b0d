#pragma once
// sourceStreamDisplay: the toolkit widget every subtitle is drawn in. The state, layout and reveal
// live in SourceStreamModel; this binds them to a kit custom widget whose renderer shows one
// image per line slot over a background and a border rectangle.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "display/source_stream_model.hpp"
#include "kit/custom.hpp"
#include "kit/resource.hpp"

namespace orvanta::display {

class SourceStreamDisplay : public kit::CustomWidget {
public:
    // The widget with its construction values; owners then call SetReveal(true) and SetStyle.
    static std::shared_ptr<SourceStreamDisplay> New(core::Clock& clock = core::systemClock());

    void SetStyle(const SourceStreamStyle& style) { m_model->SetStyle(style); }
    SourceStreamStyle GetStyle() const { return m_model->GetStyle(); }
    void SetStreaming(std::string_view committed, std::string_view live) { m_model->SetStreaming(committed, live); }
    void SetStreamingLockedCues(const std::vector<std::string>& cues, std::string_view live) {
        m_model->SetStreamingLockedCues(cues, live);
    }
    void SetReveal(bool enabled) { m_model->SetReveal(enabled); }

    SourceStreamModel& model() { return *m_model; }

    explicit SourceStreamDisplay(std::shared_ptr<SourceStreamModel> model);

protected:
    std::unique_ptr<kit::WidgetRenderer> CreateRenderer() override;

private:
    std::shared_ptr<SourceStreamModel> m_model;
};

using SourceStreamDisplayPtr = std::shared_ptr<SourceStreamDisplay>;

// A kit image buffer of a text-engine image.
kit::ImagePtr toKitImage(const text::RgbaImage& image);

}  // namespace orvanta::display
