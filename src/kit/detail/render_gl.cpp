// OpenGL 2.1 fixed-function renderer for ImGui draw data. Colour blends as usual; alpha uses its
// own factors ("over"), so translucent fills never punch holes into an opaque window.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kit/detail/core.hpp"

namespace orvanta::kit::detail {
namespace {
// Upload serials: a texture name GL hands out again after a delete is another image.
std::unordered_map<unsigned, std::uint64_t> g_textureSerials;
// Starts at 1 because textureSerial answers 0 for a texture with no record, so a recorded texture
// can't be mistaken for an unknown one.
std::uint64_t g_nextSerial = 1;
// Images updated in place, per texture: what a kept piece drew from it may be gone. (The font
// atlas gains glyphs in texels nothing drew from before: its other texels stay as they were.)
std::unordered_map<unsigned, std::uint64_t> g_textureUpdates;
// The first call for a texture creates its count at 0 and raises it to 1; an absent count reads as
// 0, so that first update already changes the keys made from it.
void noteTexelsUpdated(unsigned tex) { ++g_textureUpdates[tex]; }

void setNormalBlend() { glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }
// Writes source colour and alpha over the target as they are. The arguments go unused, but the
// signature must match ImDrawCallback, and the function's address doubles as the marker
// isReplaceBlendCallback compares against.
void replaceBlend(const ImDrawList*, const ImDrawCmd*) { glBlendFunc(GL_ONE, GL_ZERO); }
void normalBlend(const ImDrawList*, const ImDrawCmd*) { setNormalBlend(); }
}  // namespace

// Queued as a draw command, so it takes effect in drawing order for what is added to the list
// after it. The pair doesn't nest: popReplaceBlend goes straight back to normal blending however
// many pushes came before.
void pushReplaceBlend(ImDrawList* dl) { dl->AddCallback(replaceBlend, nullptr); }
void popReplaceBlend(ImDrawList* dl) { dl->AddCallback(normalBlend, nullptr); }
// Lets code that walks the draw data without GL recognise the blend change by address instead of
// calling it, which would issue GL calls.
bool isReplaceBlendCallback(ImDrawCallback cb) { return cb == replaceBlend; }
bool isNormalBlendCallback(ImDrawCallback cb) { return cb == normalBlend; }

// Needs a current GL context and tightly packed RGBA bytes, width * height * 4 of them. Leaves the
// new texture bound. The caller owns the name and gives it back through deleteTexture, which also
// drops the records kept for it.
unsigned uploadTexture(const ImageData& img) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Linear filtering at the border would otherwise blend in texels from the opposite edge, since
    // GL repeats textures by default.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Unpack settings are context state shared by all uploads, so they are set here rather than
    // assumed: rows follow each other without gaps or padding.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
    // Overwrites a record left under the same name, so keys built from the old image stop matching
    // even when GL reuses the number.
    g_textureSerials[tex] = g_nextSerial++;
    return tex;
}

// rgba points at the start of the whole image, not at the changed part, and rowWidth is its width
// in texels. The update is not counted in g_textureUpdates, so hashes of pieces that drew from
// this texture stay equal: callers may change only texels nothing has drawn from yet.
void updateTexels(unsigned tex, const unsigned char* rgba, int rowWidth, int x, int y, int width, int height) {
    if (!tex || !rgba || width <= 0 || height <= 0) return;
    glBindTexture(GL_TEXTURE_2D, tex);
    // GL then steps a full image row between the rows of the part. The start is found in bytes: at
    // x 10, y 2 in rows of 256 texels it is (2 * 256 + 10) * 4 = 2088.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowWidth);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE,
                    rgba + (static_cast<size_t>(y) * rowWidth + x) * 4);
    // Put back to tight rows, or a later upload that doesn't set it would read its rows with this
    // image's stride.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Zero is accepted and ignored. Both records go with the name, so if GL hands the number out again
// it starts with a new serial and no updates.
void deleteTexture(unsigned tex) {
    GLuint t = tex;
    if (!t) return;
    glDeleteTextures(1, &t);
    g_textureSerials.erase(tex);
    g_textureUpdates.erase(tex);
}

namespace {

// Unknown textures, such as those not created by uploadTexture or giveCpuId, answer 0 and are told
// apart by their name alone.
std::uint64_t textureSerial(unsigned tex) {
    auto it = g_textureSerials.find(tex);
    return it == g_textureSerials.end() ? 0 : it->second;
}

// Hashing the exact bits avoids rounding: any change of value changes the key. Copied with memcpy
// because reading a float through an integer pointer is undefined.
std::uint64_t floatBits(float f) {
    std::uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return std::uint64_t{u};
}

std::uint64_t textureUpdates(unsigned tex) {
    auto it = g_textureUpdates.find(tex);
    return it == g_textureUpdates.end() ? 0 : it->second;
}

// The result depends on the order of the values, so the same triangles drawn in another order give
// another hash, as they should when they overlap. The added constant keeps zero inputs from
// leaving the hash at zero.
inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDull;
}

// A draw command's clip in framebuffer pixels, cut to the framebuffer.
struct Clip {
    // x1 and y1 are exclusive. A clip lying wholly outside the framebuffer comes out of clipOf
    // with its end at or before its start, which empty() catches.
    float x0, y0, x1, y1;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};
Clip clipOf(const ImDrawCmd& cmd, const ImDrawData& dd, int fbWidth, int fbHeight) {
    // ImGui's clip is in display coordinates: with DisplayPos.x 100 and a scale of 2, a clip
    // starting at 110 starts at pixel 20.
    ImVec2 off = dd.DisplayPos, scale = dd.FramebufferScale;
    return {std::max(0.f, (cmd.ClipRect.x - off.x) * scale.x), std::max(0.f, (cmd.ClipRect.y - off.y) * scale.y),
            std::min(static_cast<float>(fbWidth), (cmd.ClipRect.z - off.x) * scale.x),
            std::min(static_cast<float>(fbHeight), (cmd.ClipRect.w - off.y) * scale.y)};
}

// The pixels a triangle can touch (inclusive), inside the clip; false when none.
bool triangleBounds(const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c, const ImDrawData& dd, const Clip& clip,
                    int& x0, int& y0, int& x1, int& y1) {
    // Works from the bounding box of the three corners, so a slanted triangle also claims pixels
    // it doesn't cover. That errs towards redrawing too much, not too little.
    ImVec2 off = dd.DisplayPos, scale = dd.FramebufferScale;
    float minX = (std::min({a.pos.x, b.pos.x, c.pos.x}) - off.x) * scale.x;
    float maxX = (std::max({a.pos.x, b.pos.x, c.pos.x}) - off.x) * scale.x;
    float minY = (std::min({a.pos.y, b.pos.y, c.pos.y}) - off.y) * scale.y;
    float maxY = (std::max({a.pos.y, b.pos.y, c.pos.y}) - off.y) * scale.y;
    minX = std::max(minX, clip.x0);
    minY = std::max(minY, clip.y0);
    // The clip's end is exclusive while the result is inclusive: a clip ending at 64 limits the
    // box to 63.999, which truncates to pixel 63 and not into the next tile.
    maxX = std::min(maxX, clip.x1 - 0.001f);
    maxY = std::min(maxY, clip.y1 - 0.001f);
    if (maxX < minX || maxY < minY) return false;
    // Truncation equals rounding down here, as clipOf keeps the clip's start at zero or above.
    x0 = static_cast<int>(minX);
    y0 = static_cast<int>(minY);
    x1 = static_cast<int>(maxX);
    y1 = static_cast<int>(maxY);
    return true;
}

std::uint64_t vertexHash(std::uint64_t h, const ImDrawVert& v) {
    // Position, texture coordinates and colour fill 20 bytes without padding, so the five words
    // below cover a vertex exactly. A vertex type with other fields must change this function too.
    static_assert(sizeof(ImDrawVert) == 20);
    std::uint32_t w[5];
    std::memcpy(w, &v, sizeof w);
    h = mix(h, (std::uint64_t{w[0]} << 32) | w[1]);
    h = mix(h, (std::uint64_t{w[2]} << 32) | w[3]);
    return mix(h, w[4]);
}

// What a draw command's triangles are drawn with: the blend callbacks in effect, the texture and
// the clip in framebuffer pixels.
struct CommandKey {
    // 0 means the default render state. Any other value is a hash of the last callback and its
    // data.
    std::uint64_t state = 0;
    unsigned texture = 0;
    // Clip edges cut to whole pixels, 16 bits for each.
    std::uint64_t clipBits = 0;
};

// Every triangle of the draw data that draws inside the framebuffer, in drawing order, with the
// pixels it can touch (inclusive, within its clip); onCommand sees each command's key before its
// triangles.
template <class OnCommand, class OnTriangle>
void forEachTriangle(const ImDrawData& dd, int fbWidth, int fbHeight, OnCommand&& onCommand, OnTriangle&& onTriangle) {
    // Carried over from one list to the next, because the GL state set by a callback also lasts
    // until another one changes it.
    std::uint64_t state = 0;  // the blend callbacks in effect
    for (int n = 0; n < dd.CmdListsCount; n++) {
        const ImDrawList* list = dd.CmdLists[n];
        const ImDrawVert* vtx = list->VtxBuffer.Data;
        const ImDrawIdx* idx = list->IdxBuffer.Data;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) {
                // ImDrawCallback_ResetRenderState is a marker value, so it is mapped to 0 by
                // comparison. Other callbacks are told apart by address, which makes these keys
                // meaningful only within the running process.
                state = cmd.UserCallback == ImDrawCallback_ResetRenderState
                            ? 0
                            : mix(reinterpret_cast<std::uintptr_t>(cmd.UserCallback),
                                  reinterpret_cast<std::uintptr_t>(cmd.UserCallbackData));
                continue;
            }
            const Clip clip = clipOf(cmd, dd, fbWidth, fbHeight);
            // Such a command draws nothing, so onCommand isn't told of it and moving it about
            // outside the framebuffer damages nothing.
            if (clip.empty()) continue;
            CommandKey k;
            k.state = state;
            k.texture = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(cmd.GetTexID()));
            // Clip 10, 20, 110, 220 packs to 0x000A0014006E00DC. The edges stay in separate fields
            // for framebuffers up to 65535 pixels a side.
            k.clipBits = (std::uint64_t(static_cast<std::uint32_t>(clip.x0)) << 48) ^
                         (std::uint64_t(static_cast<std::uint32_t>(clip.y0)) << 32) ^
                         (std::uint64_t(static_cast<std::uint32_t>(clip.x1)) << 16) ^ static_cast<std::uint32_t>(clip.y1);
            onCommand(k);
            // Both offsets are relative to this list's own buffers, and the indices count from the
            // command's first vertex.
            const ImDrawIdx* tri = idx + cmd.IdxOffset;
            const ImDrawVert* base = vtx + cmd.VtxOffset;
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                const ImDrawVert &a = base[tri[i]], &b = base[tri[i + 1]], &c = base[tri[i + 2]];
                int x0, y0, x1, y1;
                if (triangleBounds(a, b, c, dd, clip, x0, y0, x1, y1)) onTriangle(a, b, c, x0, y0, x1, y1);
            }
        }
    }
}
}  // namespace

// Hashes what is drawn into each tile of the window and compares it with the hashes of the call
// before. Tiles that differ become rectangles to redraw, joined by the caller's changed areas,
// which come in display coordinates. The result is either `whole` or the list of rectangles; an
// empty list without `whole` means nothing changed. Each call replaces the remembered frame, so
// one that doesn't reach the window must be reported through forget.
FrameDamage::Result FrameDamage::update(const ImDrawData* dd, int fbWidth, int fbHeight, std::uint64_t backgroundKey,
                                        const std::vector<ImVec4>& changed) {
    Result out;
    if (fbWidth != m_width || fbHeight != m_height) {
        m_width = fbWidth;
        m_height = fbHeight;
        // Rounded up, so a strip narrower than a tile at the right or bottom edge still gets a
        // tile of its own.
        m_cols = (fbWidth + kTile - 1) / kTile;
        m_rows = (fbHeight + kTile - 1) / kTile;
        m_valid = false;
    }
    // Seeding with the background key makes a new background damage all tiles, including those no
    // triangle touches.
    m_tiles.assign(static_cast<size_t>(m_cols) * m_rows, mix(0, backgroundKey));
    // What the atlas's fixed texels are made from: where they lie in a texture of this size.
    const std::uint64_t atlasKey =
        mix(mix(mix(mix(0xA71A5, (std::uint64_t(static_cast<std::uint32_t>(m_atlas.width)) << 32) |
                                     static_cast<std::uint32_t>(m_atlas.height)),
                    (floatBits(m_atlas.white.x) << 32) | floatBits(m_atlas.white.y)),
                (floatBits(m_atlas.lines.x) << 32) | floatBits(m_atlas.lines.y)),
            (floatBits(m_atlas.lines.z) << 32) | floatBits(m_atlas.lines.w));
    if (dd && fbWidth > 0 && fbHeight > 0) {
        // Two keys are prepared per command: the normal one, tied to the texture, and one for
        // triangles that draw only from the atlas's fixed texels.
        std::uint64_t key = 0, stableKey = 0;
        bool atlas = false;
        // True for a vertex that samples the white texel or lies in the area of the baked lines.
        // The comparison with the white texel is exact, so it relies on the coordinates being
        // copied unchanged from the atlas.
        auto stable = [&](const ImDrawVert& v) {
            return (v.uv.x == m_atlas.white.x && v.uv.y == m_atlas.white.y) ||
                   (v.uv.x >= m_atlas.lines.x && v.uv.x <= m_atlas.lines.z && v.uv.y >= m_atlas.lines.y &&
                    v.uv.y <= m_atlas.lines.w);
        };
        forEachTriangle(
            *dd, fbWidth, fbHeight,
            [&](const CommandKey& k) {
                // The serial makes a reused texture name count as a different image. Texels
                // updated in place are not part of this key; their areas arrive through `changed`.
                key = mix(mix(mix(k.state, k.texture), textureSerial(k.texture)), k.clipBits);
                atlas = k.texture != 0 && k.texture == m_atlas.texture;
                // Leaves out the texture's name and serial, so solid fills and lines keep their
                // hash when the atlas moves to a new texture. If the fixed texels move or the
                // atlas changes size, atlasKey changes and they count as damaged.
                stableKey = mix(mix(k.state, atlasKey), k.clipBits);
            },
            [&](const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c, int x0, int y0, int x1, int y1) {
                // All three corners must qualify, since a triangle with one corner elsewhere also
                // samples the texels in between.
                const bool fixedTexels = atlas && stable(a) && stable(b) && stable(c);
                std::uint64_t h = vertexHash(vertexHash(vertexHash(fixedTexels ? stableKey : key, a), b), c);
                // The bounds are inclusive and within the framebuffer, so dividing by the tile
                // size gives valid first and last tiles.
                for (int ty = y0 / kTile; ty <= y1 / kTile; ty++) {
                    std::uint64_t* row = &m_tiles[static_cast<size_t>(ty) * m_cols];
                    for (int tx = x0 / kTile; tx <= x1 / kTile; tx++) row[tx] = mix(row[tx], h);
                }
            });
    }
    auto damagedAt = [&](size_t at) { return m_tiles[at] != m_previous[at]; };
    // True on the first call and after a size change, when there are no comparable hashes and the
    // whole window has to be drawn.
    if (!m_valid || m_previous.size() != m_tiles.size()) {
        out.whole = true;
    } else {
        // Runs of damaged tiles per row, then runs of equal span stacked into rectangles.
        struct Open {
            // Measured in tiles, with x1 and y1 exclusive.
            int x0, x1, y0, y1;
        };
        // `open` holds the rectangles that reach down to the row above and may still grow, `done`
        // the finished ones. With columns 3 and 4 damaged in rows 2 and 3, and columns 3 to 5 in
        // row 4, the result is columns 3-4 over rows 2-3 and columns 3-5 over row 4.
        std::vector<Open> done, open;
        for (int ty = 0; ty < m_rows; ty++) {
            std::vector<Open> next;
            for (int tx = 0; tx < m_cols;) {
                size_t at = static_cast<size_t>(ty) * m_cols + tx;
                if (!damagedAt(at)) {
                    tx++;
                    continue;
                }
                int start = tx;
                while (tx < m_cols && damagedAt(static_cast<size_t>(ty) * m_cols + tx)) tx++;
                // Only a run with exactly the same start and end extends a rectangle. Growing over
                // a different span would either take in undamaged tiles or leave damaged ones out.
                auto same = std::find_if(open.begin(), open.end(), [&](const Open& o) { return o.x0 == start && o.x1 == tx; });
                if (same != open.end()) {
                    // Copied before the erase, which invalidates the iterator.
                    Open grown = *same;
                    grown.y1 = ty + 1;
                    open.erase(same);
                    next.push_back(grown);
                } else {
                    next.push_back({start, tx, ty, ty + 1});
                }
            }
            // What is still in `open` had no matching run in this row and can't grow any further.
            done.insert(done.end(), open.begin(), open.end());
            open = std::move(next);
        }
        // Rectangles that reach the bottom row are still open when the loop ends.
        done.insert(done.end(), open.begin(), open.end());
        for (const Open& o : done) {
            PixelRect r{o.x0 * kTile, o.y0 * kTile, 0, 0};
            // The last column and row of tiles can stick out past the framebuffer, so the far
            // edges are cut to it.
            r.w = std::min(o.x1 * kTile, fbWidth) - r.x;
            r.h = std::min(o.y1 * kTile, fbHeight) - r.y;
            out.rects.push_back(r);
        }
        // Areas whose pixels changed though their draw data did not (a texture updated in place,
        // a subtitle line revealed a few glyphs further) are redrawn as they are, in whole pixels,
        // where no damaged tile covers them already: a glyph redraws its own columns, not the
        // tiles around it. Overlapping ones are drawn as one.
        const size_t tileRects = out.rects.size();
        // Without draw data there is no transform, so the areas are taken as framebuffer pixels.
        ImVec2 off = dd ? dd->DisplayPos : ImVec2(0, 0), scale = dd ? dd->FramebufferScale : ImVec2(1, 1);
        for (const ImVec4& c : changed) {
            // Rounded outwards so partly covered pixels are redrawn as well: 10.2 to 20.1 becomes
            // pixels 10 up to, but not including, 21.
            int x0 = std::max(0, static_cast<int>(std::floor((c.x - off.x) * scale.x)));
            int y0 = std::max(0, static_cast<int>(std::floor((c.y - off.y) * scale.y)));
            int x1 = std::min(fbWidth, static_cast<int>(std::ceil((c.z - off.x) * scale.x)));
            int y1 = std::min(fbHeight, static_cast<int>(std::ceil((c.w - off.y) * scale.y)));
            if (x1 <= x0 || y1 <= y0) continue;
            PixelRect r{x0, y0, x1 - x0, y1 - y0};
            auto inside = [&](const PixelRect& o) { return r.x >= o.x && r.y >= o.y && r.x + r.w <= o.x + o.w && r.y + r.h <= o.y + o.h; };
            // Looks at the tile rectangles alone, which stay in front of the changed areas in
            // out.rects. An area has to lie inside a single one to be dropped.
            if (std::any_of(out.rects.begin(), out.rects.begin() + static_cast<long>(tileRects), inside)) continue;
            // A merged rectangle is larger and may now overlap one that was passed before, so the
            // search starts over after each merge. It ends because each merge removes one entry.
            for (bool merged = true; merged;) {
                merged = false;
                for (size_t i = tileRects; i < out.rects.size(); i++) {
                    const PixelRect& o = out.rects[i];
                    // Rectangles that merely share an edge have no pixel in common and stay
                    // separate.
                    if (r.x >= o.x + o.w || o.x >= r.x + r.w || r.y >= o.y + o.h || o.y >= r.y + r.h) continue;
                    int mx0 = std::min(r.x, o.x), my0 = std::min(r.y, o.y);
                    // Computed before the erase, since `o` refers into the vector.
                    r = {mx0, my0, std::max(r.x + r.w, o.x + o.w) - mx0, std::max(r.y + r.h, o.y + o.h) - my0};
                    out.rects.erase(out.rects.begin() + static_cast<long>(i));
                    merged = true;
                    break;
                }
            }
            out.rects.push_back(r);
        }
        // Past half the window or a dozen rectangles, one whole redraw costs less.
        constexpr size_t kMaxRects = 12;
        // Counted in 64 bits, as the products and their sum could outgrow an int. A changed area
        // that partly overlaps a tile rectangle counts twice there. In a window of 1000 by 800,
        // more than 400000 damaged pixels turn into a whole redraw.
        std::uint64_t damaged = 0;
        for (const PixelRect& r : out.rects) damaged += static_cast<std::uint64_t>(r.w) * static_cast<std::uint64_t>(r.h);
        if (damaged * 2 > static_cast<std::uint64_t>(fbWidth) * static_cast<std::uint64_t>(fbHeight) ||
            out.rects.size() > kMaxRects) {
            out.whole = true;
            out.rects.clear();
        }
    }
    // This frame's hashes become the ones to compare with next time; the old buffer is reused and
    // overwritten by the next call.
    m_previous.swap(m_tiles);
    m_valid = true;
    return out;
}

// Makes the next update report these areas again, for pixels that didn't end up in the window as
// recorded. Whole tiles are marked, so somewhat more than the rectangles is redrawn. With no valid
// frame remembered there is nothing to mark: the next update is whole anyway.
void FrameDamage::forget(const std::vector<PixelRect>& rects) {
    if (!m_valid || m_previous.size() != static_cast<size_t>(m_cols) * m_rows) return;
    // A value no hash of a frame's tile takes in practice: the tile compares as changed.
    constexpr std::uint64_t kUnknown = 0x9E3779B97F4A7C15ull;
    for (const PixelRect& r : rects) {
        if (r.w <= 0 || r.h <= 0) continue;
        // Clamped to the tile grid, so rectangles reaching outside the window don't index past the
        // hashes.
        const int tx0 = std::max(0, r.x / kTile), ty0 = std::max(0, r.y / kTile);
        const int tx1 = std::min(m_cols - 1, (r.x + r.w - 1) / kTile), ty1 = std::min(m_rows - 1, (r.y + r.h - 1) / kTile);
        for (int ty = ty0; ty <= ty1; ty++)
            for (int tx = tx0; tx <= tx1; tx++) m_previous[static_cast<size_t>(ty) * m_cols + tx] = kUnknown;
    }
}

// ---- kept pixels of region frames ----

std::vector<PresentCache::Piece> PresentCache::pieces(const ImDrawData* dd, int fbWidth, int fbHeight, ImU32 clear,
                                                      const std::vector<PixelRect>& rects) const {
    // Cuts the rectangles along the tile grid and gives each piece a key from everything that
    // decides its pixels. Equal keys are taken to mean equal pixels, so anything new that affects
    // drawing has to go into the key. Pieces come out rectangle by rectangle, row by row, the
    // order assemble relies on.
    std::vector<Piece> out;
    if (!dd) return out;
    // What holds for all pieces of the frame: framebuffer size, display transform and clear
    // colour.
    const std::uint64_t frameKey =
        mix(mix(mix(mix(0x9E7C, (std::uint64_t(static_cast<std::uint32_t>(fbWidth)) << 32) | static_cast<std::uint32_t>(fbHeight)),
                    (floatBits(dd->DisplayPos.x) << 32) | floatBits(dd->DisplayPos.y)),
                (floatBits(dd->FramebufferScale.x) << 32) | floatBits(dd->FramebufferScale.y)),
            clear);
    // Where each rectangle's pieces start, and the tiles they span.
    struct Span {
        // Index into `out`. The number of rows isn't stored, as it follows from where the next
        // span starts.
        std::size_t first;
        int tx0, ty0, cols;
    };
    std::vector<Span> spans;
    for (const PixelRect& r : rects) {
        if (r.w <= 0 || r.h <= 0) continue;
        const int tx0 = r.x / kTile, ty0 = r.y / kTile, tx1 = (r.x + r.w - 1) / kTile, ty1 = (r.y + r.h - 1) / kTile;
        spans.push_back({out.size(), tx0, ty0, tx1 - tx0 + 1});
        for (int ty = ty0; ty <= ty1; ty++)
            for (int tx = tx0; tx <= tx1; tx++) {
                // The part of the tile inside the rectangle; pieces along its edges are smaller
                // than a tile.
                const int x0 = std::max(r.x, tx * kTile), y0 = std::max(r.y, ty * kTile);
                const int x1 = std::min(r.x + r.w, (tx + 1) * kTile), y1 = std::min(r.y + r.h, (ty + 1) * kTile);
                Piece p;
                p.at = {x0, y0, x1 - x0, y1 - y0};
                // Position and size are part of the key, so kept pixels are reused only at the
                // very place they were read from.
                p.key = mix(mix(frameKey, (std::uint64_t(static_cast<std::uint32_t>(x0)) << 32) | static_cast<std::uint32_t>(y0)),
                            (std::uint64_t(static_cast<std::uint32_t>(p.at.w)) << 32) | static_cast<std::uint32_t>(p.at.h));
                out.push_back(p);
            }
    }
    if (out.empty()) return out;
    std::uint64_t key = 0;
    forEachTriangle(
        *dd, fbWidth, fbHeight,
        [&](const CommandKey& k) {
            // Unlike in FrameDamage::update, the update count is included: pixels kept from before
            // an in-place change must not match. A new atlas texture changes all of its keys here.
            key = mix(mix(mix(mix(k.state, k.texture), textureSerial(k.texture)), textureUpdates(k.texture)), k.clipBits);
        },
        [&](const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c, int x0, int y0, int x1, int y1) {
            // Hashing three vertices is put off until a piece is actually touched, then the result
            // serves all pieces the triangle reaches.
            bool hashed = false;
            std::uint64_t h = 0;
            for (std::size_t i = 0; i < spans.size(); i++) {
                const Span& sp = spans[i];
                const std::size_t end = i + 1 < spans.size() ? spans[i + 1].first : out.size();
                // 12 pieces in 4 columns make 3 rows. The division is exact, since a span is
                // filled as a full grid.
                const int rows = static_cast<int>((end - sp.first) / static_cast<std::size_t>(sp.cols));
                // When the triangle misses the span, the first tile ends up past the last and the
                // loops do nothing.
                const int tx0 = std::max(sp.tx0, x0 / kTile), tx1 = std::min(sp.tx0 + sp.cols - 1, x1 / kTile);
                const int ty0 = std::max(sp.ty0, y0 / kTile), ty1 = std::min(sp.ty0 + rows - 1, y1 / kTile);
                for (int ty = ty0; ty <= ty1; ty++)
                    for (int tx = tx0; tx <= tx1; tx++) {
                        // Row by row within the span: with 4 columns, the tile one to the right
                        // and two down is piece 2 * 4 + 1 = 9 of it.
                        Piece& p = out[sp.first + static_cast<std::size_t>((ty - sp.ty0) * sp.cols + (tx - sp.tx0))];
                        // A piece at the rectangle's edge is only part of its tile.
                        if (x1 < p.at.x || x0 >= p.at.x + p.at.w || y1 < p.at.y || y0 >= p.at.y + p.at.h) continue;
                        if (!hashed) {
                            h = vertexHash(vertexHash(vertexHash(key, a), b), c);
                            hashed = true;
                        }
                        // Mixed in drawing order, so swapping two overlapping triangles gives
                        // another key.
                        p.key = mix(p.key, h);
                    }
            }
        });
    return out;
}

// Builds each rectangle's pixels from kept pieces, rows top to bottom. `out` runs parallel to
// `rects`, with an empty buffer for an empty rectangle. The pieces must be those pieces() returned
// for the same rectangles in the same order. On false the buffers are not to be used.
bool PresentCache::assemble(const std::vector<Piece>& pieces, const std::vector<PixelRect>& rects,
                            std::vector<std::vector<std::uint32_t>>& out) {
    out.assign(rects.size(), {});
    // All or nothing, checked before anything is allocated or copied. It also guarantees that the
    // at() below finds its entry.
    for (const Piece& p : pieces)
        if (!m_kept.count(p.key)) return false;
    // Entries used together share one clock value, which keep() later compares to decide what
    // goes.
    ++m_clock;
    std::size_t at = 0;
    for (std::size_t i = 0; i < rects.size(); i++) {
        const PixelRect& r = rects[i];
        if (r.w <= 0 || r.h <= 0) continue;
        std::vector<std::uint32_t>& px = out[i];
        px.assign(static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h), 0);
        // `at` runs on across the rectangles: pieces are taken while they lie inside this one, and
        // the first that doesn't is left for the next.
        for (; at < pieces.size(); at++) {
            const PixelRect& a = pieces[at].at;
            if (a.x < r.x || a.y < r.y || a.x + a.w > r.x + r.w || a.y + a.h > r.y + r.h) break;
            Entry& e = m_kept.at(pieces[at].key);
            e.used = m_clock;
            for (int y = 0; y < a.h; y++)
                std::memcpy(px.data() + static_cast<std::size_t>(a.y - r.y + y) * r.w + (a.x - r.x),
                            e.px.data() + static_cast<std::size_t>(y) * a.w, static_cast<std::size_t>(a.w) * 4);
        }
    }
    // Pieces left over mean the two lists don't belong together.
    return at == pieces.size();
}

// Reads freshly drawn pieces back from GL, so it has to run while their pixels are still in the
// framebuffer being read. Pieces whose key is already kept are skipped without a read.
void PresentCache::keep(const std::vector<Piece>& pieces, int fbHeight) {
    ++m_clock;
    std::vector<std::uint32_t> rows;
    for (const Piece& p : pieces) {
        if (p.at.w <= 0 || p.at.h <= 0 || m_kept.count(p.key)) continue;
        const std::size_t n = static_cast<std::size_t>(p.at.w) * static_cast<std::size_t>(p.at.h);
        rows.resize(n);
        // Rows are packed without gaps; at four bytes a pixel they meet the alignment of 4 by
        // themselves.
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // GL counts rows from the bottom: with a height of 800, a piece at y 100 that is 64 high
        // is read from row 636.
        glReadPixels(p.at.x, fbHeight - p.at.y - p.at.h, p.at.w, p.at.h, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
        // Nothing of this piece has been stored yet, so pixels from a failed read don't enter the
        // cache.
        if (glGetError() != GL_NO_ERROR) return;
        Entry e;
        e.w = p.at.w;
        e.h = p.at.h;
        e.used = m_clock;
        e.px.resize(n);
        // GL's rows run bottom-up.
        for (int y = 0; y < p.at.h; y++)
            std::memcpy(e.px.data() + static_cast<std::size_t>(y) * p.at.w,
                        rows.data() + static_cast<std::size_t>(p.at.h - 1 - y) * p.at.w, static_cast<std::size_t>(p.at.w) * 4);
        // Must match what the eviction below subtracts, the pixel count times four.
        m_bytes += n * 4;
        m_kept.emplace(p.key, std::move(e));
    }
    // Trimming happens after the whole batch, so the total can pass the limit while pieces are
    // being added.
    if (m_bytes <= kMaxBytes) return;
    // The half used longest ago goes.
    std::vector<std::uint64_t> uses;
    uses.reserve(m_kept.size());
    for (const auto& [k, e] : m_kept) uses.push_back(e.used);
    // The median use decides: with uses 1, 2, 3, 4 the cut is 3, and the entries used at 1 and 2
    // go.
    auto mid = uses.begin() + static_cast<long>(uses.size() / 2);
    std::nth_element(uses.begin(), mid, uses.end());
    const std::uint64_t cut = *mid;
    for (auto it = m_kept.begin(); it != m_kept.end();) {
        // Strictly below the cut, so entries sharing the median stay. Those added in this call
        // carry the newest clock and can't fall below it.
        if (it->second.used < cut) {
            m_bytes -= it->second.px.size() * 4;
            it = m_kept.erase(it);
        } else {
            ++it;
        }
    }
}

// Notes areas filled from memory instead of drawn by GL. They stay listed, and staleWithin reports
// them, until drawnByGL is told of a rectangle that covers them.
void PresentCache::putFromMemory(const std::vector<PixelRect>& rects) {
    for (const PixelRect& r : rects)
        if (r.w > 0 && r.h > 0) m_stale.push_back(r);
    if (m_stale.size() <= 32) return;
    // Past a few dozen, their bounds stand for them.
    PixelRect b = m_stale.front();
    for (const PixelRect& r : m_stale) {
        // The far edges are taken before the near ones move, as w and h depend on them. Bounds of
        // 10, 10 sized 20 by 20 joined with 50, 0 sized 10 by 5 give 10, 0 sized 50 by 30.
        const int x1 = std::max(b.x + b.w, r.x + r.w), y1 = std::max(b.y + b.h, r.y + r.h);
        b.x = std::min(b.x, r.x);
        b.y = std::min(b.y, r.y);
        b.w = x1 - b.x;
        b.h = y1 - b.y;
    }
    // The bounds may include pixels that aren't stale, which costs extra drawing but misses
    // nothing.
    m_stale.assign(1, b);
}

// An area is dropped only when one rectangle covers all of it. One covered by two rectangles
// together stays listed, which is the cautious side to err on.
void PresentCache::drawnByGL(const std::vector<PixelRect>& rects) {
    std::erase_if(m_stale, [&](const PixelRect& s) {
        return std::any_of(rects.begin(), rects.end(), [&](const PixelRect& r) {
            return s.x >= r.x && s.y >= r.y && s.x + s.w <= r.x + r.w && s.y + s.h <= r.y + r.h;
        });
    });
}

// True on any overlap, even of a single pixel; areas that just share an edge don't count.
bool PresentCache::staleWithin(const PixelRect& r) const {
    return std::any_of(m_stale.begin(), m_stale.end(), [&](const PixelRect& s) {
        return s.x < r.x + r.w && r.x < s.x + s.w && s.y < r.y + r.h && r.y < s.y + s.h;
    });
}

// The render state is set on every call and left set, not saved and restored: nothing else draws
// with these contexts, and on Mesa restoring it costs the next frame a validation of all of it.
void renderDrawData(ImDrawData* dd, int fbWidth, int fbHeight, const std::vector<PixelRect>* only,
                    std::optional<ImU32> opaqueClear) {
    if (!dd || fbWidth <= 0 || fbHeight <= 0) return;
    // There may be no app. CPU ids then can't be resolved and are drawn with texture 0.
    auto app = currentApp();
    Textures* textures = app ? &app->textures : nullptr;
    glEnable(GL_BLEND);
    setNormalBlend();
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
    glEnable(GL_SCISSOR_TEST);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glEnable(GL_TEXTURE_2D);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glShadeModel(GL_SMOOTH);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glViewport(0, 0, fbWidth, fbHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Bottom is passed before top, which puts the origin at the top left as in ImGui's
    // coordinates.
    glOrtho(dd->DisplayPos.x, dd->DisplayPos.x + dd->DisplaySize.x, dd->DisplayPos.y + dd->DisplaySize.y,
            dd->DisplayPos.y, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Per rectangle of `only`, the triangles of a command that touch it, unindexed. Each triangle's
    // bounds are found once for all the rectangles.
    std::vector<std::vector<ImDrawVert>> picked(only ? only->size() : 0);
    // An opaque window's rectangle is cleared by a quad of the clear colour ahead of the first
    // triangles drawn into it, in the same draw: on Mesa a glClear under a scissor is a draw of
    // its own with its own shaders, and costs as much as drawing the rectangle. The quad samples
    // the atlas's white texel and covers its pixels whole at full alpha, so it writes the clear
    // colour itself. A rectangle whose first command draws another texture, or clips part of it
    // away, is cleared by glClear right before; one that nothing draws into, at the end. A
    // translucent window's rectangles are all cleared by glClear first.
    std::vector<char> cleared(only && opaqueClear ? only->size() : 0, 0);
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const auto atlasTexture = static_cast<GLuint>(reinterpret_cast<intptr_t>(atlas->TexID));
    // glClear obeys the scissor and ignores blending. It uses the clear colour currently set in
    // the context, which this function doesn't set, and it leaves the scissor on this rectangle.
    auto clearRect = [&](const PixelRect& r) {
        glScissor(r.x, fbHeight - r.y - r.h, r.w, r.h);
        glClear(GL_COLOR_BUFFER_BIT);
    };
    if (only && !opaqueClear)
        for (const PixelRect& r : *only) clearRect(r);
    auto clearQuad = [&](const PixelRect& r, std::vector<ImDrawVert>& out) {
        // The reverse of clipOf: vertices are in display coordinates, so pixel 200 at a scale of 2
        // with DisplayPos.x 100 becomes 200 / 2 + 100 = 200.
        const ImVec2 off = dd->DisplayPos, scale = dd->FramebufferScale;
        const float x0 = off.x + static_cast<float>(r.x) / scale.x;
        const float y0 = off.y + static_cast<float>(r.y) / scale.y;
        const float x1 = off.x + static_cast<float>(r.x + r.w) / scale.x;
        const float y1 = off.y + static_cast<float>(r.y + r.h) / scale.y;
        const ImVec2 uv = atlas->TexUvWhitePixel;
        const ImU32 c = *opaqueClear;
        const ImDrawVert tl{{x0, y0}, uv, c}, tr{{x1, y0}, uv, c}, br{{x1, y1}, uv, c}, bl{{x0, y1}, uv, c};
        // Inserted at the front, because triangles within one draw are blended in order and the
        // picked ones must land on top of the clear colour.
        out.insert(out.begin(), {tl, tr, br, tl, br, bl});
    };
    // GL keeps the address, not a copy, so the vertices must stay where they are until the draw
    // call has been made.
    auto pointAt = [](const ImDrawVert* v) {
        glVertexPointer(2, GL_FLOAT, sizeof(ImDrawVert), reinterpret_cast<const char*>(v) + offsetof(ImDrawVert, pos));
        glTexCoordPointer(2, GL_FLOAT, sizeof(ImDrawVert), reinterpret_cast<const char*>(v) + offsetof(ImDrawVert, uv));
        glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(ImDrawVert), reinterpret_cast<const char*>(v) + offsetof(ImDrawVert, col));
    };
    auto clipTo = [](Clip c, const PixelRect& r) {
        c.x0 = std::max(c.x0, static_cast<float>(r.x));
        c.y0 = std::max(c.y0, static_cast<float>(r.y));
        c.x1 = std::min(c.x1, static_cast<float>(r.x + r.w));
        c.y1 = std::min(c.y1, static_cast<float>(r.y + r.h));
        return c;
    };
    // GL's scissor starts at the bottom: in a framebuffer 800 high, a clip from y 100 to 300
    // starts at row 500 and is 200 high.
    auto scissor = [&](const Clip& clip) {
        auto sx = static_cast<int>(clip.x0), sy = static_cast<int>(clip.y0);
        glScissor(sx, static_cast<int>(fbHeight - clip.y1), static_cast<int>(clip.x1) - sx, static_cast<int>(clip.y1) - sy);
    };
    for (int n = 0; n < dd->CmdListsCount; n++) {
        const ImDrawList* list = dd->CmdLists[n];
        const ImDrawVert* vtx = list->VtxBuffer.Data;
        const ImDrawIdx* idx = list->IdxBuffer.Data;
        if (!only) pointAt(vtx);
        for (int i = 0; i < list->CmdBuffer.Size; i++) {
            const ImDrawCmd* cmd = &list->CmdBuffer[i];
            if (cmd->UserCallback) {
                // Callbacks run in a partial redraw too, since they change the blending of the
                // commands after them. The reset marker is not a function and must not be called.
                if (cmd->UserCallback != ImDrawCallback_ResetRenderState) cmd->UserCallback(list, cmd);
                else setNormalBlend();
                continue;
            }
            const Clip clip = clipOf(*cmd, *dd, fbWidth, fbHeight);
            if (clip.empty()) continue;
            const ImDrawIdx* first = idx + cmd->IdxOffset;
            const ImDrawVert* base = vtx + cmd->VtxOffset;
            auto tex = static_cast<GLuint>(reinterpret_cast<intptr_t>(cmd->GetTexID()));
            // In a frame laid out for CPU drawing, commands hold ids GL doesn't know; glTexture
            // swaps them for a real texture, uploading it if needed.
            if (Textures::isCpuId(tex)) tex = textures ? textures->glTexture(tex) : 0;
            if (!only) {
                scissor(clip);
                glBindTexture(GL_TEXTURE_2D, tex);
                glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(cmd->ElemCount),
                               sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, first);
                continue;
            }
            // A few triangles copied out: the driver then fetches only them, not the whole vertex
            // range the command's indices span.
            bool any = false;
            // Empties last command's picks but keeps their memory, and finds out whether the clip
            // meets a rectangle at all before the triangles are walked.
            for (std::size_t k = 0; k < only->size(); ++k) {
                picked[k].clear();
                any = any || !clipTo(clip, (*only)[k]).empty();
            }
            if (!any) continue;
            for (unsigned t = 0; t + 2 < cmd->ElemCount; t += 3) {
                const ImDrawVert &a = base[first[t]], &b = base[first[t + 1]], &c = base[first[t + 2]];
                int x0, y0, x1, y1;
                if (!triangleBounds(a, b, c, *dd, clip, x0, y0, x1, y1)) continue;
                for (std::size_t k = 0; k < only->size(); ++k) {
                    const PixelRect& r = (*only)[k];
                    // The triangle's bounds are inclusive and the rectangle's end is exclusive,
                    // hence the different comparisons. A triangle touching several rectangles is
                    // copied into each.
                    if (x1 < r.x || x0 >= r.x + r.w || y1 < r.y || y0 >= r.y + r.h) continue;
                    picked[k].push_back(a);
                    picked[k].push_back(b);
                    picked[k].push_back(c);
                }
            }
            for (std::size_t k = 0; k < only->size(); ++k) {
                if (picked[k].empty()) continue;
                const Clip within = clipTo(clip, (*only)[k]);
                // Happens once per rectangle, right before its first triangles; clearing again for
                // a later command would wipe what was already drawn.
                if (opaqueClear && !cleared[k]) {
                    cleared[k] = 1;
                    const PixelRect& r = (*only)[k];
                    // The scissor's pixels (see `scissor`) cover the rectangle.
                    const bool whole = static_cast<int>(within.x0) <= r.x && static_cast<int>(within.y0) <= r.y &&
                                       static_cast<int>(within.x1) >= r.x + r.w &&
                                       static_cast<int>(within.y1) >= r.y + r.h;
                    // `tex` is compared after CPU ids are resolved. The quad shares the command's
                    // draw call, so both the texture and the scissor have to suit it.
                    if (whole && tex == atlasTexture) clearQuad(r, picked[k]);
                    else clearRect(r);
                }
                // Set after the clear, which may have moved the scissor. It also does the real
                // cutting, since the picked triangles are whole and can reach beyond the
                // rectangle.
                scissor(within);
                glBindTexture(GL_TEXTURE_2D, tex);
                pointAt(picked[k].data());
                glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(picked[k].size()));
            }
        }
    }
    if (only && opaqueClear)
        for (std::size_t k = 0; k < only->size(); ++k)
            if (!cleared[k]) clearRect((*only)[k]);
    // The arrays pointed at end here.
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// ---- image textures ----

namespace {
// Replaces all texels under the same name. The serial stays as it is, so the caller has to note
// the update for keys to change.
void uploadInto(unsigned tex, const ImageData& img) {
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
}
}  // namespace

// Frees the GL texture and forgets the CPU id, but leaves the entry in m_entries for the caller to
// erase. Zeroing both makes a second release do nothing. Needs a current GL context when a texture
// is held.
void Textures::release(Entry& e) {
    if (e.tex) deleteTexture(e.tex);
    if (e.cpu) {
        m_byCpuId.erase(e.cpu);
        g_textureSerials.erase(e.cpu);
        g_textureUpdates.erase(e.cpu);
    }
    e.tex = e.cpu = 0;
}

// Returns what a draw command should carry for the image: a CPU id in a CPU frame, otherwise a GL
// texture with current pixels. 0 stands for an image with nothing to draw.
unsigned Textures::get(const ImagePtr& img) {
    if (!img || img->width <= 0 || img->height <= 0) return 0;
    auto it = m_entries.find(img.get());
    // Entries are keyed by address without keeping the image alive, so a new image can turn up
    // where a freed one was. Comparing the locked pointer catches that, and the old image's
    // texture is released.
    if (it != m_entries.end() && it->second.img.lock() != img) {
        release(it->second);
        m_entries.erase(it);
        it = m_entries.end();
    }
    if (it == m_entries.end()) {
        Entry e;
        e.img = img;
        it = m_entries.emplace(img.get(), e).first;
    }
    Entry& e = it->second;
    // Marks the entry as drawn in this pass, which makes update() refuse to take its texture away
    // and holds off the sweep in endFrame.
    e.lastUsed = m_frame;
    if (!cpuFrame) return upToDate(e, *img);
    if (!e.cpu) giveCpuId(e, img.get());
    return e.cpu;
}

void Textures::giveCpuId(Entry& e, const ImageData* img) {
    e.cpu = m_nextCpuId++;
    // Past the largest unsigned the counter wraps to 0, and it would then hand out numbers below
    // the CPU range that could be taken for GL names.
    if (m_nextCpuId < kFirstCpuId) m_nextCpuId = kFirstCpuId;
    m_byCpuId[e.cpu] = img;
    // CPU ids take serials from the same counter as GL textures, so their draw commands hash the
    // same way.
    g_textureSerials[e.cpu] = g_nextSerial++;
}

// Creates the texture on first need, or reloads it whole if its pixels fell behind while the CPU
// was drawing. A texture already current is returned without a GL upload.
unsigned Textures::upToDate(Entry& e, const ImageData& img) {
    if (!e.tex) {
        e.tex = uploadTexture(img);
    } else if (e.texStale) {
        uploadInto(e.tex, img);
        noteTexelsUpdated(e.tex);
    }
    e.texStale = false;
    return e.tex;
}

// Hands the texture or id of `from` over to `to`, so only the changed part has to be uploaded and
// the number in draw commands stays the same. The two images may differ only inside the given
// rectangle. 0 means it couldn't be done, and both entries are then as before.
unsigned Textures::update(const ImagePtr& from, const ImagePtr& to, int x, int y, int width, int height) {
    if (!from || !to || from == to || from->width != to->width || from->height != to->height) return 0;
    // `to` has an entry of its own, and moving another onto its key would lose that one's texture.
    if (m_entries.count(to.get())) return 0;
    auto it = m_entries.find(from.get());
    if (it == m_entries.end() || it->second.img.lock() != from) return 0;
    // A texture another image drew in this pass (one buffer shown twice) stays with its buffer.
    if (it->second.lastUsed == m_frame) return 0;
    // Copied out first, since the erase destroys the entry; it goes back in under its new key at
    // the end.
    Entry e = it->second;
    m_entries.erase(it);
    if (cpuFrame) {
        // The CPU reads the new pixels where it draws them; a GL texture is brought up to date
        // only when GL draws it.
        if (!e.cpu) giveCpuId(e, to.get());
        else if (width > 0 && height > 0) noteTexelsUpdated(e.cpu);
        // cpuImage finds the pixels through this mapping, so it has to follow the entry to its new
        // key.
        m_byCpuId[e.cpu] = to.get();
        if (e.tex) e.texStale = true;
    } else {
        // A stale texture missed earlier changes as well, so uploading this rectangle alone would
        // leave old pixels elsewhere.
        if (!e.tex || e.texStale) {
            upToDate(e, *to);
        } else if (width > 0 && height > 0) {
            glBindTexture(GL_TEXTURE_2D, e.tex);
            // The rectangle is read out of the full image, so rows are a whole image width apart
            // and the pointer is moved to its first texel.
            glPixelStorei(GL_UNPACK_ROW_LENGTH, to->width);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE,
                            to->rgba.data() + (static_cast<size_t>(y) * to->width + x) * 4);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            noteTexelsUpdated(e.tex);
        }
        // A CPU id stays with the image the entry now holds.
        if (e.cpu) m_byCpuId[e.cpu] = to.get();
    }
    e.img = to;
    e.lastUsed = m_frame;
    const unsigned id = cpuFrame ? e.cpu : e.tex;
    m_entries[to.get()] = e;
    return id;
}

// Goes from id to address to entry, and answers null if either is gone or the image has been
// freed. The returned pointer keeps the image alive while the caller reads it.
ImagePtr Textures::cpuImage(unsigned id) const {
    auto at = m_byCpuId.find(id);
    if (at == m_byCpuId.end()) return nullptr;
    auto it = m_entries.find(at->second);
    if (it == m_entries.end()) return nullptr;
    return it->second.img.lock();
}

// Ids outside the CPU range are taken as GL names and passed through. A CPU id gets its texture
// created or refreshed here, so images GL doesn't draw cost no upload. 0 if the image is gone.
unsigned Textures::glTexture(unsigned id) {
    if (!isCpuId(id)) return id;
    auto at = m_byCpuId.find(id);
    if (at == m_byCpuId.end()) return 0;
    auto it = m_entries.find(at->second);
    if (it == m_entries.end()) return 0;
    ImagePtr img = it->second.img.lock();
    return img ? upToDate(it->second, *img) : 0;
}

// Cached per resource and size. A failed decode is cached too, as a null image, so a broken
// resource isn't decoded again on each call.
ImagePtr Textures::icon(const ResourcePtr& res, int size) {
    if (!res) return nullptr;
    auto key = std::make_pair(res.get(), size);
    auto it = m_icons.find(key);
    // The key holds a bare address, so the weak pointer has to confirm that it is still the same
    // resource.
    if (it != m_icons.end() && it->second.res.lock() == res) return it->second.img;
    IconEntry e;
    e.res = res;
    if (auto img = DecodeImage(*res, size, size)) {
        const ImageData& d = **img;
        // Scaled only when neither side has the wanted size. An image of 128 by 64 for size 32
        // gets the factor 0.25 and becomes 32 by 16, and a very thin one keeps at least one pixel.
        if (d.width != size && d.height != size && d.width > 0 && d.height > 0) {
            float s = static_cast<float>(size) / std::max(d.width, d.height);
            e.img = ScaleImage(d, std::max(1, static_cast<int>(d.width * s)), std::max(1, static_cast<int>(d.height * s)));
        } else {
            e.img = *img;
        }
    } else {
        e.failed = true;
    }
    m_icons[key] = e;
    return e.img;
}

// Call once per pass: the counter is what tells update() that a texture was drawn in this pass. It
// deletes GL textures, so the context must be current.
void Textures::endFrame() {
    m_frame++;
    // Replaced buffers (the subtitle text) free their textures at once.
    bool sweep = m_frame % 600 == 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Freed images go in any frame; living ones only in a sweep, every 600 frames, after more
        // than 3600 without use. A swept image is simply uploaded again when it is next asked for.
        if (it->second.img.expired() || (sweep && m_frame - it->second.lastUsed > 3600)) {
            release(it->second);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    if (!sweep) return;
    // Icon entries own their images, so dropping one may free its image; the texture then follows
    // in a later endFrame.
    for (auto it = m_icons.begin(); it != m_icons.end();) {
        if (it->second.res.expired()) it = m_icons.erase(it);
        else ++it;
    }
}

// Each entry is released before the maps are cleared, because clearing alone wouldn't delete the
// GL textures. Ids handed out earlier resolve to nothing afterwards.
void Textures::releaseAll() {
    for (auto& [k, e] : m_entries) release(e);
    m_entries.clear();
    m_byCpuId.clear();
    m_icons.clear();
}

}  // namespace orvanta::kit::detail
