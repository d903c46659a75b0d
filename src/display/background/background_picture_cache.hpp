#pragma once
// cachedBackgroundRaster: the last composed picture of the background-image window, so that a
// redraw at an unchanged size neither scales nor tiles the picture again.
#include <functional>
#include <mutex>

#include "kit/resource.hpp"

namespace orvanta::display {

class CachedBackgroundRaster {
public:
    // Composes the picture for a size in pixels (tiled or scaled).
    using Composer = std::function<kit::ImagePtr(int width, int height)>;

    explicit CachedBackgroundRaster(Composer composer);

    // The cached picture at an unchanged size, else a newly composed one; a size of 0 or below
    // gives a 1 x 1 transparent picture and leaves the cache alone.
    kit::ImagePtr Render(int width, int height);
    // Drops the cached picture; the composer stays.
    void Invalidate();

private:
    std::mutex m_mu;  // also held while composing: two sizes are never composed at once
    int m_lastW = 0, m_lastH = 0;
    kit::ImagePtr m_cached;
    Composer m_composer;
};

}  // namespace orvanta::display
