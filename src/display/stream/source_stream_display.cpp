/*
 * Connects the stream model to the toolkit: text and style go through the widget into the model,
 * whose refresh callback asks the widget to refresh. The renderer then lays out the slots, copies
 * them onto kit images and hands what it drew to setShown. ShownText and ShownDetails read that
 * stored copy under a mutex, so they do not touch the renderer. A second mutex guards the cache of
 * ink boxes. Thread checks stay off until laidOut has seen a layout on the UI thread.
 */
#include "display/stream/source_stream_display.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "display/stream/source_stream_render.hpp"
#include "kit/app.hpp"
#include "kit/canvas.hpp"

namespace orvanta::display {

// The reveal's frames: one repeating kit animation per widget, running while the widget reveals.
class KitFrameTicks final : public FrameTicks {
public:
    explicit KitFrameTicks(core::Clock& clock) : m_clock(clock), m_state(std::make_shared<State>()) {}
    // Stopped explicitly, so that the animation does not go on running for a widget that is gone.
    ~KitFrameTicks() override {
        if (m_state->animation) m_state->animation->Stop();
    }

    std::chrono::steady_clock::time_point now() const override { return m_clock.now(); }

    bool start(std::function<bool()> tick) override {
        // Without a running app there is nothing to drive frames; false tells the caller that no
        // tick will come.
        if (!kit::App::Current()) return false;
        m_state->tick = std::move(tick);
        ++m_state->generation;
        if (!m_state->animation) {
            // The state owns the animation and the animation owns this callback. A strong pointer
            // here would close a cycle, and neither would ever be freed.
            std::weak_ptr<State> weak = m_state;
            m_state->animation = std::make_shared<kit::Animation>(
                std::chrono::seconds(1), [weak](float) { frame(weak); }, true);
        }
        m_state->animation->Start();
        return true;
    }

private:
    // Kept apart from KitFrameTicks, so that a frame can hold it through a weak pointer and find
    // out whether the owner is gone.
    struct State {
        std::function<bool()> tick;
        std::uint64_t generation = 0;  // bumped by every start, so a finished tick stops only itself
        std::shared_ptr<kit::Animation> animation;
    };

    static void frame(const std::weak_ptr<State>& weak) {
        auto state = weak.lock();
        if (!state) return;
        kit::ExpectUIThread("stream widget reveal frame");
        std::uint64_t generation = state->generation;
        // A copy, because the tick may call start, which replaces state->tick while the old
        // function is still running.
        std::function<bool()> tick = state->tick;
        bool more = tick && tick();
        // If a tick of generation 4 calls start, the generation becomes 5. Its own false then no
        // longer matches, and the animation goes on for the new tick.
        if (!more && state->generation == generation) {
            state->tick = nullptr;
            state->animation->Stop();
        }
    }

    core::Clock& m_clock;
    std::shared_ptr<State> m_state;
};

// Keeps one kit image for each slot of m_core, index for index, and hides those the frame does not
// show.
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
        // Checked before laidOut, so the layout that makes the widget live is itself exempt; later
        // ones must come from the UI thread.
        m_display.expectUIThread("stream widget layout");
        m_display.laidOut();
        // A style change may have raised visibleLines, so images are added before the frame is
        // matched to them.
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

        const SourceStreamFrame& frame = m_core.layout(size.width, size.height);
        std::string shown;
        std::vector<SourceStreamDisplay::ShownLine> lines;
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            const auto& img = m_slots[i];
            // A hidden slot adds nothing to the stored text or lines, so both hold only what is on
            // screen.
            if (i >= frame.slots.size() || !frame.slots[i].visible) {
                img->Hide();
                continue;
            }
            const SourceStreamSlot& slot = frame.slots[i];
            if (!shown.empty()) shown += '\n';
            shown += slot.text;
            lines.push_back({slot.text, slot.info, slot.x, slot.y, slot.image, slot.shownWidth});
            // Pixels are handed over only when the slot was drawn anew and the image does not hold
            // them already. The rectangle limits this to the changed columns: from 40 to 55 it is
            // 15 wide at full height.
            if (slot.changed && slot.image && img->Pixels() != slot.image)
                img->UpdatePixels(slot.image, {slot.texelsFrom, 0, slot.texelsTo - slot.texelsFrom, slot.image->height});
            img->SetShownWidth(slot.shownWidth);
            img->Move({slot.x, slot.y});
            img->Resize({slot.width, slot.height});
            img->Show();
        }
        m_display.setShown(std::move(shown), std::move(lines), std::filesystem::path(st.fontPath).filename().string());
    }

    kit::SizeF MinSize() override {
        text::SizeF s = m_display.model().MinSize();
        return {s.width, s.height};
    }

    // New text can change which lines are shown and where, so a refresh is a full layout at the
    // current size.
    void Refresh() override { Layout(m_display.Size()); }

    kit::Objects GetObjects() override {
        // Slots may have been added since the last layout, and the list must include their images.
        syncObjects();
        return m_objects;
    }

private:
    // Slots are added up to visibleLines and never removed; surplus slots stay hidden.
    void syncObjects() {
        // The core decides the number of slots; the images here only follow it.
        m_core.syncSlots();
        std::size_t want = m_core.frame().slots.size();
        if (m_slots.size() >= want && !m_objects.empty()) return;
        while (m_slots.size() < want) {
            auto img = std::make_shared<kit::Image>();
            img->SetFillMode(kit::ImageFill::Original);
            img->Hide();
            m_slots.push_back(std::move(img));
        }
        // Rebuilt in drawing order: background, border, then the line images over both.
        m_objects.clear();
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



// m_ticks is declared before m_model and so is initialised first, which lets create take a
// reference to it here.
SourceStreamDisplay::SourceStreamDisplay(std::unique_ptr<KitFrameTicks> ticks)
    : m_ticks(std::move(ticks)), m_model(SourceStreamModel::create(*m_ticks)) {}

// Defined here because the header only forward-declares KitFrameTicks, and deleting it through
// unique_ptr needs the full type.
SourceStreamDisplay::~SourceStreamDisplay() = default;

std::shared_ptr<SourceStreamDisplay> SourceStreamDisplay::New(core::Clock& clock) {
    auto display = std::make_shared<SourceStreamDisplay>(std::make_unique<KitFrameTicks>(clock));
    display->SetID("subtitle_stream");  // the name tests find it by
    // The widget owns the model and the model keeps this callback; a shared pointer in it would
    // keep the widget alive for good.
    std::weak_ptr<SourceStreamDisplay> weak = display;
    display->m_model->setRefresh([weak] {
        if (auto d = weak.lock()) d->Refresh();
    });
    return display;
}

void SourceStreamDisplay::SetStyle(const SourceStreamStyle& style) {
    expectUIThread("stream widget SetStyle");
    m_model->SetStyle(style);
}

SourceStreamStyle SourceStreamDisplay::GetStyle() const { return m_model->GetStyle(); }

void SourceStreamDisplay::SetStreaming(std::string_view committed, std::string_view live,
                                       pipeline::JoinSpacing liveJoin) {
    expectUIThread("stream widget SetStreaming");
    m_model->SetStreaming(committed, live, liveJoin);
}

void SourceStreamDisplay::SetStreamingLockedCues(const std::vector<std::string>& cues, std::string_view live) {
    expectUIThread("stream widget SetStreamingLockedCues");
    m_model->SetStreamingLockedCues(cues, live);
}

void SourceStreamDisplay::SetReveal(bool enabled) {
    expectUIThread("stream widget SetReveal");
    m_model->SetReveal(enabled);
}

// Returns a copy made under the lock, so a reader on another thread never sees a layout half
// stored.
std::string SourceStreamDisplay::ShownText() const {
    std::lock_guard lock(m_shownMu);
    return m_shownText;
}

namespace {
// The painted pixels of an image's first columns; none when they are all clear.
std::optional<std::array<int, 4>> paintedBox(const text::RgbaImage& img, int shownWidth) {
    // A shown width of 0 or less means the whole image; a larger one is cut to the image's width.
    const int columns = shownWidth > 0 ? std::min(shownWidth, img.width) : img.width;
    // The bounds start inside out, so the first painted pixel sets all four. Painted columns 3 to
    // 7 give x 3 and width 7 - 3 + 1 = 5.
    int x0 = columns, y0 = img.height, x1 = -1, y1 = -1;
    for (int row = 0; row < img.height; ++row)
        for (int col = 0; col < columns; ++col)
            if (img.rgba[(static_cast<std::size_t>(row) * img.width + col) * 4 + 3] != 0) {
                x0 = std::min(x0, col);
                x1 = std::max(x1, col);
                y0 = std::min(y0, row);
                y1 = std::max(y1, row);
            }
    // Still -1 means no pixel had any alpha.
    if (x1 < 0) return std::nullopt;
    return std::array<int, 4>{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}
}  // namespace

std::vector<std::optional<SourceStreamDisplay::InkBox>> SourceStreamDisplay::inksOf(
    const std::vector<ShownLine>& lines) const {
    // Held during the scan as well, so two readers at once do not scan the same image twice.
    std::lock_guard lock(m_inkMu);
    // The new cache holds only the lines asked about now, so images that are no longer shown are
    // let go.
    std::vector<InkSeen> seen;
    std::vector<std::optional<InkBox>> out;
    for (const ShownLine& l : lines) {
        std::optional<InkBox> ink;
        // The width is part of the match, because the same image with more columns shown can have
        // a larger box.
        const auto known = std::find_if(m_inkSeen.begin(), m_inkSeen.end(), [&](const InkSeen& s) {
            return s.image == l.image && s.shownWidth == l.shownWidth;
        });
        if (known != m_inkSeen.end()) {
            ink = known->ink;
        } else if (l.image) {
            if (auto box = paintedBox(*l.image, l.shownWidth)) ink = InkBox{(*box)[0], (*box)[1], (*box)[2], (*box)[3]};
        }
        // A result without ink is remembered too, so a blank image is not scanned on every call.
        if (l.image) seen.push_back({l.image, l.shownWidth, ink});
        // One entry per line, empty or not, because the caller pairs them with the lines by index.
        out.push_back(ink);
    }
    m_inkSeen = std::move(seen);
    return out;
}

// Put together from a copy of what the last layout drew: the ink of its lines is read without
// holding the layout, which sets them, back.
std::string SourceStreamDisplay::ShownDetails() const {
    std::vector<ShownLine> shown;
    nlohmann::json drawn;
    std::string font;
    {
        std::lock_guard lock(m_shownMu);
        shown = m_shownLines;
        font = m_shownFont;
        // Taken under the same lock as the lines, so that the number always belongs to the last
        // text in the list.
        drawn = {{"last", m_drawnCount}, {"texts", m_drawn}};
    }
    const auto inks = inksOf(shown);
    nlohmann::json lines = nlohmann::json::array();
    int missing = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const ShownLine& l = shown[i];
        nlohmann::json line = {{"text", l.text},
                               {"align", l.info.rightAligned ? "right" : "left"},
                               {"missing_glyphs", l.info.missingGlyphs},
                               {"words", l.info.drawnWords}};
        // The box of the line's painted pixels, in the widget's coordinates.
        if (const auto& ink = inks[i])
            line["ink"] = {{"x", l.x + static_cast<float>(ink->x)},
                           {"y", l.y + static_cast<float>(ink->y)},
                           {"width", ink->width},
                           {"height", ink->height}};
        lines.push_back(std::move(line));
        missing += l.info.missingGlyphs;
    }
    nlohmann::json details = {
        {"lines", std::move(lines)}, {"missing_glyphs", missing}, {"font", font}, {"drawn", std::move(drawn)}};
    // Writes one compact line. Bytes that are not valid UTF-8 are replaced, where the default
    // handler would throw.
    return details.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void SourceStreamDisplay::setShown(std::string text, std::vector<ShownLine> lines, std::string font) {
    std::lock_guard lock(m_shownMu);
    // Compared with the last text only: repeated layouts of one text count once, but A, B, A
    // counts as three.
    if (m_drawn.empty() || m_drawn.back() != text) {
        m_drawn.push_back(text);
        ++m_drawnCount;
        // The limit holds only until a reader has taken texts; from then on DetailsTaken alone
        // shortens the list.
        if (!m_drawnTaken && m_drawn.size() > kDrawnKept) m_drawn.pop_front();
    }
    m_shownText = std::move(text);
    m_shownLines = std::move(lines);
    m_shownFont = std::move(font);
}

void SourceStreamDisplay::DetailsTaken(std::uint64_t upTo) {
    std::lock_guard lock(m_shownMu);
    // Lifts the kDrawnKept limit for good. With 10 texts drawn and numbers 6 to 10 held, taking up
    // to 8 drops 6, 7 and 8; taking up to 10 still leaves 10.
    m_drawnTaken = true;
    // m_drawn holds the texts numbered m_drawnCount - size + 1 to m_drawnCount.
    while (m_drawn.size() > 1 && m_drawnCount - m_drawn.size() + 1 <= upTo) m_drawn.pop_front();
}

void SourceStreamDisplay::expectUIThread(std::string_view what) const {
    if (m_live.load()) kit::ExpectUIThread(what);
}

// Goes one way only. A layout without an app, or off the UI thread, leaves the widget free for its
// builder.
void SourceStreamDisplay::laidOut() {
    if (m_live.load()) return;
    kit::App* app = kit::App::Current();
    if (app && app->OnUIThread()) m_live.store(true);
}

std::unique_ptr<kit::WidgetRenderer> SourceStreamDisplay::CreateRenderer() {
    return std::make_unique<SourceStreamDisplayRenderer>(*this);
}

}  // namespace orvanta::display
