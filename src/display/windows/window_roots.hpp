#pragma once
// The root contents of the borderless subtitle windows. overlayWindowRoot (speaker and language
// windows): a background bleeding past the edges, the stream widget, a strip hiding its top rows,
// a hover caption and the drag layer on top. imageWindowRoot (background-image and single
// window): the content bleeding past the edges under the drag layer.
#include <functional>
#include <memory>
#include <string>

#include "display/windows/drag_layer.hpp"
#include "kit/canvas.hpp"
#include "kit/custom.hpp"

namespace orvanta::display {

inline constexpr float kBleedLeft = 6, kBleedTop = 16, kBleedRight = 6, kBleedBottom = 6;
inline constexpr float kTopCoverHeight = 26, kContentTop = 2;
inline constexpr core::Rgba kHoverBoxColor{0, 0, 0, 168};

struct RectF {
    kit::PointF pos;
    kit::SizeF size;
};

// Measures a caption at a text size (kit::MeasureText by default).
using CaptionMeasure = std::function<kit::SizeF(const std::string& text, float size)>;

// Where an overlay root's parts go for a window of W x H.
struct OverlayRootLayout {
    RectF background, content, topCover, dragLayer;
    bool captionShown = false;
    float captionSize = 0;
    RectF captionBox, captionText;
};
OverlayRootLayout overlayRootLayout(kit::SizeF size, bool hoverShown, const std::string& caption,
                                    const CaptionMeasure& measure);

class OverlayWindowRoot : public kit::CustomWidget {
public:
    OverlayWindowRoot(std::shared_ptr<kit::Rectangle> background, kit::ObjectPtr content, WindowDragLayerPtr dragLayer,
                      CaptionMeasure measure = {});

    void SetHoverTextProvider(std::function<std::string()> fn);
    void SetHoverVisible(bool shown);
    bool hoverShown() const;
    // The trimmed caption text of this moment.
    std::string captionText() const;

    const std::shared_ptr<kit::Rectangle>& background() const { return m_background; }
    const std::shared_ptr<kit::Rectangle>& topCover() const { return m_topCover; }
    const std::shared_ptr<kit::Rectangle>& hoverBox() const { return m_hoverBg; }
    const std::shared_ptr<kit::Text>& hoverText() const { return m_hoverText; }
    const kit::ObjectPtr& content() const { return m_content; }
    const WindowDragLayerPtr& dragLayer() const { return m_dragLayer; }
    const CaptionMeasure& measure() const { return m_measure; }

protected:
    std::unique_ptr<kit::WidgetRenderer> CreateRenderer() override;

private:
    std::shared_ptr<kit::Rectangle> m_background, m_topCover, m_hoverBg;
    kit::ObjectPtr m_content;
    std::shared_ptr<kit::Text> m_hoverText;
    WindowDragLayerPtr m_dragLayer;
    CaptionMeasure m_measure;
    mutable std::mutex m_hoverMu;
    std::function<std::string()> m_hoverTextFn;
    bool m_hoverShown = false;
};
using OverlayWindowRootPtr = std::shared_ptr<OverlayWindowRoot>;
OverlayWindowRootPtr newOverlayWindowRoot(std::shared_ptr<kit::Rectangle> background, kit::ObjectPtr content,
                                          WindowDragLayerPtr dragLayer);

// How an image root places its content: past the edges (a picture, so that no seam shows while
// the window is resized), or exactly over the window (rows of text, which the edges must not cut).
enum class ContentEdges { bleed, exact };

class ImageWindowRoot : public kit::CustomWidget {
public:
    ImageWindowRoot(kit::ObjectPtr content, WindowDragLayerPtr dragLayer, ContentEdges edges = ContentEdges::bleed)
        : m_content(std::move(content)), m_dragLayer(std::move(dragLayer)), m_edges(edges) {}
    const kit::ObjectPtr& content() const { return m_content; }
    const WindowDragLayerPtr& dragLayer() const { return m_dragLayer; }
    ContentEdges edges() const { return m_edges; }

protected:
    std::unique_ptr<kit::WidgetRenderer> CreateRenderer() override;

private:
    kit::ObjectPtr m_content;
    WindowDragLayerPtr m_dragLayer;
    ContentEdges m_edges;
};
using ImageWindowRootPtr = std::shared_ptr<ImageWindowRoot>;
ImageWindowRootPtr newImageWindowRoot(kit::ObjectPtr content, WindowDragLayerPtr dragLayer,
                                      ContentEdges edges = ContentEdges::bleed);

// The content of both roots: bled past every edge.
RectF bleedRect(kit::SizeF size);

}  // namespace orvanta::display
