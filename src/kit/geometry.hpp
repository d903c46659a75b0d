#pragma once
// Positions and sizes in kit's logical units (pixels on X11).
namespace orvanta::kit {

struct PointF {
    float x = 0, y = 0;
    bool operator==(const PointF&) const = default;
};

struct SizeF {
    float width = 0, height = 0;
    bool operator==(const SizeF&) const = default;
};

}  // namespace orvanta::kit
