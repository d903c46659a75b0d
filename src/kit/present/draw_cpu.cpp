// A frame drawn by the CPU. Where GL is itself software (Mesa's llvmpipe on a display without
// DRI), a subtitle window's frame is a background, a frame line and a few line images placed
// pixel for pixel, and the rasteriser costs most of the drawing thread's time: its fixed price
// per present (a context switch with a round trip to the X server, the shaders' setup, the
// driver's wait after its copy) and several nanoseconds a pixel for what it blends. The same
// pixels come out of a loop over the rectangles that changed, a nanosecond or so a pixel, and go
// to the window without GL at all.
#include <algorithm>
#include <cmath>

#include "kit/detail/core.hpp"

namespace orvanta::kit::detail {
namespace {

// x / 255, rounded, for x up to 255 * 255.
inline unsigned div255(unsigned x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

bool near(float a, float b, float tolerance = 1e-3f) { return std::fabs(a - b) <= tolerance; }

// The pixels a rectangle's edge from a to b covers, as GL rasterises it: those whose centre lies
// in [a, b).
int firstPixel(float a) { return static_cast<int>(std::ceil(a - 0.5f)); }

}  // namespace

bool cpuShapes(const ImDrawData& dd, int fbWidth, int fbHeight, const Textures& textures, std::vector<CpuShape>& out) {
    out.clear();
    if (dd.FramebufferScale.x != 1 || dd.FramebufferScale.y != 1) return false;
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const auto atlasTexture = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(atlas->TexID));
    const ImVec2 white = atlas->TexUvWhitePixel;
    const ImVec2 off = dd.DisplayPos;
    bool replace = false;
    for (int n = 0; n < dd.CmdListsCount; n++) {
        const ImDrawList* list = dd.CmdLists[n];
        const ImDrawVert* vtx = list->VtxBuffer.Data;
        const ImDrawIdx* idx = list->IdxBuffer.Data;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) {
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState || isNormalBlendCallback(cmd.UserCallback))
                    replace = false;
                else if (isReplaceBlendCallback(cmd.UserCallback))
                    replace = true;
                else
                    return false;
                continue;
            }
            // The clip as GL's scissor takes it: whole pixels, cut to the framebuffer.
            const int cx0 = std::max(0, static_cast<int>(std::max(0.f, cmd.ClipRect.x - off.x)));
            const int cy0 = std::max(0, static_cast<int>(std::max(0.f, cmd.ClipRect.y - off.y)));
            const int cx1 = std::min(fbWidth, static_cast<int>(std::min(static_cast<float>(fbWidth), cmd.ClipRect.z - off.x)));
            const int cy1 = std::min(fbHeight, static_cast<int>(std::min(static_cast<float>(fbHeight), cmd.ClipRect.w - off.y)));
            if (cx1 <= cx0 || cy1 <= cy0) continue;
            const auto tex = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(cmd.GetTexID()));
            ImagePtr image;
            if (tex != atlasTexture) {
                image = textures.cpuImage(tex);
                if (!image || image->width <= 0 || image->height <= 0) return false;
            }
            if (cmd.ElemCount % 6 != 0) return false;
            const ImDrawIdx* tri = idx + cmd.IdxOffset;
            const ImDrawVert* base = vtx + cmd.VtxOffset;
            for (unsigned i = 0; i < cmd.ElemCount; i += 6) {
                // A rectangle as ImGui puts one: corners a, b, c, d clockwise from the top left,
                // drawn as the triangles a b c and a c d.
                if (tri[i] != tri[i + 3] || tri[i + 2] != tri[i + 4]) return false;
                const ImDrawVert &a = base[tri[i]], &b = base[tri[i + 1]], &c = base[tri[i + 2]], &d = base[tri[i + 5]];
                if (a.pos.y != b.pos.y || b.pos.x != c.pos.x || c.pos.y != d.pos.y || d.pos.x != a.pos.x) return false;
                if (a.col != b.col || a.col != c.col || a.col != d.col) return false;
                const float x0 = a.pos.x - off.x, y0 = a.pos.y - off.y, x1 = c.pos.x - off.x, y1 = c.pos.y - off.y;
                if (x1 < x0 || y1 < y0) return false;
                CpuShape s;
                s.x0 = std::max(firstPixel(x0), cx0);
                s.y0 = std::max(firstPixel(y0), cy0);
                s.x1 = std::min(firstPixel(x1), cx1);
                s.y1 = std::min(firstPixel(y1), cy1);
                s.color = a.col;
                s.replace = replace;
                if (!image) {
                    for (const ImDrawVert* v : {&a, &b, &c, &d})
                        if (v->uv.x != white.x || v->uv.y != white.y) return false;
                } else {
                    // The image one texel a pixel, its texels' centres on the pixels' centres.
                    if (a.uv.y != b.uv.y || b.uv.x != c.uv.x || c.uv.y != d.uv.y || d.uv.x != a.uv.x) return false;
                    const float w = static_cast<float>(image->width), h = static_cast<float>(image->height);
                    if (x1 > x0 && !near((c.uv.x - a.uv.x) * w, x1 - x0)) return false;
                    if (y1 > y0 && !near((c.uv.y - a.uv.y) * h, y1 - y0)) return false;
                    const float du = a.uv.x * w - x0, dv = a.uv.y * h - y0;
                    if (!near(du, std::round(du)) || !near(dv, std::round(dv))) return false;
                    s.u = s.x0 + static_cast<int>(std::round(du));
                    s.v = s.y0 + static_cast<int>(std::round(dv));
                    if (s.x1 > s.x0 && s.y1 > s.y0 &&
                        (s.u < 0 || s.v < 0 || s.u + (s.x1 - s.x0) > image->width || s.v + (s.y1 - s.y0) > image->height))
                        return false;
                    s.image = image;
                }
                if (s.x1 <= s.x0 || s.y1 <= s.y0) continue;
                out.push_back(std::move(s));
            }
        }
    }
    return true;
}

namespace {

inline std::uint32_t word(unsigned a, unsigned r, unsigned g, unsigned b) { return (a << 24) | (r << 16) | (g << 8) | b; }

// a times b over 255 as the software rasteriser's blending takes it (within one of the exact
// quotient, which it does not always round to).
inline unsigned mulNorm(unsigned a, unsigned b) {
    const unsigned t = a * b;
    return (t + (t >> 8) + 0x80) >> 8;
}

// The source (colour r, g, b and alpha a, not premultiplied) over the destination word, as GL
// blends it: colour times alpha plus the destination times one minus alpha; alpha "over".
inline std::uint32_t over(std::uint32_t dst, unsigned r, unsigned g, unsigned b, unsigned a) {
    const unsigned inv = 255 - a;
    const unsigned dr = (dst >> 16) & 0xFF, dg = (dst >> 8) & 0xFF, db = dst & 0xFF, da = dst >> 24;
    return word(std::min(a + mulNorm(da, inv), 255u), std::min(mulNorm(r, a) + mulNorm(dr, inv), 255u),
                std::min(mulNorm(g, a) + mulNorm(dg, inv), 255u), std::min(mulNorm(b, a) + mulNorm(db, inv), 255u));
}

void fillRow(std::uint32_t* d, int n, const CpuShape& s) {
    const unsigned r = s.color & 0xFF, g = (s.color >> 8) & 0xFF, b = (s.color >> 16) & 0xFF, a = s.color >> 24;
    if (s.replace || a == 255) {
        std::fill_n(d, n, word(a, r, g, b));
        return;
    }
    if (a == 0) return;
    for (int x = 0; x < n; ++x) d[x] = over(d[x], r, g, b, a);
}

// t: the image's RGBA texels under the row; the texel times the colour, as GL's texture stage.
void imageRow(std::uint32_t* d, int n, const std::uint8_t* t, const CpuShape& s) {
    const unsigned cr = s.color & 0xFF, cg = (s.color >> 8) & 0xFF, cb = (s.color >> 16) & 0xFF, ca = s.color >> 24;
    if (s.color == 0xFFFFFFFFu) {
        for (int x = 0; x < n; ++x, t += 4) {
            const unsigned a = t[3];
            if (s.replace || a == 255) d[x] = word(a, t[0], t[1], t[2]);
            else if (a != 0) d[x] = over(d[x], t[0], t[1], t[2], a);
        }
        return;
    }
    for (int x = 0; x < n; ++x, t += 4) {
        const unsigned r = div255(t[0] * cr), g = div255(t[1] * cg), b = div255(t[2] * cb), a = div255(t[3] * ca);
        if (s.replace || a == 255) d[x] = word(a, r, g, b);
        else if (a != 0) d[x] = over(d[x], r, g, b, a);
    }
}

bool covers(const CpuShape& s, const PixelRect& r) {
    return s.x0 <= r.x && s.y0 <= r.y && s.x1 >= r.x + r.w && s.y1 >= r.y + r.h;
}

}  // namespace

void cpuDraw(const std::vector<CpuShape>& shapes, std::uint32_t* pixels, int stride, const PixelRect& r,
             std::uint32_t clear) {
    // What is below a fill that covers the rectangle and hides what it covers does not show.
    std::size_t first = shapes.size();
    while (first > 0) {
        const CpuShape& s = shapes[first - 1];
        if (!s.image && covers(s, r) && (s.replace || s.color >> 24 == 255)) break;
        --first;
    }
    if (first > 0) --first;
    else
        for (int y = r.y; y < r.y + r.h; ++y) std::fill_n(pixels + static_cast<std::size_t>(y) * stride + r.x, r.w, clear);
    for (std::size_t i = first; i < shapes.size(); ++i) {
        const CpuShape& s = shapes[i];
        const int x0 = std::max(s.x0, r.x), y0 = std::max(s.y0, r.y);
        const int x1 = std::min(s.x1, r.x + r.w), y1 = std::min(s.y1, r.y + r.h);
        if (x1 <= x0 || y1 <= y0) continue;
        for (int y = y0; y < y1; ++y) {
            std::uint32_t* d = pixels + static_cast<std::size_t>(y) * stride + x0;
            if (!s.image) {
                fillRow(d, x1 - x0, s);
                continue;
            }
            const std::uint8_t* t =
                s.image->rgba.data() + (static_cast<std::size_t>(s.v + y - s.y0) * s.image->width + (s.u + x0 - s.x0)) * 4;
            imageRow(d, x1 - x0, t, s);
        }
    }
}

}  // namespace orvanta::kit::detail
