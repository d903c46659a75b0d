#pragma once
// Canvas objects: rectangles, text, images and rasters. List order in a container is drawing
// order; hidden objects keep their slot. Fully transparent objects draw nothing.
#include <functional>
#include <string>

#include "core/color.hpp"
#include "kit/object.hpp"
#include "kit/resource.hpp"

namespace orvanta::kit {

class Rectangle : public CanvasObject {
public:
    explicit Rectangle(core::Rgba fill = {0, 0, 0, 0});
    void SetFillColor(core::Rgba c);
    core::Rgba FillColor() const;
    void SetStrokeColor(core::Rgba c);
    void SetStrokeWidth(float w);
    void SetCornerRadius(float r);
    void SetMinSize(SizeF s);

    void drawObject(detail::DrawContext& ctx) override;

protected:
    SizeF computeMinSize() const override;

private:
    core::Rgba m_fill, m_stroke{0, 0, 0, 0};
    float m_strokeWidth = 0, m_radius = 0;
    SizeF m_min;
};

enum class TextAlign { Leading, Center, Trailing };

class Text : public CanvasObject {
public:
    explicit Text(std::string text = {}, core::Rgba color = {0, 0, 0, 255});
    void SetText(std::string text);
    std::string GetText() const;
    void SetColor(core::Rgba c);
    core::Rgba Color() const;
    void SetBold(bool bold);
    void SetTextSize(float size);  // 0 = the theme's "text" size
    void SetAlignment(TextAlign a);

    void drawObject(detail::DrawContext& ctx) override;

protected:
    SizeF computeMinSize() const override;

private:
    std::string m_text;
    core::Rgba m_color;
    bool m_bold = false;
    float m_size = 0;
    TextAlign m_align = TextAlign::Leading;
};

enum class ImageFill { Stretch, Contain, Original };

// A rectangle of an image's pixels, origin top-left.
struct PixelArea {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const PixelArea&) const = default;
};

// From a resource, or from an RGBA buffer that is replaced whole (the subtitle text engine draws
// its text into such buffers). The main thread uploads a new buffer before the next frame.
class Image : public CanvasObject {
public:
    Image() = default;
    explicit Image(ResourcePtr res);
    explicit Image(ImagePtr pixels);
    void SetResource(ResourcePtr res);
    void SetPixels(ImagePtr pixels);
    // A buffer of the same size as the one set before that differs from it only inside changed:
    // its texture is updated there alone, and only that part of the window is drawn again.
    void UpdatePixels(ImagePtr pixels, PixelArea changed);
    ImagePtr Pixels() const;
    void SetFillMode(ImageFill mode);
    void SetMinSize(SizeF s);
    // Multiplies every pixel's alpha (0..1).
    void SetTranslucency(float alpha);
    // With ImageFill::Original: shows the image's first columns only (negative: all of it, as
    // one piece). A change of it draws again only where the columns shown and hidden change.
    void SetShownWidth(int columns);

    void drawObject(detail::DrawContext& ctx) override;

protected:
    SizeF computeMinSize() const override;

private:
    ResourcePtr m_res;
    ImagePtr m_pixels;
    // The buffer the texture last drawn holds, and where m_pixels differs from it (whole: all).
    ImagePtr m_drawn;
    PixelArea m_changed;
    bool m_changedWhole = true;
    SizeF m_decodedFor;
    ImageFill m_fill = ImageFill::Stretch;
    SizeF m_min;
    float m_alpha = 1;
    int m_shownWidth = -1;
};

enum class RasterMode { Scaled, Tiled };

// generator(pixel width, height) is called on the UI thread for each new pixel size (and after
// Invalidate); the result is drawn scaled to the object's size or tiled.
class Raster : public CanvasObject {
public:
    using Generator = std::function<ImagePtr(int width, int height)>;
    explicit Raster(Generator gen, RasterMode mode = RasterMode::Scaled);
    void Invalidate();
    void SetMinSize(SizeF s);

    void drawObject(detail::DrawContext& ctx) override;
    void layoutChildren() override;

protected:
    SizeF computeMinSize() const override;
    void resized() override;

private:
    void regenerate();
    Generator m_gen;
    RasterMode m_mode;
    ImagePtr m_pixels;
    int m_genW = -1, m_genH = -1;
    SizeF m_min;
};

}  // namespace orvanta::kit
