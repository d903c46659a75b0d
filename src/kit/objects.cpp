/*
 * Measures canvas objects, reports their changes and draws them, and supplies the plain rectangle,
 * text, image and raster objects. A setter stores its value under the object's lock, lets go of it
 * and reports the change, which climbs the parents to the root and reaches that root's window as a
 * redraw or a layout request. In a frame, DrawContext::drawChild locates a visible object, notes
 * where it lies and calls its drawObject, which copies its state under the lock and draws from the
 * copy. Locks are released before virtual calls, generators and decoders run, because those may
 * take the same non-recursive mutexes again.
 */
#include "kit/object.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "kit/canvas.hpp"
#include "kit/detail/core.hpp"

namespace orvanta::kit {

// A cached minimum size counts only while this number equals the one stored beside it, so changing
// it makes the cached sizes of all objects stale at once, without a walk through the trees.
extern std::atomic<std::uint64_t> g_measureEpoch;

// ---- CanvasObject ----

SizeF CanvasObject::MinSize() const {
    // Read before measuring: if the epoch moves while computeMinSize runs, the result is stored
    // under the old number and the next call measures again.
    std::uint64_t epoch = g_measureEpoch.load();
    {
        std::lock_guard lock(m_geoMu);
        if (m_minValid && m_minEpoch == epoch) return m_minCache;
    }
    // Runs without m_geoMu, since an override may ask for this object's Size() or Visible(), which
    // would lock the same mutex and deadlock.
    SizeF s = computeMinSize();
    std::lock_guard lock(m_geoMu);
    m_minCache = s;
    m_minValid = true;
    m_minEpoch = epoch;
    return s;
}

SizeF CanvasObject::Size() const {
    std::lock_guard lock(m_geoMu);
    return m_size;
}

PointF CanvasObject::Position() const {
    std::lock_guard lock(m_geoMu);
    return m_pos;
}

// An unchanged size returns early, so a layout pass that hands out the same sizes again neither
// lays out children nor marks the window.
void CanvasObject::Resize(SizeF size) {
    {
        std::lock_guard lock(m_geoMu);
        if (m_size == size) return;
        m_size = size;
    }
    // Called after the lock is released and the new size is stored: containers lay out their
    // children from here and read Size() to do it.
    resized();
    // What was drawn at the old place or size must go too.
    changedCompared();
}

// Children need no new layout, because their positions are relative to this object and move along
// with it.
void CanvasObject::Move(PointF pos) {
    {
        std::lock_guard lock(m_geoMu);
        if (m_pos == pos) return;
        m_pos = pos;
    }
    // What was drawn at the old place or size must go too.
    changedCompared();
}

// Visibility counts as a layout change because parents may measure and place their children
// differently once one appears or goes. Showing a visible object asks for nothing.
void CanvasObject::Show() {
    {
        std::lock_guard lock(m_geoMu);
        if (!m_hidden) return;
        m_hidden = false;
    }
    changed(Change::Layout);
}

void CanvasObject::Hide() {
    {
        std::lock_guard lock(m_geoMu);
        if (m_hidden) return;
        m_hidden = true;
    }
    changed(Change::Layout);
}

bool CanvasObject::Visible() const {
    std::lock_guard lock(m_geoMu);
    return !m_hidden;
}

void CanvasObject::Refresh() {
    if (!minSizeHolds()) changed(Change::Layout);
}

// An object with children never passes this test, so Refresh and Change::Content on it lead to a
// layout pass. Its own minimum can stay equal while its children still need placing.
bool CanvasObject::minSizeHolds() const {
    std::vector<std::shared_ptr<CanvasObject>> children;
    collectChildren(children);
    return children.empty() && ownMinSizeHolds();
}

// Measures afresh and compares without storing, so the cache keeps the size last handed out. An
// object not measured yet, or measured under another epoch, counts as changed.
bool CanvasObject::ownMinSizeHolds() const {
    SizeF now = computeMinSize();
    std::lock_guard lock(m_geoMu);
    return m_minValid && m_minEpoch == g_measureEpoch.load() && m_minCache == now;
}

void CanvasObject::SetID(std::string id) {
    std::lock_guard lock(m_geoMu);
    m_id = std::move(id);
}

std::string CanvasObject::ID() const {
    std::lock_guard lock(m_geoMu);
    return m_id;
}

// Only the owner set on the root of the tree counts; the parent chain is climbed on each call, so
// an object moved to another tree finds its new window without being told.
detail::WindowCore* CanvasObject::owner() const {
    const CanvasObject* o = this;
    while (CanvasObject* p = o->parent()) o = p;
    return o->m_owner.load();
}

void CanvasObject::setTextField(std::string& field, std::string text, Change change) {
    // Must come before the move below, which empties text, and runs outside m_mu.
    detail::noteText(text);
    {
        std::lock_guard lock(m_mu);
        if (field == text) return;
        field = std::move(text);
    }
    changed(change);
}

// Example: a label measured at 40 by 16 gets a text that also measures 40 by 16, so Content
// becomes Redraw and the cached sizes stay. At 52 by 16 it becomes Layout, and the cached minimum
// of the label and of every ancestor is dropped.
void CanvasObject::changed(Change change) const {
    // Has to be settled before the loop clears m_minValid, or the comparison would fail every
    // time. It calls computeMinSize, which takes m_mu in the subclasses; this is why a caller must
    // not hold that lock.
    if (change == Change::Content) change = minSizeHolds() ? Change::Redraw : Change::Layout;
    const CanvasObject* root = this;
    for (const CanvasObject* o = this; o; o = o->parent()) {
        if (change == Change::Layout) {
            // One object's lock is held at a time, so climbing the tree cannot deadlock with a
            // thread that locks another object of it.
            std::lock_guard lock(o->m_geoMu);
            o->m_minValid = false;
        }
        root = o;
    }
    detail::WindowCore* w = root->m_owner.load();
    // A tree not yet in a window has nobody to tell, but its cached sizes have been dropped by
    // now, so it is measured correctly later.
    if (!w) return;
    // The layout pass marks the window for redraw once it has laid out: a frame before it would
    // show the change at the old places, and the pass's own frame would follow.
    if (change == Change::Layout) w->requestLayout();
    else w->markRepainted(*this);
}

void CanvasObject::changedCompared() const {
    if (detail::WindowCore* w = owner()) w->markDirty();
}

void Widget::Enable() {
    // exchange returns the former value, so of several threads enabling at once only the one that
    // really changed the state asks for a redraw.
    if (!m_disabled.exchange(false)) return;
    changed(Change::Redraw);
}

void Widget::Disable() {
    if (m_disabled.exchange(true)) return;
    changed(Change::Redraw);
}

// ---- DrawContext ----

namespace detail {

namespace {
// The vector is kept per thread to reuse its memory, since this runs for every visible child
// drawn. The second clear drops the shared pointers; without it the last children looked at would
// be kept alive until the next call.
bool isPlain(const CanvasObject& obj) {
    thread_local std::vector<ObjectPtr> children;
    children.clear();
    obj.collectChildren(children);
    const bool plain = children.empty();
    children.clear();
    return plain;
}
}  // namespace

void DrawContext::drawChild(CanvasObject& child) {
    // A hidden object is left before anything is noted, and its children go with it, as they are
    // drawn from its drawObject.
    if (!child.Visible()) return;
    const ImVec2 at = topLeft(child);
    const SizeF size = child.Size();
    const ImVec2 clipA = dl ? dl->GetClipRectMin() : clipMin, clipB = dl ? dl->GetClipRectMax() : clipMax;
    // A region frame leaves out the plain objects that draw nothing into its rectangles; every
    // container is still gone through, since its children may lie outside it and a scrolled one
    // is a window of ImGui's that must stay in every frame.
    const bool plain = isPlain(child);
    // Example: an object from x 10 to 110 under a clip from 0 to 80 reaches from 7 to 83, so a
    // region starting at 82 draws it and one starting at 83 does not. A skipped object keeps its
    // m_drawnAt from the frame that last drew it.
    if (region && plain) {
        // Strokes and anti-aliased edges reach a pixel or two past an object's rectangle.
        constexpr float kReach = 3;
        const float x0 = std::max(at.x, clipA.x) - kReach, y0 = std::max(at.y, clipA.y) - kReach;
        const float x1 = std::min(at.x + size.width, clipB.x) + kReach, y1 = std::min(at.y + size.height, clipB.y) + kReach;
        const bool reaches = std::any_of(region->begin(), region->end(), [&](const ImVec4& r) {
            return x0 < r.z && r.x < x1 && y0 < r.w && r.y < y1;
        });
        if (!reaches) return;
    }
    // The ink starts as the whole rectangle, which is what containers and objects with a window of
    // their own keep; plain objects get it narrowed after drawing.
    child.m_drawnAt = {{at.x, at.y, at.x + size.width, at.y + size.height},
                       {at.x, at.y, at.x + size.width, at.y + size.height},
                       {clipA.x, clipA.y, clipB.x, clipB.y},
                       &window,
                       window.layoutGeneration.load()};
    // Pushed before drawObject runs, so a parent's item precedes those of its children and
    // recordClickable can find the item while the object draws.
    if (record) {
        DrawnItem item;
        item.obj = child.weak_from_this();
        item.key = &child;
        item.min = at;
        item.max = ImVec2(at.x + size.width, at.y + size.height);
        item.clipMin = clipA;
        item.clipMax = clipB;
        item.layer = layer;
        record->items.push_back(std::move(item));
    }
    // The list and a vertex index are remembered, not a pointer to the vertex, because the buffer
    // may be reallocated as it grows. The index means nothing in another list, hence the dl ==
    // list test below.
    ImDrawList* const list = dl;
    const int firstVertex = list ? list->VtxBuffer.Size : 0;
    ImGuiWindow* const imguiWindow = ImGui::GetCurrentWindowRead();
    const int childWindows = imguiWindow ? imguiWindow->DC.ChildWindows.Size : 0;
    child.drawObject(*this);
    // Where a plain object's pixels lie: the bounds of what it drew (a label's text, not its
    // whole cell). A region frame redraws that, before and after the change. An object that drew
    // in a window of its own (a multi-line entry) keeps its whole cell.
    const bool ownWindow = imguiWindow && imguiWindow->DC.ChildWindows.Size != childWindows;
    if (plain && list && dl == list && !ownWindow) {
        // Starts inside out, so the first vertex sets all four bounds. With no vertices added the
        // loop does nothing and x1 stays below x0, the mark for an object that drew nothing.
        float ink[4] = {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
        for (int i = firstVertex; i < list->VtxBuffer.Size; i++) {
            const ImVec2 p = list->VtxBuffer.Data[i].pos;
            ink[0] = std::min(ink[0], p.x);
            ink[1] = std::min(ink[1], p.y);
            ink[2] = std::max(ink[2], p.x);
            ink[3] = std::max(ink[3], p.y);
        }
        std::copy(std::begin(ink), std::end(ink), child.m_drawnAt.ink);
    }
}

void DrawContext::recordItem(std::string kind, std::string text, ImVec2 a, ImVec2 b, bool enabled) {
    if (!record) return;
    DrawnItem item;
    item.kind = std::move(kind);
    item.text = std::move(text);
    item.enabled = enabled;
    item.min = a;
    item.max = b;
    ImDrawList* list = ImGui::GetWindowDrawList();
    item.clipMin = list->GetClipRectMin();
    item.clipMax = list->GetClipRectMax();
    item.layer = layer;
    record->items.push_back(std::move(item));
}

// Searches from the end because drawChild has just pushed the item of the object now drawing; if
// it was drawn more than once, the latest item gets the area. Without an item nothing is recorded.
void DrawContext::recordClickable(const CanvasObject& obj, ImVec2 a, ImVec2 b) {
    if (!record) return;
    for (auto it = record->items.rbegin(); it != record->items.rend(); ++it) {
        if (it->key != &obj) continue;
        it->clickable = std::make_pair(a, b);
        return;
    }
}

void DrawContext::fillRect(ImVec2 a, ImVec2 b, core::Rgba c, float rounding) {
    if (colorKey && c.r == colorKey->r && c.g == colorKey->g && c.b == colorKey->b) {
        // The key colour becomes alpha 0 (premultiplied): a hole the compositor shows through.
        pushReplaceBlend(dl);
        dl->AddRectFilled(a, b, IM_COL32(0, 0, 0, 0), rounding);
        popReplaceBlend(dl);
        return;
    }
    if (c.a == 0) return;
    dl->AddRectFilled(a, b, imColor(c), rounding);
}

void DrawContext::text(ImVec2 pos, std::string_view s, core::Rgba c, FontFace face, float size, float wrapWidth) {
    if (c.a == 0 || s.empty()) return;
    ImFont* f = app.fonts.font(face, size);
    if (!f) return;
    // The mapped copy only has to live through AddText, which turns it into vertices at once.
    std::string mapped = app.fonts.mapText(s);
    dl->AddText(f, size, pos, imColor(c), mapped.data(), mapped.data() + mapped.size(), wrapWidth);
}

}  // namespace detail

// ---- Rectangle ----

Rectangle::Rectangle(core::Rgba fill) : m_fill(fill) {}

void Rectangle::SetFillColor(core::Rgba c) { setField(m_fill, c, Change::Redraw); }

core::Rgba Rectangle::FillColor() const {
    std::lock_guard lock(m_mu);
    return m_fill;
}

void Rectangle::SetStrokeColor(core::Rgba c) { setField(m_stroke, c, Change::Redraw); }
void Rectangle::SetStrokeWidth(float w) { setField(m_strokeWidth, w, Change::Redraw); }
void Rectangle::SetCornerRadius(float r) { setField(m_radius, r, Change::Redraw); }
void Rectangle::SetMinSize(SizeF s) { setField(m_min, s, Change::Layout); }

SizeF Rectangle::computeMinSize() const {
    std::lock_guard lock(m_mu);
    return m_min;
}

void Rectangle::drawObject(detail::DrawContext& ctx) {
    core::Rgba fill, stroke;
    float sw, radius;
    {
        std::lock_guard lock(m_mu);
        fill = m_fill;
        stroke = m_stroke;
        sw = m_strokeWidth;
        radius = m_radius;
    }
    ImVec2 a = ctx.topLeft(*this);
    SizeF s = Size();
    ImVec2 b(a.x + s.width, a.y + s.height);
    ctx.fillRect(a, b, fill, radius);
    if (sw > 0 && stroke.a > 0) ctx.dl->AddRect(a, b, detail::imColor(stroke), radius, 0, sw);
}

// ---- Text ----

Text::Text(std::string text, core::Rgba color) : m_text(std::move(text)), m_color(color) { detail::noteText(m_text); }

// Content, not Layout, so a text that measures the same, such as a counter whose digits are
// equally wide, costs a redraw and no layout pass.
void Text::SetText(std::string text) { setTextField(m_text, std::move(text), Change::Content); }

std::string Text::GetText() const {
    std::lock_guard lock(m_mu);
    return m_text;
}

void Text::SetColor(core::Rgba c) { setField(m_color, c, Change::Redraw); }

core::Rgba Text::Color() const {
    std::lock_guard lock(m_mu);
    return m_color;
}

void Text::SetBold(bool bold) { setField(m_bold, bold, Change::Layout); }
void Text::SetTextSize(float size) { setField(m_size, size, Change::Layout); }
// Alignment only shifts the text within the width already given, so the minimum size cannot
// change.
void Text::SetAlignment(TextAlign a) { setField(m_align, a, Change::Redraw); }

SizeF Text::computeMinSize() const {
    std::string t;
    float size;
    bool bold;
    {
        std::lock_guard lock(m_mu);
        t = m_text;
        size = m_size;
        bold = m_bold;
    }
    // A size of 0 or less stands for the theme's text size. drawObject applies the same rule, and
    // the two must agree or the text would not fit the room measured for it.
    if (size <= 0) size = detail::theme()->Size("text");
    TextStyle st;
    st.bold = bold;
    return MeasureText(t, size, st);
}

void Text::drawObject(detail::DrawContext& ctx) {
    std::string t;
    core::Rgba c;
    float size;
    bool bold;
    TextAlign align;
    {
        std::lock_guard lock(m_mu);
        t = m_text;
        c = m_color;
        size = m_size;
        bold = m_bold;
        align = m_align;
    }
    if (size <= 0) size = ctx.size("text");
    auto face = bold ? detail::FontFace::Bold : detail::FontFace::Regular;
    ImVec2 p = ctx.topLeft(*this);
    SizeF s = Size();
    if (align != TextAlign::Leading) {
        SizeF m = detail::measure(ctx.app.fonts, t, face, size);
        // Example: a text 40 wide in an object 100 wide leaves 60 free, so Center shifts it by 30
        // and the remaining alignment by 60. A text wider than its object gives a negative value
        // and starts left of the edge.
        float free = s.width - m.width;
        p.x += align == TextAlign::Center ? free / 2 : free;
    }
    ctx.text(p, t, c, face, size);
}

// ---- Image ----

Image::Image(ResourcePtr res) : m_res(std::move(res)) {}
Image::Image(ImagePtr pixels) : m_pixels(std::move(pixels)) {}

void Image::SetResource(ResourcePtr res) {
    {
        std::lock_guard lock(m_mu);
        // Null is not treated as unchanged: m_res is also null while pixels set directly are
        // shown, and a null resource must still clear those.
        if (res && m_res == res) return;
        m_res = std::move(res);
        m_pixels.reset();
        m_decodedFor = {};
    }
    changed(Change::Layout);
}

void Image::SetPixels(ImagePtr pixels) {
    {
        std::lock_guard lock(m_mu);
        if (m_pixels == pixels && !m_res) return;
        m_pixels = std::move(pixels);
        m_res.reset();
        m_changedWhole = true;
    }
    changed(Change::Redraw);
}

void Image::UpdatePixels(ImagePtr pixels, PixelArea area) {
    {
        std::lock_guard lock(m_mu);
        // Buffers are compared by pointer, so new texels have to arrive in a new buffer; handing
        // over the current one again does nothing.
        if (m_pixels == pixels && !m_res) return;
        // While m_res is set, m_pixels can be a picture decoded from it, and the caller's area
        // does not describe the difference from that, so the change counts as whole.
        const bool sameSize = m_pixels && pixels && !m_res && m_pixels->width == pixels->width &&
                              m_pixels->height == pixels->height;
        if (!sameSize) {
            m_changedWhole = true;
        } else if (!m_changedWhole && !area.empty()) {
            if (m_changed.empty()) {
                m_changed = area;
            } else {
                // Several updates may come between two frames, so their areas are joined into one
                // enclosing rectangle. Example: {0, 0, 10, 10} and {20, 5, 10, 10} become {0, 0,
                // 30, 15}.
                int x0 = std::min(m_changed.x, area.x), y0 = std::min(m_changed.y, area.y);
                int x1 = std::max(m_changed.x + m_changed.width, area.x + area.width);
                int y1 = std::max(m_changed.y + m_changed.height, area.y + area.height);
                m_changed = {x0, y0, x1 - x0, y1 - y0};
            }
        }
        m_pixels = std::move(pixels);
        m_res.reset();
    }
    changedCompared();
}

ImagePtr Image::Pixels() const {
    std::lock_guard lock(m_mu);
    return m_pixels;
}

void Image::SetFillMode(ImageFill mode) { setField(m_fill, mode, Change::Layout); }
void Image::SetMinSize(SizeF s) { setField(m_min, s, Change::Layout); }
// Clamped before the comparison, so 1.5 on an image already at 1 asks for no redraw.
void Image::SetTranslucency(float alpha) { setField(m_alpha, std::clamp(alpha, 0.f, 1.f), Change::Redraw); }
// Any negative count becomes -1, which shows the full width; 0 shows no column at all.
void Image::SetShownWidth(int columns) { setField(m_shownWidth, std::max(columns, -1), Change::Redraw); }

SizeF Image::computeMinSize() const {
    std::lock_guard lock(m_mu);
    if (m_fill == ImageFill::Original && m_pixels) {
        // Each side takes the larger value: a minimum of 50 by 50 with a buffer of 120 by 30 gives
        // 120 by 50.
        return {std::max(m_min.width, static_cast<float>(m_pixels->width)),
                std::max(m_min.height, static_cast<float>(m_pixels->height))};
    }
    return m_min;
}

void Image::drawObject(detail::DrawContext& ctx) {
    ResourcePtr res;
    ImagePtr px;
    ImageFill fill;
    float alpha;
    int shownWidth;
    SizeF s = Size();
    // The buffer and what changed in it since the buffer drawn last are taken together, and the
    // change is taken over: a buffer the UI thread sets while this frame draws keeps its own
    // change for the next frame.
    PixelArea changed;
    bool changedWhole;
    {
        std::lock_guard lock(m_mu);
        res = m_res;
        px = m_pixels;
        fill = m_fill;
        alpha = m_alpha;
        shownWidth = m_shownWidth;
        changed = m_changed;
        changedWhole = m_changedWhole;
        m_changed = {};
        m_changedWhole = false;
    }
    // Not drawn: the texture keeps the buffer drawn last, and the next buffer is uploaded whole.
    auto undrawn = [&] {
        std::lock_guard lock(m_mu);
        m_changedWhole = true;
    };
    if (!px && res) {
        // Resource images are decoded (and SVGs rasterised at the drawn size) on first draw.
        int w = std::max(1, static_cast<int>(std::lround(s.width))), h = std::max(1, static_cast<int>(std::lround(s.height)));
        auto decoded = DecodeImage(*res, w, h);
        if (!decoded) return undrawn();
        px = *decoded;
        std::lock_guard lock(m_mu);
        // Decoding ran without the lock, so another thread may have set a new resource meanwhile;
        // the result is then drawn this once but not stored.
        if (m_res == res) m_pixels = px;
    }
    if (!px || px->width <= 0 || px->height <= 0 || alpha <= 0) return undrawn();
    // A buffer that changed in a part since the one drawn last: that part of its texture is
    // replaced, and the window is told where.
    std::optional<PixelArea> partial;
    {
        std::lock_guard lock(m_mu);
        // A part can be replaced only against the buffer drawn last, at equal dimensions and with
        // no whole change noted. The clamps keep the area inside the buffer: x 90 with width 30 in
        // a buffer 100 wide leaves width 10.
        if (px != m_drawn && !changedWhole && m_drawn && m_drawn->width == px->width &&
            m_drawn->height == px->height) {
            PixelArea c = changed;
            c.x = std::clamp(c.x, 0, px->width);
            c.y = std::clamp(c.y, 0, px->height);
            c.width = std::clamp(c.width, 0, px->width - c.x);
            c.height = std::clamp(c.height, 0, px->height - c.y);
            partial = c;
        }
    }
    unsigned tex = 0;
    if (partial) {
        if (partial->empty()) tex = ctx.app.textures.update(m_drawn, px, 0, 0, 0, 0);
        else tex = ctx.app.textures.update(m_drawn, px, partial->x, partial->y, partial->width, partial->height);
    }
    if (!tex && partial) {
        // Another window drew the new buffer first (an image shown in two): its texture may hold
        // it already, and this window redraws the whole image.
        partial = PixelArea{0, 0, px->width, px->height};
        tex = ctx.app.textures.get(px);
    }
    if (!tex) {
        partial.reset();
        tex = ctx.app.textures.get(px);
    }
    {
        std::lock_guard lock(m_mu);
        // Names the buffer the texture now holds, against which the next frame's partial update is
        // made. Without a texture there is no such base, so the next attempt uploads everything.
        m_drawn = tex ? px : nullptr;
        if (!tex) m_changedWhole = true;
    }
    if (!tex) return;
    ImVec2 a = ctx.topLeft(*this);
    ImVec2 b(a.x + s.width, a.y + s.height);
    if (fill == ImageFill::Contain) {
        // The smaller ratio makes both sides fit, and the spare room is split evenly. Example: a
        // 100 by 100 image in 200 by 100 gets scale 1 and starts 50 from the left.
        float sc = std::min(s.width / px->width, s.height / px->height);
        float w = px->width * sc, h = px->height * sc;
        a.x += (s.width - w) / 2;
        a.y += (s.height - h) / 2;
        b = ImVec2(a.x + w, a.y + h);
    } else if (fill == ImageFill::Original) {
        b = ImVec2(a.x + px->width, a.y + px->height);
    }
    const auto id = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex));
    const ImU32 tint = IM_COL32(255, 255, 255, static_cast<int>(alpha * 255));
    if (fill == ImageFill::Original && shownWidth >= 0) {
        // Strips of a fixed width from the left edge, the last one cut: a strip shown before is
        // the same shape in the next frame, and only the columns that came or went are drawn.
        constexpr int kStrip = 32;
        const float w = static_cast<float>(px->width);
        const int shown = std::min(shownWidth, px->width);
        // Example: 70 columns shown give strips 0 to 32, 32 to 64 and 64 to 70. Texture
        // coordinates divide by the full buffer width, so cutting a strip does not stretch it.
        for (int x0 = 0; x0 < shown; x0 += kStrip) {
            const int x1 = std::min(x0 + kStrip, shown);
            ctx.dl->AddImage(id, ImVec2(a.x + static_cast<float>(x0), a.y), ImVec2(a.x + static_cast<float>(x1), b.y),
                             ImVec2(static_cast<float>(x0) / w, 0), ImVec2(static_cast<float>(x1) / w, 1), tint);
        }
    } else {
        ctx.dl->AddImage(id, a, b, ImVec2(0, 0), ImVec2(1, 1), tint);
    }
    if (partial && !partial->empty()) {
        // The updated texels on the canvas, a pixel wider each side for the filtering, in the clip
        // (and in the columns shown).
        float sx = (b.x - a.x) / px->width, sy = (b.y - a.y) / px->height;
        ImVec2 clipMin = ctx.dl->GetClipRectMin(), clipMax = ctx.dl->GetClipRectMax();
        if (fill == ImageFill::Original && shownWidth >= 0 && shownWidth < px->width)
            clipMax.x = std::min(clipMax.x, a.x + static_cast<float>(shownWidth) + 1);
        // Example: with the image at x 50 and scale 2, texels 10 to 15 cover 70 to 80 and are
        // reported as 69 to 81. An area wholly clipped away is not reported.
        ImVec2 lo(std::max(a.x + partial->x * sx - 1, clipMin.x), std::max(a.y + partial->y * sy - 1, clipMin.y));
        ImVec2 hi(std::min(a.x + (partial->x + partial->width) * sx + 1, clipMax.x),
                  std::min(a.y + (partial->y + partial->height) * sy + 1, clipMax.y));
        if (lo.x < hi.x && lo.y < hi.y) ctx.window.updatedAreas.push_back(ImVec4(lo.x, lo.y, hi.x, hi.y));
    }
}

// ---- Raster ----

Raster::Raster(Generator gen, RasterMode mode) : m_gen(std::move(gen)), m_mode(mode) {}

// The size -1 can never equal a real one, so the next regenerate runs the generator in either
// mode. The layout request is what brings that call about; until then the old picture stays on
// screen.
void Raster::Invalidate() {
    {
        std::lock_guard lock(m_mu);
        m_genW = m_genH = -1;
    }
    changed(Change::Layout);
}

void Raster::SetMinSize(SizeF s) { setField(m_min, s, Change::Layout); }

SizeF Raster::computeMinSize() const {
    std::lock_guard lock(m_mu);
    return m_min;
}

// Left empty so that a resize does not run the generator by itself; layoutChildren does that.
void Raster::resized() {}

void Raster::layoutChildren() { regenerate(); }

void Raster::regenerate() {
    SizeF s = Size();
    int w = std::max(0, static_cast<int>(std::lround(s.width))), h = std::max(0, static_cast<int>(std::lround(s.height)));
    Generator gen;
    {
        std::lock_guard lock(m_mu);
        // In Tiled mode a new size needs no new picture, since drawObject repeats the one it has.
        if (m_mode == RasterMode::Tiled && m_genW >= 0) return;
        if (w == m_genW && h == m_genH) return;
        gen = m_gen;
        m_genW = w;
        m_genH = h;
    }
    if (!gen || w == 0 || h == 0) return;
    // Called without m_mu, so drawing can go on with the old picture and the generator may call
    // this object's setters.
    ImagePtr img = gen(w, h);
    {
        std::lock_guard lock(m_mu);
        m_pixels = std::move(img);
    }
    // Redraw is enough, as the minimum size does not depend on the picture; Layout would request
    // another pass from within the layout step.
    changed(Change::Redraw);
}

void Raster::drawObject(detail::DrawContext& ctx) {
    ImagePtr px;
    RasterMode mode;
    {
        std::lock_guard lock(m_mu);
        px = m_pixels;
        mode = m_mode;
    }
    // Also guards the tiling loops below, which step by the picture's size and would never end
    // with a step of 0.
    if (!px || px->width <= 0 || px->height <= 0) return;
    unsigned tex = ctx.app.textures.get(px);
    if (!tex) return;
    ImVec2 a = ctx.topLeft(*this);
    SizeF s = Size();
    auto id = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex));
    if (mode == RasterMode::Scaled) {
        ctx.dl->AddImage(id, a, ImVec2(a.x + s.width, a.y + s.height));
        return;
    }
    // Cuts the last row and column of tiles at the object's edge: an area 100 wide with tiles of
    // 40 starts them at 0, 40 and 80 and clips the third at 100. The final true intersects with
    // the clip in force, so tiles cannot spill out of an enclosing clipped area.
    ctx.dl->PushClipRect(a, ImVec2(a.x + s.width, a.y + s.height), true);
    for (float y = 0; y < s.height; y += px->height)
        for (float x = 0; x < s.width; x += px->width)
            ctx.dl->AddImage(id, ImVec2(a.x + x, a.y + y), ImVec2(a.x + x + px->width, a.y + y + px->height));
    ctx.dl->PopClipRect();
}

}  // namespace orvanta::kit
