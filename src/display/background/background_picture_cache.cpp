#include "display/background/background_picture_cache.hpp"

#include <memory>

namespace orvanta::display {

namespace {

kit::ImagePtr transparentPixel() {
    auto img = std::make_shared<kit::ImageData>();
    img->width = 1;
    img->height = 1;
    img->rgba.assign(4, 0);
    return img;
}

}  // namespace

CachedBackgroundRaster::CachedBackgroundRaster(Composer composer) : m_composer(std::move(composer)) {}

kit::ImagePtr CachedBackgroundRaster::Render(int width, int height) {
    if (width <= 0 || height <= 0) return transparentPixel();
    std::lock_guard lock(m_mu);
    if (m_cached && width == m_lastW && height == m_lastH) return m_cached;
    kit::ImagePtr picture = m_composer ? m_composer(width, height) : nullptr;
    // No picture from the composer: the drawing gets the transparent pixel instead of nothing,
    // and nothing is cached, so the next call composes again.
    if (!picture) return transparentPixel();
    m_cached = std::move(picture);
    m_lastW = width;
    m_lastH = height;
    return m_cached;
}

void CachedBackgroundRaster::Invalidate() {
    std::lock_guard lock(m_mu);
    m_lastW = 0;
    m_lastH = 0;
    m_cached = nullptr;
}

}  // namespace orvanta::display
