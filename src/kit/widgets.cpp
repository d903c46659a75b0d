/*
 * Implements the toolkit's controls on top of ImGui: their state, their minimum sizes and their
 * drawing in each frame. Setters change fields under the object's m_mu and then report whether a
 * redraw or a new layout is needed. computeMinSize and drawObject first copy what they need under
 * that lock and work on the copies, so measuring and drawing do not hold it. When the operator
 * changes a control, drawObject stores the new value and queues the handler with post(), so it
 * runs outside the drawing code. Value setters that notify call the handler directly on the
 * caller's thread, after releasing the lock.
 */
#include "kit/widgets.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <cmath>

#include "core/utf8.hpp"

#include "kit/detail/core.hpp"

namespace orvanta::kit {
namespace {
using detail::DrawContext;
using detail::FontFace;
using detail::imColor;

// The theme is asked on each call rather than remembered, so sizes follow a replaced theme at the
// next measurement.
float textSize() { return detail::theme()->Size("text"); }
float pad() { return detail::theme()->Size("innerPadding"); }

// Places the next ImGui item at the object's rectangle.
struct ItemScope {
    // The object's address goes on the ID stack, so fixed labels such as "##btn" stay distinct
    // between widgets. It also means that ImGui's state for an item belongs to this object for as
    // long as it lives.
    ItemScope(DrawContext& ctx, const CanvasObject& obj, bool disabled) : m_disabled(disabled) {
        ImGui::PushID(&obj);
        ImVec2 p = ctx.topLeft(obj);
        ImGui::SetCursorScreenPos(p);
        if (m_disabled) ImGui::BeginDisabled(true);
    }
    // Undoes the constructor in reverse order. As a destructor it also covers early returns in the
    // drawing methods, which would otherwise leave ImGui's stacks unbalanced.
    ~ItemScope() {
        if (m_disabled) ImGui::EndDisabled();
        ImGui::PopID();
    }
    bool m_disabled;
};

// Runs a handler for the operator's input on the UI thread.
template <class F, class... A>
void post(F fn, A... args) {
    // An empty handler queues nothing.
    if (!fn) return;
    // The arguments are captured by value because the handler runs later, when the locals of the
    // drawing method are gone. The scope object marks the whole handler call as the operator's
    // action.
    detail::postUI([fn = std::move(fn), args...] {
        detail::OperatorActionScope operatorAction;
        fn(args...);
    });
}

// The lines in which ImGui draws text wrapped at width: line feeds end lines, words wrap, and the
// blanks after a wrap are skipped. Mirrors ImFont::RenderText, so that the lines match what
// measure() counts.
std::vector<std::string_view> wrapLines(const ImFont& font, float size, std::string_view text, float width) {
    // The views point into the caller's text, which must outlive them.
    std::vector<std::string_view> lines;
    const char* s = text.data();
    const char* end = s + text.size();
    const char* lineStart = s;
    const char* eol = nullptr;
    // ImGui measures glyphs at the font's own size, so the wrap search needs the ratio: 14 drawn
    // from a 28 font is 0.5.
    float scale = size / font.FontSize;
    auto line = [&](const char* a, const char* b) { lines.emplace_back(a, static_cast<std::size_t>(b - a)); };
    while (s < end) {
        if (!eol) {
            // The wrap position is computed once per visual line and kept until s reaches it.
            eol = font.CalcWordWrapPositionA(scale, s, end, width);
            if (eol == s) eol++;  // nothing fits: one character per line
        }
        if (s >= eol) {
            // The line is cut at s and not at eol, because decoding can carry s past it. With a
            // three-byte character that does not fit, eol is s + 1, yet s moves on by three and
            // the line holds the whole character.
            line(lineStart, std::min(s, end));
            eol = nullptr;
            while (s < end && (*s == ' ' || *s == '\t')) s++;
            // A line feed right after the wrap is used up here; otherwise it would add an empty
            // line of its own.
            if (s < end && *s == '\n') s++;
            lineStart = s;
            continue;
        }
        const char* at = s;
        unsigned c = static_cast<unsigned char>(*s);
        if (c < 0x80) {
            s++;
        } else {
            s += ImTextCharFromUtf8(&c, s, end);
            // A zero character stops the scan, and everything from lineStart on becomes the last
            // line below.
            if (c == 0) break;
        }
        // The line ends before the feed. eol is kept, since it marks the next wrap and may lie
        // beyond this feed.
        if (c == '\n') {
            line(lineStart, at);
            lineStart = s;
        }
    }
    // Adds the unfinished last line. Empty text still gives one empty line, whereas "a\n" gives
    // only "a", because lineStart has then reached the end.
    if (lineStart < end || lines.empty()) line(lineStart, std::max(lineStart, end));
    return lines;
}

// Cuts s to fit width, ending in an ellipsis.
std::string ellipsize(detail::Fonts& fonts, const std::string& s, FontFace face, float size, float width) {
    // Text that fits is returned unchanged, without the ellipsis.
    if (detail::measure(fonts, s, face, size).width <= width) return s;
    // Works on code points so that a cut never splits a UTF-8 sequence. Each one removed costs
    // another measurement, so very long text in a narrow space is the slow case.
    std::u32string runes = core::utf8::toRunes(s);
    while (!runes.empty()) {
        runes.pop_back();
        std::string t = core::utf8::fromRunes(runes) + "…";
        if (detail::measure(fonts, t, face, size).width <= width) return t;
    }
    // When not even the ellipsis fits it is returned all the same, so the result can be wider than
    // width.
    return "…";
}
}  // namespace

// ---- Label ----

Label::Label(std::string text) : m_text(std::move(text)) { detail::noteText(m_text); }

// The time and the revision are updated on every call, before the text is stored and also when the
// text is the same as before.
void Label::SetText(std::string text) {
    m_textWrittenAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
    m_textRevision.fetch_add(1);
    setTextField(m_text, std::move(text), Change::Content);
}

std::string Label::GetText() const {
    std::lock_guard lock(m_mu);
    return m_text;
}

// Wrapping and boldness change the measured size and need a layout; alignment only moves text
// inside the same rectangle, so a redraw is enough.
void Label::SetWrapping(Wrapping w) { setField(m_wrap, w, Change::Layout); }
void Label::SetAlignment(TextAlign a) { setField(m_align, a, Change::Redraw); }
void Label::SetBold(bool bold) { setField(m_bold, bold, Change::Layout); }

// The width asked for depends on the wrapping. With text 14 and padding 4, a truncated label asks
// for at most 28 + 8 = 36, a word-wrapped one for 56 + 8 = 64, and any other for its full line
// plus 8.
SizeF Label::computeMinSize() const {
    std::string t;
    Wrapping wrap;
    bool bold;
    {
        std::lock_guard lock(m_mu);
        t = m_text;
        wrap = m_wrap;
        bold = m_bold;
    }
    float p = detail::theme()->Size("padding");
    TextStyle st;
    st.bold = bold;
    // A space stands in for empty text, so that an empty label keeps the height of a line.
    SizeF line = MeasureText(t.empty() ? " " : t, textSize(), st);
    if (wrap == Wrapping::Truncate) return {std::min(line.width, textSize() * 2) + 2 * p, line.height + 2 * p};
    if (wrap == Wrapping::Word) {
        // Wrapping is measured for the width the label has now. Before it has one, a single line's
        // height is reported, and resized() asks for another layout once the width is known.
        float width = Size().width - 2 * p;
        if (width <= 0) return {textSize() * 4 + 2 * p, line.height + 2 * p};
        auto app = detail::currentApp();
        // Without a running app there are no fonts to wrap with, so the height of the unwrapped
        // text is used.
        SizeF wrapped = app ? detail::measure(app->fonts, t, bold ? FontFace::Bold : FontFace::Regular, textSize(), width)
                            : line;
        return {textSize() * 4 + 2 * p, wrapped.height + 2 * p};
    }
    return {line.width + 2 * p, line.height + 2 * p};
}

// Height for a given width takes two passes: the first layout sets the width, this method notices
// it, and the second uses the new height. Remembering the width in m_wrappedFor ends the cycle,
// since a pass that leaves the width alone asks for nothing more.
void Label::resized() {
    bool relayoutNeeded = false;
    {
        std::lock_guard lock(m_mu);
        float w = Size().width;
        if (m_wrap == Wrapping::Word && w != m_wrappedFor) {
            m_wrappedFor = w;
            relayoutNeeded = true;
        }
    }
    // A wrapped label's height follows its width.
    if (relayoutNeeded) changed(Change::Layout);
}

void Label::drawObject(DrawContext& ctx) {
    std::string t;
    Wrapping wrap;
    TextAlign align;
    bool bold;
    {
        std::lock_guard lock(m_mu);
        t = m_text;
        wrap = m_wrap;
        align = m_align;
        bold = m_bold;
    }
    float p = ctx.size("padding");
    ImVec2 a = ctx.topLeft(*this);
    SizeF s = Size();
    FontFace face = bold ? FontFace::Bold : FontFace::Regular;
    float size = ctx.size("text");
    core::Rgba fg = ctx.color(Disabled() ? "disabled" : "foreground");
    float width = s.width - 2 * p;
    if (wrap == Wrapping::Word) {
        // ImGui can wrap leading text by itself. Without a font the lines cannot be measured, so
        // the other alignments fall back to the same path.
        ImFont* font = ctx.font(face, size);
        if (align == TextAlign::Leading || !font) {
            ctx.text(ImVec2(a.x + p, a.y + p), t, fg, face, size, width);
            return;
        }
        // Each wrapped line is aligned on its own.
        std::string mapped = ctx.app.fonts.mapText(t);
        // The lines are views into mapped, so that string must stay unchanged until the loop ends.
        float y = a.y + p;
        for (std::string_view l : wrapLines(*font, size, mapped, width)) {
            float w = font->CalcTextSizeA(size, FLT_MAX, 0, l.data(), l.data() + l.size()).x;
            // With a width of 100 and a line of 60, centring shifts it by 20 and trailing
            // alignment by 40.
            float x = a.x + p + (align == TextAlign::Center ? (width - w) / 2 : width - w);
            ctx.text(ImVec2(std::floor(x), y), l, fg, face, size);
            // Lines advance by the font size alone, the line height ImGui uses for its own wrapped
            // text.
            y += size;
        }
        return;
    }
    // Shortening comes before the measurement below, so that alignment uses the text that is
    // really shown.
    if (wrap == Wrapping::Truncate) t = ellipsize(ctx.app.fonts, t, face, size, width);
    float x = a.x + p;
    if (align != TextAlign::Leading) {
        float w = detail::measure(ctx.app.fonts, t, face, size).width;
        x += align == TextAlign::Center ? (width - w) / 2 : width - w;
    }
    ctx.text(ImVec2(x, a.y + p), t, fg, face, size);
}

// ---- Button ----

Button::Button(std::string text, std::function<void()> onTapped) : m_text(std::move(text)), m_onTapped(std::move(onTapped)) {
    detail::noteText(m_text);
}

void Button::SetText(std::string text) { setTextField(m_text, std::move(text), Change::Content); }

std::string Button::GetText() const {
    std::lock_guard lock(m_mu);
    return m_text;
}

// An icon resource and a theme icon name exclude each other: setting one clears the other. The
// early return therefore also checks that the other is already empty, otherwise a stale name would
// survive.
void Button::SetIcon(ResourcePtr icon) {
    {
        std::lock_guard lock(m_mu);
        if (m_icon == icon && m_themeIcon.empty()) return;
        m_icon = std::move(icon);
        m_themeIcon.clear();
    }
    // Reported after the lock is released, because the notification goes beyond this object's own
    // fields.
    changed(Change::Layout);
}

// Only the name is kept; drawObject looks it up in the current theme, so the icon follows a change
// of theme.
void Button::SetThemeIcon(std::string name) {
    {
        std::lock_guard lock(m_mu);
        if (m_themeIcon == name && !m_icon) return;
        m_themeIcon = std::move(name);
        m_icon.reset();
    }
    changed(Change::Layout);
}

void Button::SetImportance(Importance i) { setField(m_importance, i, Change::Redraw); }

Importance Button::GetImportance() const {
    std::lock_guard lock(m_mu);
    return m_importance;
}

std::string Button::IconName() const {
    std::lock_guard lock(m_mu);
    if (m_icon) return m_icon->Name();
    return m_themeIcon;
}

void Button::SetOnTapped(std::function<void()> fn) {
    std::lock_guard lock(m_mu);
    m_onTapped = std::move(fn);
}

// Queues a copy of the handler, so Tap() returns before it has run and a later SetOnTapped does
// not affect it. It skips post() so that the call is not marked as an operator action.
void Button::Tap() {
    std::function<void()> fn;
    {
        std::lock_guard lock(m_mu);
        fn = m_onTapped;
    }
    // Code taps: not the operator's input.
    if (fn) detail::postUI(std::move(fn));
}

// With text 14, inner padding 8 and icon 20, an icon-only button is 20 + 16 = 36 wide and 20 + 8 +
// 4 = 32 high. A caption adds its own width and a gap of 4 after the icon.
SizeF Button::computeMinSize() const {
    std::string t;
    bool icon;
    {
        std::lock_guard lock(m_mu);
        t = m_text;
        icon = m_icon || !m_themeIcon.empty();
    }
    float p = pad();
    float iconSize = detail::theme()->Size("iconInline");
    SizeF ts = t.empty() ? SizeF{0, textSize() * 1.35f} : MeasureText(t, textSize());
    float w = ts.width + (icon ? iconSize + (t.empty() ? 0 : p / 2) : 0) + 2 * p;
    float h = std::max(ts.height, icon ? iconSize : 0.f) + p;
    return {std::ceil(w), std::ceil(h + 4)};
}

void Button::drawObject(DrawContext& ctx) {
    std::string t;
    ResourcePtr icon;
    std::string themeIcon;
    Importance imp;
    {
        std::lock_guard lock(m_mu);
        t = m_text;
        icon = m_icon;
        themeIcon = m_themeIcon;
        imp = m_importance;
    }
    if (!icon && !themeIcon.empty()) icon = ctx.theme.Icon(themeIcon);
    SizeF s = Size();
    // ImGui's InvisibleButton asserts on a zero size, so a button that has not been laid out is
    // skipped.
    if (s.width <= 0 || s.height <= 0) return;
    bool disabled = Disabled();
    ItemScope scope(ctx, *this, disabled);
    // This item only handles the mouse and keyboard; everything visible is painted over its
    // rectangle below.
    bool pressed = ImGui::InvisibleButton("##btn", ImVec2(s.width, s.height));
    bool hovered = ImGui::IsItemHovered();
    bool active = ImGui::IsItemActive();
    ImVec2 a = ctx.topLeft(*this);
    ImVec2 b(a.x + s.width, a.y + s.height);
    core::Rgba bg{0, 0, 0, 0}, fg = ctx.color("foreground");
    switch (imp) {
        case Importance::High: bg = ctx.color("primary"); fg = {255, 255, 255, 255}; break;
        case Importance::Danger: bg = ctx.color("error"); fg = {255, 255, 255, 255}; break;
        case Importance::Medium: bg = ctx.color("button"); break;
        case Importance::Low: break;
    }
    // Being disabled overrides the colours of the importance, except that a low-importance button
    // keeps its transparent background.
    if (disabled) {
        bg = imp == Importance::Low ? core::Rgba{0, 0, 0, 0} : ctx.color("disabledButton");
        fg = ctx.color("disabled");
    }
    float r = ctx.size("inputRadius");
    ctx.fillRect(a, b, bg, r);
    // The hover and pressed colours are translucent and go over the background, so one pair serves
    // every importance. Pressed wins when both apply.
    if (!disabled && (hovered || active)) {
        core::Rgba h = ctx.color(active ? "pressed" : "hover");
        ctx.dl->AddRectFilled(a, b, imColor(h), r);
    }
    float iconSize = ctx.size("iconInline");
    float p = ctx.size("innerPadding");
    SizeF ts = t.empty() ? SizeF{0, 0} : detail::measure(ctx.app.fonts, t, FontFace::Regular, ctx.size("text"));
    // The icon is requested in real pixels to stay sharp: 20 units at a pixel scale of 1.5 gives
    // 30 pixels.
    ImagePtr img = icon ? ctx.app.textures.icon(icon, static_cast<int>(std::lround(iconSize * ctx.window.pixelScale()))) : nullptr;
    // The last record is touched only if it belongs to this button; otherwise another widget's
    // entry would be altered.
    if (ctx.record && !ctx.record->items.empty() && ctx.record->items.back().key == this)
        ctx.record->items.back().iconDrawn = img != nullptr;
    float contentW = ts.width + (img ? iconSize + (t.empty() ? 0 : p / 2) : 0);
    // Centres icon and caption together, but never closer to the left edge than the padding. In a
    // width of 100, content of 60 starts at 20, while content of 95 would start at 2.5 and is
    // moved to 8.
    float x = a.x + std::max(p, (s.width - contentW) / 2);
    if (img) {
        unsigned tex = ctx.app.textures.get(img);
        float iy = a.y + (s.height - iconSize) / 2;
        // The image has the window's pixels: in units it is that many times smaller.
        const float scale = ctx.window.pixelScale();
        float iw = static_cast<float>(img->width) / scale, ih = static_cast<float>(img->height) / scale;
        // An image that does not fill the icon square is centred in it, and x still advances by
        // the full square so captions line up.
        ImVec2 ia(x + (iconSize - iw) / 2, iy + (iconSize - ih) / 2);
        ctx.dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex)), ia, ImVec2(ia.x + iw, ia.y + ih),
                         ImVec2(0, 0), ImVec2(1, 1), disabled ? IM_COL32(255, 255, 255, 110) : IM_COL32_WHITE);
        x += iconSize + (t.empty() ? 0 : p / 2);
    }
    if (!t.empty()) {
        // The caption gets what is left to the right of the icon, less half the padding. The clamp
        // keeps the width from going negative in a very narrow button.
        std::string shown = ellipsize(ctx.app.fonts, t, FontFace::Regular, ctx.size("text"), std::max(0.f, b.x - x - p / 2));
        ctx.text(ImVec2(x, a.y + (s.height - ts.height) / 2), shown, fg, FontFace::Regular, ctx.size("text"));
    }
    if (pressed && !disabled) {
        // The handler is read at the moment of the click, not with the state copied at the start.
        std::function<void()> fn;
        {
            std::lock_guard lock(m_mu);
            fn = m_onTapped;
        }
        post(fn);
    }
}

// ---- Link ----

Link::Link(std::string text, std::function<void()> onTapped) : m_text(std::move(text)), m_onTapped(std::move(onTapped)) {
    detail::noteText(m_text);
}

void Link::SetText(std::string text) { setTextField(m_text, std::move(text), Change::Content); }

std::string Link::GetText() const {
    std::lock_guard lock(m_mu);
    return m_text;
}

// The link's clickable area is the text plus padding on all sides, and drawObject offsets the text
// by the same padding; keep the two in step.
SizeF Link::computeMinSize() const {
    std::string t;
    {
        std::lock_guard lock(m_mu);
        t = m_text;
    }
    SizeF s = MeasureText(t, textSize());
    float p = detail::theme()->Size("padding");
    return {s.width + 2 * p, s.height + 2 * p};
}

void Link::drawObject(DrawContext& ctx) {
    std::string t;
    std::function<void()> fn;
    {
        std::lock_guard lock(m_mu);
        t = m_text;
        fn = m_onTapped;
    }
    SizeF s = Size();
    if (s.width <= 0 || s.height <= 0) return;
    ItemScope scope(ctx, *this, Disabled());
    bool pressed = ImGui::InvisibleButton("##link", ImVec2(s.width, s.height));
    float p = ctx.size("padding");
    ImVec2 a = ctx.topLeft(*this);
    core::Rgba c = ctx.color("primary");
    ctx.text(ImVec2(a.x + p, a.y + p), t, c, FontFace::Regular, ctx.size("text"));
    // The underline spans the measured text and not the whole rectangle, which a layout may have
    // made wider.
    if (ImGui::IsItemHovered()) {
        float w = detail::measure(ctx.app.fonts, t, FontFace::Regular, ctx.size("text")).width;
        float y = a.y + s.height - p;
        ctx.dl->AddLine(ImVec2(a.x + p, y), ImVec2(a.x + p + w, y), imColor(c));
    }
    if (pressed) post(fn);
}

// ---- Slider ----

Slider::Slider(double min, double max, double step) : m_min(min), m_max(max), m_step(step > 0 ? step : 0), m_value(min) {}

// Steps count from m_min, and the second clamp is needed because rounding can overshoot. With 0 to
// 10 in steps of 4, 9 becomes 8, while 10 rounds up to 12 and is clamped back to 10. The min and
// max calls allow limits given in reverse order.
double Slider::snap(double v) const {
    v = std::clamp(v, std::min(m_min, m_max), std::max(m_min, m_max));
    if (m_step > 0) v = m_min + std::round((v - m_min) / m_step) * m_step;
    return std::clamp(v, std::min(m_min, m_max), std::max(m_min, m_max));
}

// An equal value returns early, which also stops a handler that sets the same value again from
// looping. The handler runs outside the lock, so it may call back into the slider.
void Slider::SetValue(double v) {
    std::function<void(double)> fn;
    {
        std::lock_guard lock(m_mu);
        if (m_value == v) return;
        m_value = v;  // kept as given; drawn clamped
        fn = m_onChanged;
    }
    changed(Change::Redraw);
    if (fn) fn(v);
}

// Returns the value as it was set, which may lie outside the limits or between steps.
double Slider::Value() const {
    std::lock_guard lock(m_mu);
    return m_value;
}

void Slider::SetOnChanged(std::function<void(double)> fn) {
    std::lock_guard lock(m_mu);
    m_onChanged = std::move(fn);
}

SizeF Slider::computeMinSize() const { return {textSize() * 8, textSize() * 1.35f + pad()}; }

void Slider::drawObject(DrawContext& ctx) {
    double v;
    {
        std::lock_guard lock(m_mu);
        // Only the copy is snapped; m_value stays as the code set it.
        v = snap(m_value);
    }
    SizeF s = Size();
    if (s.width <= 0) return;
    ItemScope scope(ctx, *this, Disabled());
    ImGui::SetNextItemWidth(s.width);
    double lo = m_min, hi = m_max;
    double edited = v;
    // Frame height is the font size plus twice the padding, so this padding makes the slider fill
    // its rectangle.
    float framePad = std::max(0.f, (s.height - ImGui::GetFontSize()) / 2);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, framePad));
    ImGui::SliderScalar("##slider", ImGuiDataType_Double, &edited, &lo, &hi, "", ImGuiSliderFlags_AlwaysClamp);
    ImGui::PopStyleVar();
    // Arrow keys work on a focused slider that is not being dragged. Without a step, a key moves
    // it by a hundredth of the range: 0.5 for 0 to 50.
    if (ImGui::IsItemFocused() && !ImGui::IsItemActive()) {
        double step = m_step > 0 ? m_step : (m_max - m_min) / 100;
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_LeftArrow)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow)))
            edited = v - step;
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_RightArrow)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow)))
            edited = v + step;
    }
    double snapped = snap(edited);
    // Compared with the snapped value that was shown, not with m_value. A value of 20 set by code
    // on a 0 to 10 slider is drawn at 10 and is not overwritten merely by being drawn.
    if (snapped != v) {
        std::function<void(double)> fn;
        {
            std::lock_guard lock(m_mu);
            m_value = snapped;
            fn = m_onChanged;
        }
        ctx.window.markDirty();
        post(fn, snapped);
    }
}

// ---- Entry ----

Entry::Entry(EntryKind kind) : m_kind(kind) {}

// Stores the text and raises the revision; the next drawObject sees the new number and copies the
// text into the edit buffer. Setting the same text changes nothing and does not call the handler.
void Entry::SetText(std::string text) {
    detail::noteText(text);
    std::function<void(const std::string&)> fn;
    {
        std::lock_guard lock(m_mu);
        if (m_text == text) return;
        m_text = text;
        m_revision++;
        fn = m_onChanged;
    }
    changed(Change::Layout);
    if (fn) fn(text);
}

std::string Entry::GetText() const {
    std::lock_guard lock(m_mu);
    return m_text;
}

void Entry::SetPlaceholder(std::string text) { setTextField(m_placeholder, std::move(text), Change::Redraw); }

std::string Entry::Placeholder() const {
    std::lock_guard lock(m_mu);
    return m_placeholder;
}

void Entry::SetWrapping(Wrapping w) { setField(m_wrap, w, Change::Layout); }
// At least one row, so that the minimum height is never zero or negative.
void Entry::SetMinRows(int rows) { setField(m_minRows, std::max(1, rows), Change::Layout); }

void Entry::SetOnChanged(std::function<void(const std::string&)> fn) {
    std::lock_guard lock(m_mu);
    m_onChanged = std::move(fn);
}

void Entry::SetOnSubmitted(std::function<void(const std::string&)> fn) {
    std::lock_guard lock(m_mu);
    m_onSubmitted = std::move(fn);
}

// Only multi-line entries use the row count. With text 14 and inner padding 8, one row is 18.9 +
// 16 - 2 = 32.9 high and three rows are 70.7.
SizeF Entry::computeMinSize() const {
    int rows;
    {
        std::lock_guard lock(m_mu);
        rows = m_kind == EntryKind::MultiLine ? m_minRows : 1;
    }
    float line = textSize() * 1.35f;
    return {textSize() * 8, line * rows + 2 * pad() - 2};
}

namespace {
// Carries new text into ImGui's callback; a null pointer means there is nothing to replace.
struct EntryEdit {
    std::string* replacement = nullptr;
};
// While a field is being edited ImGui works on its own copy of the text, so changing the caller's
// string has no effect. Replacing the characters from inside the callback is what updates that
// copy.
int entryCallback(ImGuiInputTextCallbackData* data) {
    auto* e = static_cast<EntryEdit*>(data->UserData);
    if (e && e->replacement && (data->EventFlag & ImGuiInputTextFlags_CallbackAlways)) {
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, e->replacement->c_str(), e->replacement->c_str() + e->replacement->size());
        // Cleared after use, so the text is replaced only once.
        e->replacement = nullptr;
    }
    return 0;
}
}  // namespace

void Entry::drawObject(DrawContext& ctx) {
    std::string placeholder;
    EntryKind kind;
    {
        std::lock_guard lock(m_mu);
        // m_edit is the buffer ImGui writes to, separate from m_text, which other threads may set.
        // It is refilled only when the revision has moved, otherwise each frame would overwrite
        // what is being typed.
        if (m_revision != m_shownRevision) {
            m_edit = m_text;
            m_shownRevision = m_revision;
            m_replacePending = true;
        }
        placeholder = m_placeholder;
        kind = m_kind;
    }
    SizeF s = Size();
    if (s.width <= 0) return;
    ItemScope scope(ctx, *this, Disabled());
    // Must be the same label, under the same ID stack, as the input calls below, or the entry
    // would not be recognised as active.
    ImGuiID id = ImGui::GetID("##entry");
    bool active = ImGui::GetActiveID() == id;
    EntryEdit edit;
    // A separate copy, since ImGui may resize m_edit during the call. It has to live until the
    // input call returns, because the callback reads it through a pointer.
    std::string replacement = m_edit;
    ImGuiInputTextFlags flags = 0;
    if (m_replacePending) {
        // An inactive field reads m_edit directly, so only an active one needs the callback.
        if (active) {
            edit.replacement = &replacement;
            flags |= ImGuiInputTextFlags_CallbackAlways;
        }
        m_replacePending = false;
    }
    bool edited = false;
    // The padding is that of a one-line field even in a tall entry, so multi-line text starts near
    // the top. At height 100 with a font of 14 it is (34.9 - 14) / 2 = 10.45.
    float framePad = std::max(0.f, (std::min(s.height, textSize() * 1.35f + 2 * pad()) - ImGui::GetFontSize()) / 2);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, framePad));
    if (kind == EntryKind::MultiLine) {
        edited = ImGui::InputTextMultiline("##entry", &m_edit, ImVec2(s.width, s.height), flags, entryCallback, &edit);
        if (m_edit.empty() && !ImGui::IsItemActive() && !placeholder.empty()) {
            // The colour ImGui gives the single-line entries' placeholders.
            ImVec2 a = ctx.topLeft(*this);
            ImVec4 c = ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
            core::Rgba hint{static_cast<std::uint8_t>(c.x * 255), static_cast<std::uint8_t>(c.y * 255),
                            static_cast<std::uint8_t>(c.z * 255), static_cast<std::uint8_t>(c.w * 255)};
            ctx.text(ImVec2(a.x + ImGui::GetStyle().FramePadding.x, a.y + framePad), placeholder, hint, FontFace::Regular,
                     ctx.size("text"), s.width - 2 * pad());
        }
    } else {
        if (kind == EntryKind::Password) flags |= ImGuiInputTextFlags_Password;
        ImGui::SetNextItemWidth(s.width);
        edited = ImGui::InputTextWithHint("##entry", placeholder.c_str(), &m_edit, flags, entryCallback, &edit);
    }
    ImGui::PopStyleVar();
    // Enter ends the editing of a one-line field. Testing the key as well separates submitting
    // from merely leaving the field by a click elsewhere.
    bool submitted = kind != EntryKind::MultiLine && ImGui::IsItemDeactivated() &&
                     (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
                      ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter)));
    if (edited) {
        ctx.app.fonts.noteText(m_edit);
        std::function<void(const std::string&)> fn;
        std::string text = m_edit;
        {
            std::lock_guard lock(m_mu);
            // The revision is left alone because m_edit already holds this text. The comparison
            // drops edits that leave the text as it was.
            if (m_text != text) {
                m_text = text;
                fn = m_onChanged;
            } else {
                fn = nullptr;
            }
        }
        if (fn) post(fn, text);
    }
    // Comes after the edit has been stored, so the submitted text includes the last change and its
    // handler is queued after the change handler.
    if (submitted) {
        std::function<void(const std::string&)> fn;
        std::string text;
        {
            std::lock_guard lock(m_mu);
            fn = m_onSubmitted;
            text = m_text;
        }
        post(fn, text);
    }
}

// ---- Check ----

Check::Check(std::string label, std::function<void(bool)> onChanged) : m_label(std::move(label)), m_onChanged(std::move(onChanged)) {
    detail::noteText(m_label);
}

// Returns early on the same state, so the handler sees real changes only; it is called directly,
// outside the lock.
void Check::SetChecked(bool checked) {
    std::function<void(bool)> fn;
    {
        std::lock_guard lock(m_mu);
        if (m_checked == checked) return;
        m_checked = checked;
        fn = m_onChanged;
    }
    changed(Change::Redraw);
    if (fn) fn(checked);
}

bool Check::Checked() const {
    std::lock_guard lock(m_mu);
    return m_checked;
}

void Check::SetText(std::string label) { setTextField(m_label, std::move(label), Change::Content); }

std::string Check::GetText() const {
    std::lock_guard lock(m_mu);
    return m_label;
}

void Check::SetOnChanged(std::function<void(bool)> fn) {
    std::lock_guard lock(m_mu);
    m_onChanged = std::move(fn);
}

SizeF Check::computeMinSize() const {
    std::string t;
    {
        std::lock_guard lock(m_mu);
        t = m_label;
    }
    SizeF ts = MeasureText(t, textSize());
    float box = textSize() * 1.35f + 4;
    return {box + pad() + ts.width + pad(), std::max(box, ts.height) + pad()};
}

void Check::drawObject(DrawContext& ctx) {
    std::string label;
    bool checked;
    {
        std::lock_guard lock(m_mu);
        label = m_label;
        checked = m_checked;
    }
    ItemScope scope(ctx, *this, Disabled());
    ImVec2 a = ctx.topLeft(*this);
    SizeF s = Size();
    // ImGui's checkbox is as high as the font plus twice the frame padding; half of the remaining
    // height centres it.
    float framePad = std::max(0.f, (s.height - ImGui::GetFontSize() - 2 * ImGui::GetStyle().FramePadding.y) / 2);
    ImGui::SetCursorScreenPos(ImVec2(a.x, a.y + framePad));
    bool v = checked;
    label = ctx.app.fonts.mapText(label);
    // ImGui hides what follows "##" but uses it in the ID, so a check without a label still has a
    // usable one.
    bool toggled = ImGui::Checkbox(label.empty() ? "##check" : (label + "##check").c_str(), &v);
    // Records the rectangle the checkbox really took, which can be smaller than the widget.
    ctx.recordClickable(*this, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (toggled) {
        std::function<void(bool)> fn;
        {
            std::lock_guard lock(m_mu);
            // Code may have set the same state since the copy was made; then there is nothing to
            // store or report.
            if (m_checked == v) return;
            m_checked = v;
            fn = m_onChanged;
        }
        ctx.window.markDirty();
        post(fn, v);
    }
}

// ---- RadioGroup ----

RadioGroup::RadioGroup(std::vector<std::string> options, std::function<void(const std::string&)> onChanged)
    : m_options(std::move(options)), m_onChanged(std::move(onChanged)) {
    for (auto& o : m_options) detail::noteText(o);
}

// Neither checks the options nor calls the handler. A value that matches no option leaves every
// button unselected.
void RadioGroup::SetSelected(std::string v) { setField(m_selected, std::move(v), Change::Redraw); }

std::string RadioGroup::Selected() const {
    std::lock_guard lock(m_mu);
    return m_selected;
}

std::vector<std::string> RadioGroup::Options() const {
    std::lock_guard lock(m_mu);
    return m_options;
}

void RadioGroup::SetOnChanged(std::function<void(const std::string&)> fn) {
    std::lock_guard lock(m_mu);
    m_onChanged = std::move(fn);
}

// Each option takes one row of 14 * 1.35 + 8 = 26.9, so three need 80.7. The row height is also
// added to the width, as room for the round button.
SizeF RadioGroup::computeMinSize() const {
    std::vector<std::string> opts;
    {
        std::lock_guard lock(m_mu);
        opts = m_options;
    }
    float w = 0, row = textSize() * 1.35f + pad();
    for (auto& o : opts) w = std::max(w, MeasureText(o, textSize()).width);
    return {w + row + pad() * 2, row * static_cast<float>(opts.size())};
}

void RadioGroup::drawObject(DrawContext& ctx) {
    std::vector<std::string> opts;
    std::string sel;
    {
        std::lock_guard lock(m_mu);
        opts = m_options;
        sel = m_selected;
    }
    ItemScope scope(ctx, *this, Disabled());
    ImVec2 a = ctx.topLeft(*this);
    // Must match the row height in computeMinSize, or the last options would fall outside the
    // widget.
    float row = ctx.size("text") * 1.35f + ctx.size("innerPadding");
    for (size_t i = 0; i < opts.size(); i++) {
        ImGui::SetCursorScreenPos(ImVec2(a.x, a.y + row * static_cast<float>(i)));
        // The index serves as the ID, so options with equal text remain separate items.
        ImGui::PushID(static_cast<int>(i));
        // ImGui also reports a click on the button already selected; the second test ignores it.
        if (ImGui::RadioButton(ctx.app.fonts.mapText(opts[i]).c_str(), sel == opts[i]) && sel != opts[i]) {
            std::function<void(const std::string&)> fn;
            {
                std::lock_guard lock(m_mu);
                m_selected = opts[i];
                fn = m_onChanged;
            }
            ctx.window.markDirty();
            post(fn, opts[i]);
        }
        ImGui::PopID();
    }
}

// ---- RichText ----

RichText::RichText(std::vector<RichTextSegment> segments) : m_segments(std::move(segments)) {
    for (auto& s : m_segments) detail::noteText(s.text);
}

void RichText::SetSegments(std::vector<RichTextSegment> segments) {
    for (auto& s : segments) detail::noteText(s.text);
    setField(m_segments, std::move(segments), Change::Content);
}

// A segment that is not inline ends its line, so an inline "a" followed by a normal "b" gives "ab"
// and a line feed.
std::string RichText::GetText() const {
    std::lock_guard lock(m_mu);
    std::string out;
    for (auto& seg : m_segments) {
        out += seg.text;
        if (!seg.inlineSegment) out += '\n';
    }
    return out;
}

// Each line is as high as its tallest segment. The width is only 28 + 8 = 36 with the default
// sizes, because drawObject shortens segments that do not fit.
SizeF RichText::computeMinSize() const {
    std::vector<RichTextSegment> segs;
    {
        std::lock_guard lock(m_mu);
        segs = m_segments;
    }
    auto theme = detail::theme();
    float p = theme->Size("padding");
    float h = 0, lineH = 0;
    for (auto& s : segs) {
        TextStyle st;
        st.bold = s.bold;
        lineH = std::max(lineH, MeasureText(s.text, theme->Size(s.sizeName), st).height);
        if (!s.inlineSegment) {
            h += lineH;
            lineH = 0;
        }
    }
    // Adds the last line when it ends in an inline segment; otherwise lineH is already 0.
    h += lineH;
    return {textSize() * 2 + 2 * p, h + 2 * p};
}

void RichText::drawObject(DrawContext& ctx) {
    std::vector<RichTextSegment> segs;
    {
        std::lock_guard lock(m_mu);
        segs = m_segments;
    }
    ImVec2 a = ctx.topLeft(*this);
    SizeF s = Size();
    float p = ctx.size("padding");
    float x = a.x + p, y = a.y + p, lineH = 0, right = a.x + s.width - p;
    for (auto& seg : segs) {
        float size = ctx.size(seg.sizeName);
        FontFace face = seg.bold ? FontFace::Bold : FontFace::Regular;
        // A segment may use only the room left on its line. Once earlier segments have filled it,
        // the width is 0 and just the ellipsis remains.
        std::string t = ellipsize(ctx.app.fonts, seg.text, face, size, std::max(0.f, right - x));
        SizeF m = detail::measure(ctx.app.fonts, t, face, size);
        ctx.text(ImVec2(x, y), t, ctx.color(seg.colorName), face, size);
        x += m.width;
        lineH = std::max(lineH, m.height);
        // Breaks lines by the same rule as computeMinSize, so that the drawn height agrees with
        // the height asked for.
        if (!seg.inlineSegment) {
            x = a.x + p;
            y += lineH;
            lineH = 0;
        }
    }
}

// ---- Select ----

Select::Select(std::vector<std::string> options, std::function<void(const std::string&)> onChanged)
    : m_options(std::move(options)), m_onChanged(std::move(onChanged)) {
    for (auto& o : m_options) detail::noteText(o);
}

void Select::SetOptions(std::vector<std::string> options) {
    for (auto& o : options) detail::noteText(o);
    setField(m_options, std::move(options), Change::Content);
}

std::vector<std::string> Select::Options() const {
    std::lock_guard lock(m_mu);
    return m_options;
}

// A value that is not among the options is ignored, so options must be set before the selection.
void Select::SetSelected(const std::string& v) {
    std::function<void(const std::string&)> fn;
    bool shownChanged = false;
    {
        std::lock_guard lock(m_mu);
        if (std::find(m_options.begin(), m_options.end(), v) == m_options.end()) return;
        shownChanged = m_selected != v;
        m_selected = v;
        fn = m_onChanged;
    }
    // The handler runs for every option set, the same one included; the redraw only on a change.
    if (shownChanged) changed(Change::Redraw);
    if (fn) fn(v);
}

// An index out of range is ignored. The lock is released before SetSelected, which takes it again.
void Select::SetSelectedIndex(int index) {
    std::string v;
    {
        std::lock_guard lock(m_mu);
        if (index < 0 || index >= static_cast<int>(m_options.size())) return;
        v = m_options[static_cast<size_t>(index)];
    }
    SetSelected(v);
}

// Skips the handler and, unlike SetSelected, accepts a value that is not among the options; such
// text is still shown as the preview.
void Select::SetSelectedSilently(const std::string& v) {
    detail::noteText(v);
    setField(m_selected, v, Change::Redraw);
}

std::string Select::Selected() const {
    std::lock_guard lock(m_mu);
    return m_selected;
}

// Gives -1 when nothing is selected or the selection is no longer an option. With equal options it
// gives the first one's index.
int Select::SelectedIndex() const {
    std::lock_guard lock(m_mu);
    auto it = std::find(m_options.begin(), m_options.end(), m_selected);
    if (m_selected.empty() || it == m_options.end()) return -1;
    return static_cast<int>(it - m_options.begin());
}

void Select::ClearSelected() { setField(m_selected, std::string(), Change::Redraw); }

// The placeholder counts in the select's minimum width.
void Select::SetPlaceholder(std::string text) { setTextField(m_placeholder, std::move(text), Change::Content); }

std::string Select::Placeholder() const {
    std::lock_guard lock(m_mu);
    return m_placeholder;
}

void Select::SetOnChanged(std::function<void(const std::string&)> fn) {
    std::lock_guard lock(m_mu);
    m_onChanged = std::move(fn);
}

// The width fits the longest option or the placeholder, plus padding and a square for the arrow.
// With a longest text of 60 and the default sizes that is 60 + 16 + 32.9 = 108.9.
SizeF Select::computeMinSize() const {
    std::vector<std::string> opts;
    std::string placeholder;
    {
        std::lock_guard lock(m_mu);
        opts = m_options;
        placeholder = m_placeholder;
    }
    float w = MeasureText(placeholder, textSize()).width;
    for (auto& o : opts) w = std::max(w, MeasureText(o, textSize()).width);
    float h = textSize() * 1.35f + 2 * pad() - 2;
    return {w + 2 * pad() + h, h};
}

void Select::drawObject(DrawContext& ctx) {
    std::vector<std::string> opts;
    std::string sel, placeholder;
    {
        std::lock_guard lock(m_mu);
        opts = m_options;
        sel = m_selected;
        placeholder = m_placeholder;
    }
    SizeF s = Size();
    if (s.width <= 0) return;
    ItemScope scope(ctx, *this, Disabled());
    ImGui::SetNextItemWidth(s.width);
    bool none = sel.empty();
    float framePad = std::max(0.f, (s.height - ImGui::GetFontSize()) / 2);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, framePad));
    ImVec2 a = ctx.topLeft(*this);
    // Read while the changed padding is in force, since ImGui derives the frame height from it.
    float frameH = ImGui::GetFrameHeight(), padX = ImGui::GetStyle().FramePadding.x;
    std::string preview = none ? std::string() : ctx.app.fonts.mapText(sel);
    // The padding is restored right after this call, so the items of the open list keep their
    // normal height.
    bool open = ImGui::BeginCombo("##select", preview.c_str());
    ImGui::PopStyleVar();
    // The placeholder takes the colour of the entries' placeholders; the arrow keeps the text
    // colour, so that both show whatever the theme's placeholder colour is.
    if (none && !placeholder.empty()) {
        // The clip stops short of the arrow, which is as wide as the frame is high, so a long
        // placeholder cannot run over it.
        ImVec2 clipMax(a.x + std::max(0.f, s.width - frameH), a.y + frameH);
        ctx.dl->PushClipRect(a, clipMax, true);
        std::string shown = ctx.app.fonts.mapText(placeholder);
        if (ImFont* f = ctx.font(FontFace::Regular, ImGui::GetFontSize()))
            ctx.dl->AddText(f, ImGui::GetFontSize(), ImVec2(a.x + padX, a.y + framePad), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                            shown.data(), shown.data() + shown.size());
        ctx.dl->PopClipRect();
    }
    // EndCombo may be called only when BeginCombo returned true.
    if (!open) return;
    for (size_t i = 0; i < opts.size(); i++) {
        ImGui::PushID(static_cast<int>(i));
        bool picked = ImGui::Selectable(ctx.app.fonts.mapText(opts[i]).c_str(), opts[i] == sel);
        ctx.recordItem("option", opts[i], ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        // Picking the current option again also calls the handler, as SetSelected does.
        if (picked) {
            std::function<void(const std::string&)> fn;
            {
                std::lock_guard lock(m_mu);
                m_selected = opts[i];
                fn = m_onChanged;
            }
            ctx.window.markDirty();
            post(fn, opts[i]);
        }
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

// ---- Separator ----

SizeF Separator::computeMinSize() const {
    float t = detail::theme()->Size("separatorThickness");
    return m_orientation == Orientation::Horizontal ? SizeF{t, t} : SizeF{t, t};
}

// Fills whatever rectangle the layout gave it, so the direction of the line comes from its size
// and not from m_orientation.
void Separator::drawObject(DrawContext& ctx) {
    ImVec2 a = ctx.topLeft(*this);
    SizeF s = Size();
    ctx.fillRect(a, ImVec2(a.x + s.width, a.y + s.height), ctx.color("separator"));
}

}  // namespace orvanta::kit
