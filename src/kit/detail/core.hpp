#pragma once
// kit's internals shared by its .cpp files (this header includes ImGui; public headers never
// include it).
#include <imgui.h>

#include <array>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kit/app.hpp"
#include "kit/dialogs.hpp"
#include "kit/layouts.hpp"
#include "kit/preferences.hpp"
#include "kit/theme.hpp"
#include "kit/window.hpp"

struct GLFWcursor;

namespace orvanta::kit::detail {

using Clock = std::chrono::steady_clock;
inline constexpr auto kFrameInterval = std::chrono::microseconds(16667);
// The longest the main loop sleeps without asking Xlib for events it holds already (app.cpp,
// waitForWork).
inline constexpr auto kIdleRecheck = std::chrono::milliseconds(100);

inline ImU32 imColor(core::Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }
inline ImVec4 imColorF(core::Rgba c) { return ImVec4(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f); }

// ---- fonts: one atlas shared by every window's ImGui context ----
enum class FontFace { Regular, Bold, Mono };

class Fonts {
public:
    Fonts() = default;
    ~Fonts();  // releases the colour emoji face and its FreeType library
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    // Records the characters of a text; new ones make the atlas stale (any thread).
    void noteText(std::string_view text);
    void noteCodepoint(unsigned cp);
    bool stale() const { return m_stale.load(); }
    // The theme changed: the next rebuild checks whether its font files differ (any thread).
    void themeChanged() {
        m_themeChanged = true;
        m_stale = true;
    }
    // Main thread: (re)builds the atlas with every noted character; true when rebuilt.
    bool rebuildIfStale(const Theme& theme);
    // Main thread: the atlas texture (uploads after a rebuild).
    ImFontAtlas* atlas() { return &m_atlas; }
    // A font of the atlas for a face and size, and the size to draw it at. Main thread, or any
    // thread holding shared().
    ImFont* font(FontFace face, float size) const;
    std::shared_mutex& mutex() const { return m_atlasMu; }
    bool built() const { return m_built; }
    bool hasGlyph(unsigned cp) const;
    // ImGui 1.86 holds 16-bit characters: emoji beyond the first plane are drawn as colour glyphs
    // of private-use characters. Returns text with them replaced (the text itself when none).
    std::string mapText(std::string_view text);
    unsigned textureId = 0;      // GL texture of the atlas (main thread)
    bool textureStale = true;    // main thread: upload the atlas as a new texture
    // Main thread: texels added in place (new glyphs in the atlas's free band), to copy into the
    // same texture; every other texel is as uploaded. Empty when none.
    struct TexelRect {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool empty() const { return x1 <= x0 || y1 <= y0; }
    };
    TexelRect texelsAdded;

private:
    void addBaseRanges();
    mutable std::shared_mutex m_atlasMu;
    ImFontAtlas m_atlas;
    struct Slot {
        FontFace face;
        float size;
        ImFont* font;
    };
    std::vector<Slot> m_slots;
    // New characters go into a band of the atlas kept free at each whole build, so that a text
    // bringing a few costs those glyphs, not the whole atlas again (main thread).
    bool addToBand();
    int m_bandRect = -1;
    int m_shelfX = 0, m_shelfY = 0, m_shelfHeight = 0;
    std::size_t m_pointsInAtlas = 0;  // m_newPoints before this index have their glyphs
    std::size_t m_puaInAtlas = 0;
    std::mutex m_noteMu;
    std::vector<std::uint64_t> m_noted;  // bitset over code points
    std::vector<unsigned> m_newPoints;
    std::atomic<bool> m_stale{true};
    std::atomic<bool> m_themeChanged{false};
    bool m_built = false;
    std::vector<ImWchar> m_ranges;
    std::vector<ResourcePtr> m_fontData;
    // Colour emoji (under m_noteMu: the code point map; main thread: the rest).
    std::map<unsigned, ImWchar> m_pua;
    ImWchar m_nextPua = 0xE000;
    struct EmojiRect {
        ImFont* font;
        ImWchar pua;
        unsigned cp;
        int rect;
    };
    std::vector<EmojiRect> m_emojiRects;
    void addEmojiRects();
    void paintEmoji();
    void* m_ftLibrary = nullptr;
    void* m_emojiFace = nullptr;
    bool m_emojiTried = false;
};

SizeF measure(Fonts& fonts, std::string_view text, FontFace face, float size, float wrapWidth = -1);

// ---- textures of images, uploaded by the main thread ----
class Textures {
public:
    // The GL texture for an image (uploads on first use). While a frame the CPU draws is built
    // (cpuFrame), the image gets an id of its own instead and nothing is uploaded.
    unsigned get(const ImagePtr& img);
    // The texture of `from` made to hold `to` (of the same size) by uploading the rectangle in
    // which they differ; the texture then belongs to `to`. 0 when `from` has no texture.
    unsigned update(const ImagePtr& from, const ImagePtr& to, int x, int y, int width, int height);
    // Decoded (and cached) icon of a resource at a pixel size; null when it does not decode.
    ImagePtr icon(const ResourcePtr& res, int size);
    void endFrame();
    void releaseAll();

    // Set while the frame of a window whose pixels the CPU draws is built (main thread).
    bool cpuFrame = false;
    static constexpr unsigned kFirstCpuId = 0x40000000u;
    static bool isCpuId(unsigned id) { return id >= kFirstCpuId; }
    // The image behind an id given while cpuFrame; null for a GL texture or an image gone.
    ImagePtr cpuImage(unsigned id) const;
    // The GL texture for any id: a CPU image's pixels are uploaded when GL is to draw them.
    unsigned glTexture(unsigned id);

private:
    struct Entry {
        std::weak_ptr<const ImageData> img;
        unsigned tex = 0;       // GL texture, 0: none
        bool texStale = false;  // the GL texture holds an earlier image: uploaded again before use
        unsigned cpu = 0;       // the id frames the CPU draws know it by, 0: none
        std::uint64_t lastUsed = 0;
    };
    std::unordered_map<const ImageData*, Entry> m_entries;
    std::unordered_map<unsigned, const ImageData*> m_byCpuId;
    unsigned m_nextCpuId = kFirstCpuId;
    void release(Entry& e);
    void giveCpuId(Entry& e, const ImageData* img);
    // The entry's GL texture, uploaded (again) where it does not hold the image.
    unsigned upToDate(Entry& e, const ImageData& img);
    struct IconEntry {
        std::weak_ptr<const Resource> res;
        ImagePtr img;
        bool failed = false;
    };
    std::map<std::pair<const Resource*, int>, IconEntry> m_icons;
    std::uint64_t m_frame = 0;
};

// A rectangle of a window's framebuffer in pixels, origin top-left.
struct PixelRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const PixelRect&) const = default;
};

// What changed between two frames of one window. Each frame's draw data is hashed per 16x16
// tile (every triangle into each tile its bounds touch, in drawing order, with its texture's
// upload serial, clip and blend state); tiles whose hash differs from the last presented frame
// are damaged, and so are the areas of textures updated in place, to the pixel. Main thread.
class FrameDamage {
public:
    static constexpr int kTile = 16;
    struct Result {
        bool whole = false;            // redraw and present the whole window
        std::vector<PixelRect> rects;  // otherwise the damaged rectangles (empty: nothing changed)
    };
    // backgroundKey stands for what the clear colour draws under the frame; changed are canvas
    // rectangles (x0, y0, x1, y1) whose pixels changed though the draw data there did not (a
    // texture updated in place).
    Result update(const ImDrawData* data, int fbWidth, int fbHeight, std::uint64_t backgroundKey,
                  const std::vector<ImVec4>& changed = {});
    // The font atlas: its texture, size and the texels of solid fills (the white pixel) and of
    // the baked anti-aliased lines. Triangles of the atlas that sample only those are hashed
    // without the texture's upload serial, so that a rebuilt atlas (new characters in another
    // widget or window) damages only what draws text.
    struct Atlas {
        unsigned texture = 0;
        int width = 0, height = 0;
        ImVec2 white{-1, -1};
        ImVec4 lines{0, 0, -1, -1};  // u0, v0, u1, v1 of the baked lines
    };
    void setAtlas(const Atlas& atlas) { m_atlas = atlas; }
    // The next frame is redrawn whole (the window was exposed, shown or recreated).
    void invalidate() { m_valid = false; }
    // The rectangles were drawn anew without a comparison (a region frame): the next comparison
    // counts their tiles as changed, whatever they held at the last one.
    void forget(const std::vector<PixelRect>& rects);
    // The last frame was compared (or drawn whole) at this size: the window shows its pixels.
    bool holds(int fbWidth, int fbHeight) const { return m_valid && fbWidth == m_width && fbHeight == m_height; }

private:
    int m_width = 0, m_height = 0, m_cols = 0, m_rows = 0;
    bool m_valid = false;
    std::vector<std::uint64_t> m_tiles, m_previous;
    Atlas m_atlas;
};

// Pixels of region frames kept for reuse where software GL presents (backBufferKeptByDriver).
// There each present of a few rectangles costs the driver a fixed price far above that of their
// pixels: a level meter's frame is a few thousand pixels and several hundred microseconds, most of
// them the rasteriser coming back after the sleep between frames. A frame's rectangles are cut
// into pieces (a 16-pixel tile cut to the rectangle), each keyed by everything that decides its
// pixels: the triangles that reach into it in drawing order (their vertices, texture with its
// upload serial and in-place updates, clip and blend state), the clear colour under them, the
// frame's size and placement. A frame whose pieces are all kept goes to the window from memory,
// without GL (a meter moving through levels it showed before). What GL drew is read back into
// memory piece by piece (bounded, the pieces used longest ago go first).
// Main thread, the window's context current.
class PresentCache {
public:
    static constexpr int kTile = FrameDamage::kTile;
    static constexpr std::size_t kMaxBytes = std::size_t{4} << 20;
    struct Piece {
        PixelRect at;
        std::uint64_t key = 0;
    };
    // The pieces of the rectangles (which do not overlap), rectangle by rectangle, row by row, over
    // the opaque clear colour.
    std::vector<Piece> pieces(const ImDrawData* dd, int fbWidth, int fbHeight, ImU32 clear,
                              const std::vector<PixelRect>& rects) const;
    // Each rectangle's pixels (32-bit BGRX words, rows top-down) when every piece is kept.
    bool assemble(const std::vector<Piece>& pieces, const std::vector<PixelRect>& rects,
                  std::vector<std::vector<std::uint32_t>>& out);
    // After GL drew the pieces into the back buffer (fbHeight high): keeps those drawn before.
    void keep(const std::vector<Piece>& pieces, int fbHeight);

    // The back buffer against the window: rectangles put from memory are not in the back buffer,
    // so a copy of the back buffer must not reach them until GL has drawn them again.
    void putFromMemory(const std::vector<PixelRect>& rects);
    void drawnByGL(const std::vector<PixelRect>& rects);
    void drawnWhole() { m_stale.clear(); }
    bool staleWithin(const PixelRect& r) const;

private:
    struct Entry {
        int w = 0, h = 0;
        std::vector<std::uint32_t> px;
        std::uint64_t used = 0;
    };
    std::unordered_map<std::uint64_t, Entry> m_kept;
    std::size_t m_bytes = 0;
    std::uint64_t m_clock = 0;
    std::vector<PixelRect> m_stale;
};

// A frame drawn by the CPU where software GL would draw it (present/draw_cpu.cpp): each shape a
// rectangle of the framebuffer (x0, y0 to x1, y1, whole pixels, cut to its clip) filled with a
// colour or with an image's pixels one for one (the texel at (u, v) at its top-left), blended
// over what is below as GL blends, or replacing it (the colour key's holes).
struct CpuShape {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ImU32 color = 0;  // multiplies the image's pixels; the fill itself without one
    ImagePtr image;
    int u = 0, v = 0;
    bool replace = false;
};
// The shapes of a frame, false when it draws anything else (text of the toolkit's font, an
// image scaled or between pixels, a rounded corner, an edge drawn soft).
bool cpuShapes(const ImDrawData& dd, int fbWidth, int fbHeight, const Textures& textures, std::vector<CpuShape>& out);
// Draws the rectangle r of the frame into pixels (premultiplied BGRA words, stride words a row):
// cleared to clear (premultiplied), then every shape that reaches into it, in order.
void cpuDraw(const std::vector<CpuShape>& shapes, std::uint32_t* pixels, int stride, const PixelRect& r,
             std::uint32_t clear);

class WindowCore;
class AppCore;
class TestDriver;

// Pointer targets gathered while drawing (custom widgets with pointer interfaces).
struct PointerTarget {
    std::weak_ptr<CanvasObject> obj;
    ImVec2 min, max;  // canvas coordinates
};

// What one frame of a window drew, kept for the test driver while it runs: every object placed
// and the items kit draws itself (dialog buttons and texts, a select's open options), in drawing
// order, with the layer (content, overlay, dialog, pop-up) each belongs to.
struct DrawnLayer {
    std::string kind, title;
};
struct DrawnItem {
    std::weak_ptr<CanvasObject> obj;  // empty for items kit draws itself
    const CanvasObject* key = nullptr;
    std::string kind, text;  // items kit draws itself
    bool enabled = true;
    bool iconDrawn = false;   // buttons: an icon decoded and was drawn
    ImVec2 min, max;          // canvas coordinates
    ImVec2 clipMin, clipMax;  // the clip in force while it was drawn
    // The part that takes a click, where it is smaller than the widget's cell (a check box and
    // its label at the left of a wider cell).
    std::optional<std::pair<ImVec2, ImVec2>> clickable;
    int layer = 0;
};
struct FrameRecord {
    std::vector<DrawnLayer> layers;
    std::vector<DrawnItem> items;
    int addLayer(std::string kind, std::string title = {}) {
        layers.push_back({std::move(kind), std::move(title)});
        return static_cast<int>(layers.size()) - 1;
    }
};

class DrawContext {
public:
    WindowCore& window;
    AppCore& app;
    const Theme& theme;
    ImDrawList* dl = nullptr;
    ImVec2 origin{0, 0};  // canvas position of the parent's top-left
    ImVec2 clipMin{0, 0}, clipMax{0, 0};
    std::optional<core::Rgba> colorKey;
    std::vector<PointerTarget>* targets = nullptr;
    FrameRecord* record = nullptr;  // set while the test driver runs
    int layer = 0;
    // A region frame draws only the objects that reach into these canvas rectangles (x0, y0,
    // x1, y1); empty: every object.
    const std::vector<ImVec4>* region = nullptr;

    core::Rgba color(std::string_view name) const { return theme.Color(name, ThemeVariant::Light); }
    float size(std::string_view name) const { return theme.Size(name); }
    // The rectangle of obj in canvas coordinates.
    ImVec2 topLeft(const CanvasObject& obj) const {
        PointF p = obj.Position();
        return ImVec2(origin.x + p.x, origin.y + p.y);
    }
    void drawChild(CanvasObject& child);
    // Fills a rectangle; a fill in the key colour clears to alpha 0 instead of blending.
    void fillRect(ImVec2 a, ImVec2 b, core::Rgba c, float rounding = 0);
    void text(ImVec2 pos, std::string_view s, core::Rgba c, FontFace face, float size, float wrapWidth = 0);
    // Notes an item kit draws itself at [a, b] for the test driver.
    void recordItem(std::string kind, std::string text, ImVec2 a, ImVec2 b, bool enabled = true);
    // Notes for the test driver that only [a, b] of obj (drawn just now) takes a click.
    void recordClickable(const CanvasObject& obj, ImVec2 a, ImVec2 b);
};

// ---- per window ----
class WindowCore {
public:
    WindowCore(AppCore& app, std::string title, bool undecorated);

    // A window may be held past its application's end (by a thread of its content, a registry of
    // its owner): it keeps the application's core, so that what it asks of it then is dropped
    // (AppCore::end) instead of reaching freed memory. Destroyed last, after the content.
    const std::shared_ptr<AppCore> appKept;
    AppCore& app;
    std::weak_ptr<Window> self;
    const bool undecorated;
    std::uint64_t serial = 0;  // names the window to the test driver

    // Any thread. markDirty: the next frame compares the whole window with the last one.
    // markRepainted: only obj's own look changed (a colour, a text that keeps its size), and
    // within the rectangle it was last drawn in; frames that have nothing else to show draw
    // those rectangles alone (a region frame).
    void markDirty();
    void markRepainted(const CanvasObject& obj);
    void requestLayout();
    // UI thread: lays out content, overlays and dialogs at the canvas size.
    void layoutPass();
    SizeF canvasSize() const;

    mutable std::mutex mu;  // guards everything down to the main-thread section
    std::string title;
    ResourcePtr icon;
    ObjectPtr content;
    std::vector<ObjectPtr> overlays;
    std::vector<std::shared_ptr<Dialog::State>> dialogs;
    std::vector<std::shared_ptr<PopUp::State>> popups;
    SizeF size{0, 0};      // canvas size: requested before creation, then from GLFW
    SizeF minSize{0, 0};   // from the last layout pass
    std::optional<std::pair<int, int>> pendingPos;  // outer position
    bool centerPending = false;
    std::function<void()> closeIntercept, onClosed;
    std::function<void(const NativeHandle&)> mapHook, resizeEndHook;
    std::function<void(const NativeHandle&, const NativeGeometry&)> configureHook;
    std::optional<core::Rgba> clearColor, colorKey;
    NativeGeometry geo;
    std::optional<std::pair<int, int>> rememberedPos;  // outer position of the last show

    std::atomic<bool> dirty{true}, layoutQueued{false}, animating{false};
    std::atomic<bool> visible{false}, closed{false}, ready{false}, transparent{false};
    std::atomic<std::uint64_t> layoutGeneration{0};
    // Frames built, frames presented, and how many of those redrew only their damaged rectangles
    // (read by the benchmarks and tests; written by the main thread).
    std::atomic<std::uint64_t> framesBuilt{0}, framesPresented{0}, partialFrames{0};
    // Of the partial frames, those drawn as region frames.
    std::atomic<std::uint64_t> regionFrames{0};
    // Of the region frames, those put to the window from kept pixels (PresentCache).
    std::atomic<std::uint64_t> framesFromMemory{0};
    // Of the frames presented, those the CPU drew (present/draw_cpu.cpp).
    std::atomic<std::uint64_t> framesByCpu{0};
    // What asked for the next frame: the objects repainted, and whether anything else did.
    std::mutex repaintMu;
    std::vector<std::weak_ptr<const CanvasObject>> repainted;  // under repaintMu
    std::atomic<bool> wholeWanted{true};
    // The pixels those frames drew: the whole window for a whole frame, else the rectangles'.
    std::atomic<std::uint64_t> pixelsRedrawn{0};

    // ---- main thread only ----
    struct GLFWwindow* glfw = nullptr;
    ImGuiContext* ctx = nullptr;
    Clock::time_point lastFrame{};
    Clock::time_point heldSince{};  // since when a wanted frame waits for the UI thread (main thread)
    int extraFrames = 2;
    // What ImGui's hover of the next frame is computed from, as the last frame left it (main thread).
    std::uint64_t lastSettleSignature = 0;
    std::uint64_t settleSignature() const;
    bool pressLatch[5] = {};
    bool releaseSeen[5] = {};
    bool releasePending[5] = {};  // a release ImGui has not been shown yet
    ImVec2 pressPos[5] = {}, releasePos[5] = {};
    ImVec2 lastCursor{-FLT_MAX, -FLT_MAX};
    std::vector<int> keyLatch;
    std::vector<int> keyReleaseSeen;
    // Edge resizing of undecorated windows.
    int resizeEdges = 0;  // bit 1 left, 2 right, 4 top, 8 bottom while resizing
    int hoverEdges = 0;
    double resizeStartCursorX = 0, resizeStartCursorY = 0;
    int resizeStartX = 0, resizeStartY = 0, resizeStartW = 0, resizeStartH = 0;
    SizeF appliedMinSize{0, 0};
    std::uint64_t drawnLayoutGeneration = 0;
    // Pointer routing for custom widgets.
    std::weak_ptr<CanvasObject> hoverTarget, pressTarget;
    ImVec2 lastPointer{0, 0};
    bool dragging = false;
    std::vector<PointerTarget> targets;
    FrameDamage damage;
    PresentCache kept;
    // Putting kept pixels to the window: unknown (0), usable (1) or not (-1); the GC and visual.
    int memoryPut = 0;
    void* memoryPutGc = nullptr;
    void* memoryPutVisual = nullptr;
    int memoryPutDepth = 0;
    bool putKeptPixels(ImDrawData* dd, int fbWidth, int fbHeight, const std::vector<PixelRect>& rects,
                       std::vector<PresentCache::Piece>& pieces);
    // Whether the window's frames may go to it as pixels the process puts there itself: its X
    // visual takes 32-bit BGRX or premultiplied BGRA words (asked once); the visual and GC.
    bool canPutPixels();
    // Frames drawn by the CPU: where GL draws in software, for an undecorated window (a subtitle
    // window), whose frames hold only the shapes the CPU draws (cpuShapes). A frame with anything
    // else is drawn by GL, whole, and the CPU waits a while before it tries again.
    bool cpuDrawsNext();
    bool presentByCpu(ImDrawData* dd, int fbWidth, int fbHeight, std::uint64_t backgroundKey, std::uint32_t clear);
    std::vector<CpuShape> cpuShapesDrawn;
    std::vector<std::uint32_t> cpuPixels;  // the window's pixels as the CPU drew them
    int cpuWidth = 0, cpuHeight = 0;
    bool cpuPixelsCurrent = false;  // cpuPixels hold the last frame presented
    void* cpuImage = nullptr;  // an XImage over cpuPixels
    Clock::time_point cpuRefusedUntil{};
    int cpuRefusals = 0;
    // The window's size as the last configure event (or its creation) gave it.
    int nativeWidth = 0, nativeHeight = 0;
    // The size frames are drawn at, whether the next frame asks X for it (after a swap or a show),
    // and the size the last configure event gave, if any since the last frame (0: none).
    int drawnWidth = 0, drawnHeight = 0;
    bool askDrawableSize = true;
    int configuredWidth = 0, configuredHeight = 0;
    // Canvas rectangles of this frame's textures updated in place (x0, y0, x1, y1).
    std::vector<ImVec4> updatedAreas;

    void create();           // hidden native window
    void show();             // first show or re-show
    void hide();
    void destroy();          // native window gone; hooks cleared
    bool wantsFrame() const;
    void frame();            // builds and presents one frame
    void present(ImDrawData* data, int fbWidth, int fbHeight, std::uint64_t backgroundKey);
    // A region frame: the rectangles whose objects it draws (every object that reaches into
    // them), and the repainted objects with the bounds of what each drew before the change.
    struct Region {
        std::vector<PixelRect> drawn;
        std::vector<std::pair<std::shared_ptr<const CanvasObject>, std::array<float, 4>>> repainted;
    };
    // The region the next frame may draw alone, or nullopt when the frame must be compared whole;
    // main thread, at the start of a frame.
    std::optional<Region> regionOfRepaints(int fbWidth, int fbHeight);
    // After the region frame's drawing: the pixels it changed, what the repainted objects drew
    // before and now.
    std::vector<PixelRect> regionPixels(const Region& region, int fbWidth, int fbHeight) const;
    void presentRects(ImDrawData* data, int fbWidth, int fbHeight, const std::vector<PixelRect>& rects);
    // This frame's clear colour when it is opaque (the only kind a quad can stand in for).
    std::optional<ImU32> opaqueClear;
    void updateGeometry();   // cache from GLFW
    NativeHandle handle() const;
    void applyMinSize();
    void handleEdges(ImGuiIO& io, int width, int height);

    // Input, main thread: the GLFW callbacks feed these, and so does the test driver.
    void inputCursor(double x, double y);
    void inputButton(int button, int action);
    void inputScroll(double dx, double dy);
    void inputKey(int key, int action, int mods);
    void inputChar(unsigned codepoint);
    bool buttonHeld[5] = {};
    bool keyHeld[512] = {};
    // From the test driver's first pointer step of a gesture to its release the driver's pointer
    // owns the window: the real pointer's motion, crossings, buttons and wheel are dropped
    // meanwhile, so that none of them can move the gesture's press or release.
    bool driverPointer = false;

    // The last drawn frame (while the test driver runs).
    FrameRecord recording;  // main thread, filled while drawing
    mutable std::mutex drawnMu;
    std::shared_ptr<const FrameRecord> drawn;  // under drawnMu
    std::atomic<std::uint64_t> framesDrawn{0};
    void publishFrame();
    void countFrame();  // a frame drawn, its record the last one published (a region frame)
    void dropFrame();
};

// ---- the application ----
// Owned by the App and kept by each of its windows, so it lives as long as the last of them.
class AppCore : public std::enable_shared_from_this<AppCore> {
public:
    explicit AppCore(std::string id);
    ~AppCore();

    // The application's end (~App): from now on nothing runs on it. What is queued for the main
    // or the UI thread is dropped (its owners told), and so is whatever is posted later, by
    // threads that still hold one of its windows; a UI thread left behind in a callback is
    // waited for; the windows are let go. Any thread but that UI thread's own callback waits.
    void end();

    const std::string id;
    FilePreferenceStore prefs;
    mutable std::mutex mu;
    ResourcePtr icon;
    std::shared_ptr<Theme> theme;
    std::vector<WindowPtr> windows;

    Fonts fonts;
    Textures textures;  // main thread

    // Main-thread queue: runs fn with GLFW up, or dropped(...) when it never will.
    void postMain(std::function<void()> fn, std::function<void()> dropped = {});
    void wake();
    // UI thread.
    void postUI(std::function<void()> fn);
    // The UI thread runs tasks or animation ticks (uiBusy); frames wanted meanwhile are held
    // until they end (framesHeld), within a bound. holdFrames: main thread.
    std::atomic<bool> uiBusy{false}, framesHeld{false};
    Clock::time_point uiBusySince{};  // UI thread
    void uiIdle();
    // Wakes the main loop for a frame a window now wants; any thread.
    void wakeForFrame();
    bool holdFrames(WindowCore& w, Clock::time_point now);
    // When the windows are drawn next: one paced tick for all of them. Main thread.
    Clock::time_point frameDue{};
    void addAnimation(std::shared_ptr<Animation> a);
    void removeAnimation(Animation* a);
    void pokeAnimations();
    std::shared_ptr<Theme> currentTheme() const;

    core::Status run(std::function<void()> start);
    void quit();
    void relayoutAll();
    void redrawAll();
    WindowPtr newWindow(std::string title, bool undecorated);
    void windowClosed(const WindowPtr& w);

    std::atomic<bool> running{false}, quitRequested{false}, glfwUp{false}, terminated{false};
    std::atomic<std::thread::id> mainThread{}, uiThreadId{};
    std::atomic<bool> uiThreadStopped{false};
    bool uiThreadRunning() const { return !uiThreadStopped.load(); }
    std::mutex wakeMu;  // held while terminating GLFW
    // Wakes asked for, and sleeps of the main loop that a wake ended (both only ever grow).
    std::atomic<std::uint64_t> wakesPosted{0}, wakesSeen{0};
    int lastFrameLeft = 0, lastFrameTop = 0, lastFrameRight = 0, lastFrameBottom = 0;  // main thread
    GLFWwindow* shareWindow = nullptr;  // hidden window owning the shared GL objects
    // Main thread: makes a window's GL context current unless it is already (each switch asks
    // the X server for the drawable's size); any context, for GL work of no window's own.
    void makeCurrent(GLFWwindow* w);
    void makeAnyCurrent();
    void contextGone(GLFWwindow* w);
    GLFWwindow* currentContext = nullptr;
    // Pixels put to windows by the CPU since the last flush of the X connection.
    bool pixelsPut = false;
    GLFWcursor* cursors[4] = {};        // arrow, h-resize, v-resize, crosshair

    // The test driver (ORVANTA_TEST_DRIVER): windows record their frames while it runs, and a
    // button it holds keeps the real pointer from overwriting the cursor cache.
    std::unique_ptr<TestDriver> driver;
    std::atomic<bool> recordFrames{false}, syntheticPointerHeld{false};
    std::atomic<std::uint64_t> nextWindowSerial{1};
    std::mutex frameWaitMu;
    std::condition_variable frameWaitCv;

private:
    void mainLoop();
    void waitForWork(std::optional<Clock::time_point> deadline);
    void uiLoop(std::function<void()> start);
    void drainMain();

    std::mutex m_mainMu;
    struct MainTask {
        std::function<void()> fn, dropped;
    };
    std::deque<MainTask> m_mainQueue;
    std::atomic<bool> m_wakePending{false};
    int m_wakeFd = -1;  // eventfd: written by wake(), polled by the main loop

    std::mutex m_uiMu;
    std::condition_variable m_uiCv;
    std::deque<std::function<void()>> m_uiQueue;
    std::vector<std::shared_ptr<Animation>> m_animations;
    bool m_uiStop = false, m_uiDone = false;
    // Set by a poke or a new animation; the UI thread's wait with no animation due ends on it.
    bool m_animWake = false;
    std::condition_variable m_uiDoneCv;
    std::thread m_uiThread;
};

// The dialogs and visible pop-ups of a window, bottom to top, with their contents (any thread).
struct OpenLayer {
    std::string kind, title;  // "dialog" with its title, or "popup"
    ObjectPtr content;
};
std::vector<OpenLayer> openLayers(WindowCore& w);

// The current application's core, held for the caller: an application that ends meanwhile
// stays whole until the caller lets go.
std::shared_ptr<AppCore> currentApp();
// Runs a callback on the UI thread of the current app (dropped without one).
void postUI(std::function<void()> fn);
void noteText(std::string_view text);
// Lays out an object's subtree at its current size (UI thread).
void relayout(CanvasObject& obj);
// The theme in use (default theme without an app).
std::shared_ptr<Theme> theme();
// GL renderer (render_gl.cpp). Draws the frame; with `only`, just the triangles that touch those
// rectangles, each clipped to its rectangle, after clearing them to the clear colour. `opaqueClear`
// is that colour when it is opaque (the rectangles do not overlap); then they are cleared as they
// are drawn.
// The render state stays set afterwards (blending, texturing, the scissor test on): a clear of
// the whole window turns the scissor test off first.
void renderDrawData(ImDrawData* data, int fbWidth, int fbHeight, const std::vector<PixelRect>* only = nullptr,
                    std::optional<ImU32> opaqueClear = std::nullopt);
unsigned uploadTexture(const ImageData& img);
// Copies a rectangle of rgba (a whole image of rowWidth pixels a row) into the texture; it keeps
// its serial, so what is drawn from its other texels is not damaged.
void updateTexels(unsigned tex, const unsigned char* rgba, int rowWidth, int x, int y, int width, int height);
void deleteTexture(unsigned tex);
// Mesa's software rasteriser (software_gl.cpp): before GLFW starts, asks llvmpipe for the thread
// count that serves kit's presents best unless the environment names one (true when asked);
// after the first context is current, takes the request out of the environment again.
bool chooseSoftwareRasteriserThreads();
void softwareRasteriserThreadsChosen(bool chosen);
// Main thread, a context current: true when Mesa renders in software for a display without DRI.
// Its back buffer is then an image of the process that a swap or a sub-buffer copy only copies
// to the window, so between frames it holds what the window shows. (A DRI driver swaps buffers:
// after a swap the back buffer holds an older frame.)
bool backBufferKeptByDriver();
// Main thread, GLFW up (x_errors.cpp): puts kit's X error handler back in place of the default
// one, which GLFW leaves after its own trapped requests and which would end the process at any
// protocol error. kit's handler logs the error and goes on.
void keepXErrorHandler();
// How many X errors that handler has taken so far.
std::uint64_t xErrorsIgnored();
// An ImDrawList callback that switches to replace blending for the next commands, and back.
void pushReplaceBlend(ImDrawList* dl);
void popReplaceBlend(ImDrawList* dl);
bool isReplaceBlendCallback(ImDrawCallback cb);
bool isNormalBlendCallback(ImDrawCallback cb);

}  // namespace orvanta::kit::detail
