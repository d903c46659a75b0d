/*
 * Puts the frames of a source stream model on screen as kit objects. The model asks for a refresh,
 * the renderer lays out a frame through its SourceStreamRenderer, and each visible slot of that
 * frame becomes an image placed over the background and border.
 */
#include "display/source_stream_display.hpp"

#include "display/source_stream_render.hpp"
#include "kit/canvas.hpp"

namespace orvanta::display {
namespace {

class SourceStreamDisplayRenderer final : public kit::WidgetRenderer {
public:
    explicit SourceStreamDisplayRenderer(SourceStreamDisplay& display)
        : m_display(display), m_core(display.model()) {
        auto st = display.model().GetStyle();
        m_background = std::make_shared<kit::Rectangle>(st.backgroundColor);
        m_border = std::make_shared<kit::Rectangle>(core::Rgba{0, 0, 0, 0});
        syncObjects();
    }

    void Layout(kit::SizeF size) override {
        syncObjects();
        SourceStreamStyle st = m_display.model().GetStyle();
        m_background->SetFillColor(st.backgroundColor);
        m_background->Move({0, 0});
        m_background->Resize(size);
        m_border->SetFillColor({0, 0, 0, 0});
        m_border->SetStrokeColor(st.borderColor);
        m_border->SetStrokeWidth(1);
        m_border->Move({0, 0});
        m_border->Resize(size);

        // The frame is computed for the current size; images beyond its slots, and those of
        // invisible slots, are hidden.
        const SourceStreamFrame& frame = m_core.layout(size.width, size.height);
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            const auto& img = m_slots[i];
            if (i >= frame.slots.size() || !frame.slots[i].visible) {
                img->Hide();
                continue;
            }
            const SourceStreamSlot& slot = frame.slots[i];
            // Pixels are converted only for a changed slot; an unchanged one keeps its image and
            // is merely moved and resized.
            if (slot.changed && slot.image) img->SetPixels(toKitImage(*slot.image));
            img->Move({slot.x, slot.y});
            img->Resize({slot.width, slot.height});
            img->Show();
        }
    }

    kit::SizeF MinSize() override {
        text::SizeF s = m_display.model().MinSize();
        return {s.width, s.height};
    }

    void Refresh() override { Layout(m_display.Size()); }

    kit::Objects GetObjects() override {
        // Brings the list up to date first, so slots added since the last layout are included.
        syncObjects();
        return m_objects;
    }

private:
    // Slots are added up to visibleLines and never removed; surplus slots stay hidden.
    void syncObjects() {
        m_core.syncSlots();
        std::size_t want = m_core.frame().slots.size();
        // The test for an empty list makes the first call build it even with no slots. With 3
        // images, a need for 2 changes nothing, while a need for 5 adds two and rebuilds the list.
        if (m_slots.size() >= want && !m_objects.empty()) return;
        while (m_slots.size() < want) {
            auto img = std::make_shared<kit::Image>();
            img->SetFillMode(kit::ImageFill::Original);
            img->Hide();
            m_slots.push_back(std::move(img));
        }
        m_objects.clear();
        // Background and border come first so that the text images lie above them.
        m_objects.push_back(m_background);
        m_objects.push_back(m_border);
        for (const auto& s : m_slots) m_objects.push_back(s);
    }

    SourceStreamDisplay& m_display;
    SourceStreamRenderer m_core;
    std::shared_ptr<kit::Rectangle> m_background;
    std::shared_ptr<kit::Rectangle> m_border;
    std::vector<std::shared_ptr<kit::Image>> m_slots;
    kit::Objects m_objects;
};

}  // namespace

kit::ImagePtr toKitImage(const text::RgbaImage& image) {
    auto out = std::make_shared<kit::ImageData>();
    out->width = image.width;
    out->height = image.height;
    out->rgba = image.pixels;
    return out;
}

SourceStreamDisplay::SourceStreamDisplay(std::shared_ptr<SourceStreamModel> model) : m_model(std::move(model)) {}

// Connects the model to the display, which the constructor alone does not do. The display owns the
// model and the model holds the callback, so a weak pointer avoids a cycle that would keep both
// alive.
std::shared_ptr<SourceStreamDisplay> SourceStreamDisplay::New(core::Clock& clock) {
    auto display = std::make_shared<SourceStreamDisplay>(SourceStreamModel::create(clock));
    std::weak_ptr<SourceStreamDisplay> weak = display;
    display->m_model->setRefresh([weak] {
        if (auto d = weak.lock()) d->Refresh();
    });
    return display;
}

std::unique_ptr<kit::WidgetRenderer> SourceStreamDisplay::CreateRenderer() {
    return std::make_unique<SourceStreamDisplayRenderer>(*this);
}

}  // namespace orvanta::display
