#pragma once
// singleWindowManager: the speaker text and every target language as rows of one borderless
// window "单窗口投屏", in an order the operator can change, optionally with a keyed-out
// background, remembering its position, width, row order, background mode and whether the mode
// is on.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/color.hpp"
#include "core/error.hpp"
#include "core/prefs.hpp"
#include "display/stream/source_stream_display.hpp"
#include "kit/canvas.hpp"
#include "kit/layouts.hpp"
#include "kit/window.hpp"
#include "pipeline/pipeline_deps.hpp"
#include "platform/window_control.hpp"

namespace orvanta::kit {
class App;
}

namespace orvanta::display {

inline constexpr core::Rgba singleWindowColorKey{1, 2, 4, 255};
inline constexpr core::Rgba kSingleWindowRowBackground{60, 62, 68, 255};
inline constexpr core::Rgba kSingleWindowDividerColor{150, 156, 168, 255};
inline constexpr float kSingleWindowMinWidth = 320;
inline constexpr float kSingleWindowDividerHeight = 6;
inline constexpr std::string_view kSingleWindowTitle = "单窗口投屏";
// The source row's key (the empty text) as the stored order writes it.
inline constexpr std::string_view kSingleWindowSourceMarker{"\0SOURCE\0", 8};

std::string encodeSingleWindowOrder(const std::vector<std::string>& keys);
std::vector<std::string> decodeSingleWindowOrder(std::string_view text);
// The stored order's allowed keys in stored order, the source key first when missing, then the
// wanted keys not yet present.
std::vector<std::string> reconcileSingleWindowOrder(const std::vector<std::string>& stored,
                                                    const std::vector<std::string>& wanted);
// The opaque row background: alpha 255 x opacity (limited to 0.05 ... 1), fraction dropped.
core::Rgba singleWindowRowBackground(double opacity);

// What a row of the single window needs: its line height, its lines and its padding; and what it
// gets: the lines it shows, its padding and its height.
struct SingleRowNeed {
    float lineHeight = 0;
    int lines = 1;
    float padding = 0;
};
struct SingleRowFit {
    int lines = 1;
    float padding = 0;
    float height = 0;
    bool operator==(const SingleRowFit&) const = default;
};
// The rows, a divider between each two, within the height available: all their lines where they
// fit; else as many lines per row as fit, one cap for every row and at least one line; else one
// line each, their padding above and below giving way; never less than one whole line a row.
std::vector<SingleRowFit> fitSingleWindowRows(const std::vector<SingleRowNeed>& rows, float available);

// A row's cell: its background over the cell's fixed height, the stream above it lifted by what
// its padding above and below gave way, so that its lines stand where they stand with all of it.
class RowCellLayout : public kit::LayoutPolicy {
public:
    RowCellLayout(float height, float lift);
    void Layout(const kit::Objects& objects, kit::SizeF size) override;
    kit::SizeF MinSize(const kit::Objects& objects) override;

private:
    float m_height, m_lift;
};

// Places every object at (0, 0) with the container's width and a fixed height.
class FixedHeightLayout : public kit::LayoutPolicy {
public:
    explicit FixedHeightLayout(float height) : m_height(height) {}
    void Layout(const kit::Objects& objects, kit::SizeF size) override;
    kit::SizeF MinSize(const kit::Objects& objects) override;

private:
    float m_height;
};

// What the manager needs of its native window; kitSingleWindowHandle adapts a kit window over
// native window control, tests use a fake.
class SingleWindowHandle {
public:
    virtual ~SingleWindowHandle() = default;
    virtual kit::WindowPtr kitWindow() const = 0;
    virtual void setContent(kit::ObjectPtr content) = 0;
    virtual void setCloseIntercept(std::function<void()> fn) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    // The toolkit's resize of the content.
    virtual void resizeCanvas(kit::SizeF size) = 0;
    virtual core::Status setOuterSize(int width, int height) = 0;
    virtual core::Status setOuterBounds(int x, int y, int width, int height) = 0;
    virtual core::Result<platform::x11::Point> position() = 0;
    virtual core::Result<platform::OuterSize> outerSize() = 0;
    virtual core::Status setBorderless(bool on) = 0;
    virtual core::Status setAlwaysOnTop(bool on, platform::LeaveTop leave) = 0;
    virtual core::Status setColorKey(core::Rgba colour, bool on) = 0;
    virtual core::Status bringToFront() = 0;
    // Places the window before its first show, else natively.
    virtual core::Status setPositionSmooth(int x, int y) = 0;
};
using SingleWindowHandlePtr = std::shared_ptr<SingleWindowHandle>;

SingleWindowHandlePtr kitSingleWindowHandle(kit::WindowPtr window);

// The nine behaviour callbacks the start-up routine passes; any may be null.
struct SingleWindowCallbacks {
    // Row key -> style: the base subtitle style for the empty key, the language's otherwise.
    std::function<SourceStreamStyle(std::string_view key)> styleFor;
    // Watches a shown window and repairs its visibility (healWindowVisibility); watchEnded runs
    // once the watch is over, after the last native change it made (its repaint nudge puts back
    // the size it read before, which a layout made meanwhile has outdated).
    std::function<void(const kit::WindowPtr& window, std::string reason, std::function<bool()> stillWanted,
                       std::function<void()> afterRepair, std::function<void()> watchEnded)>
        ensureVisible;
    std::function<void(const kit::WindowPtr& window)> applyBorderless;
    std::function<bool()> alwaysOnTop;
    // Row key -> caption in the settings window.
    std::function<std::string(std::string_view key)> displayLabel;
    std::function<void(const kit::WindowPtr& window, std::function<void()> handler)> onManualResize;
    std::function<void(const kit::WindowPtr& window, core::Rgba colour, bool on)> applyColorKey;
    // Retries the step until it reports success ("single_window_layout").
    std::function<void(const kit::WindowPtr& window, std::function<bool()> step)> retryLayout;
    std::function<void(const kit::WindowPtr& window)> bumpVisibilityGen;
};

// How the window and its content come to be; the defaults are the real ones.
struct SingleWindowEnvironment {
    // Null: the application's undecorated window through kitSingleWindowHandle.
    std::function<SingleWindowHandlePtr(std::string title)> createWindow;
    // The window's content over the rows box with a drag layer whose commit calls onDragCommit
    // (newImageWindowRoot over newWindowDragLayer). Null: the rows box alone.
    std::function<kit::ObjectPtr(const kit::WindowPtr& window, kit::ObjectPtr rowsBox,
                                 std::function<void()> onDragCommit)>
        buildRoot;
    core::Clock* clock = nullptr;  // the rows' reveal clock; null: the system clock
    // The rows, their styles and the window's content belong to the UI thread. With these two, a
    // call made on another thread (the window-operation worker) moves its widget work there; null:
    // every call runs where it is made.
    std::function<void(std::function<void()>)> runOnUI;
    std::function<bool()> onUIThread;
    // The screen's work area: the shown window stays inside it, its rows sharing the height when
    // all their lines would not fit. Null or none: no limit.
    std::function<std::optional<platform::x11::Rect>()> workArea;
    // The work area of the monitor a rectangle lies on; none when it lies on no monitor that is
    // there (a saved place then counts as none). Null: workArea, wherever the window is.
    std::function<std::optional<platform::x11::Rect>(const platform::x11::Rect&)> workAreaOf;
    // Where the window goes on its first show when no position is saved, for its size (the
    // subtitle windows' first placement). Null or none: where the toolkit puts it.
    std::function<std::optional<platform::x11::Rect>(int width, int height)> placeFirstShow;
    // Where a window of that size would go as placeFirstShow places one: how wide the window can
    // grow when its rows show fewer lines than they have. Null: it keeps its width.
    std::function<std::optional<platform::x11::Rect>(int width, int height)> roomFor;
};

class SingleWindowManager : public pipeline::SingleWindowSink,
                            public std::enable_shared_from_this<SingleWindowManager> {
public:
    SingleWindowManager(kit::App* app, kit::WindowPtr parent, core::PreferenceStore* prefs,
                        SingleWindowCallbacks callbacks, SingleWindowEnvironment env);

    bool Enabled() const;
    bool Shown() const;
    bool TransparentBackground() const;
    // Stores the flag and "single_window_mode_enabled"; shows or hides nothing.
    void SetEnabled(bool on);
    // The calls below that build rows, restyle them or lay them out run on the UI thread; made on
    // another thread they are posted there (in the order made) and return at once.
    //
    // Reconciles the order with the wanted language rows (the source row always stays), creates
    // and drops rows and lays out; nothing while the mode is off.
    void Rebuild(const std::vector<std::string>& keys);
    void RefreshStyles();
    // A Show posted from another thread does nothing when a Hide or a mode switch came after it.
    void Show();
    // Saves the native position, bumps the visibility generation and hides the window; any thread.
    void Hide();
    void SetTransparentBackground(bool on);
    std::vector<std::string> Order() const;
    // Replaces the order as given (not reconciled), stores it and lays out.
    void SetOrder(const std::vector<std::string>& keys);
    std::string DisplayLabel(std::string_view key) const;

    // Text feeds; nothing for a key without a row.
    void UpdateSource(const std::string& committed, const std::string& live, pipeline::JoinSpacing liveJoin) override;
    void ClearSource();
    void UpdateLang(const std::string& language, const std::vector<std::string>& cues,
                    const std::string& live) override;
    void ClearLang(const std::string& language) override;

    // Runs after the operator ends a native move or resize: a new width is kept and stored.
    void handleManualResize();
    // Sets the native size of the last layout (the retried step of a show); any thread but the
    // toolkit's main thread. False while the native window cannot take it yet.
    bool applyNativeSize();
    // The drag layer's commit: the native position goes to "single_window_pos_x/_y".
    void saveDragPosition();
    // Only the operator's switch of always-on-top sends the window to the bottom (leave); a show
    // and a repair leave its stacking alone.
    void applyAlwaysOnTop(platform::LeaveTop leave = platform::LeaveTop::keepStacking);
    void applyTransparentBackground();

    // State for the console's diagnostics and tests.
    float width() const;
    double opacity() const;
    SingleWindowHandlePtr window() const;
    SourceStreamDisplayPtr rowDisplay(std::string_view key) const;
    std::optional<float> rowHeight(std::string_view key) const;
    std::optional<core::Rgba> rowBackground(std::string_view key) const;
    // The rows box's objects: row cells and dividers, top to bottom.
    kit::Objects rowsBoxObjects() const;
    // The height of the last layout (rows plus dividers).
    float layoutHeight() const;

private:
    struct Row {
        std::string key;
        SourceStreamDisplayPtr display;
        std::shared_ptr<kit::Rectangle> bg;
        kit::ContainerPtr cell;
        float height = 0;
        SourceStreamStyle style;  // the row style; the display shows it with the fit's lines
        SingleRowFit fit;
    };

    // Posts again() to the UI thread when called elsewhere; true when it did.
    bool movedToUI(std::function<void()> again);
    SourceStreamStyle rowStyle(const std::string& key) const;
    core::Rgba rowBackgroundLocked() const;
    Row buildRow(const std::string& key, core::Rgba background);
    static void rebuildCell(Row& row);
    // The row's display takes its style with the fit's lines and padding.
    static void applyFit(Row& row, const SingleRowFit& fit);
    // Moves a pending or current position of a shown window back inside the work area for the
    // size of the last layout.
    void keepInsideWorkArea(const std::optional<platform::x11::Rect>& area);
    // The work area of the monitor at lies on, else the environment's work area.
    std::optional<platform::x11::Rect> workAreaAt(const std::optional<platform::x11::Rect>& at) const;
    // Where the shown (or about to be placed) window stands, at its wanted size.
    std::optional<platform::x11::Rect> placedRect() const;
    kit::ObjectPtr dividerCell() const;
    // The rows box's content for the order; then the native size. UI thread, m_mu not held.
    bool layout();
    // The native size request of layout() or of a retried step. A layout's request that the
    // native window cannot take yet is not lost: a readiness retry takes it up (one at a time).
    // again: the size of the last layout asked for once more even though it was applied, as
    // something else has resized the window since; refused, it is retried as a layout's is.
    enum class SizeCaller { layout, retry, again };
    bool requestNativeSize(SizeCaller caller);
    void retrySizeWhenReady(const SingleWindowHandlePtr& handle);
    bool tryNativeSizeLocked(bool again);  // m_nativeSizeMu held
    void ensureWindow();
    void recolourRows();
    float resolveWidthLocked() const;
    void showNow(std::uint64_t generation);
    void nativeStepsAfterShow(const SingleWindowHandlePtr& handle);
    // The visibility watch of a show has ended: the last layout's size is asked for once more.
    void sizeAgainAfterWatch();
    SourceStreamDisplayPtr displayFor(const std::string& key) const;

    mutable std::mutex m_mu;
    kit::App* m_app;
    kit::WindowPtr m_parent;
    core::PreferenceStore* m_prefs;
    SingleWindowHandlePtr m_win;
    kit::ContainerPtr m_rowsBox;
    std::map<std::string, Row> m_rows;
    std::vector<std::string> m_order;
    bool m_enabled = false;
    float m_width = 640;
    bool m_widthStored = false;  // the operator gave the width ("single_window_width" is stored)
    bool m_grown = false;        // the last layout grew the window to its work area's width
    double m_opacity = 0.7;
    bool m_transparentBg = false;
    bool m_shown = false;
    bool m_firstShowDone = false;  // the first show has been placed
    int m_pendingPosX = 0, m_pendingPosY = 0;
    bool m_hasPendingPos = false;
    int m_lastAppliedWidth = 0, m_lastAppliedHeight = 0;
    bool m_hasAppliedSize = false;
    int m_reaskedHeight = -1;  // the applied height last asked for again after an outside change
    float m_layoutHeight = 0;
    float m_wantWidth = 0, m_wantHeight = 0;  // the size of the last layout
    // Held through a native size request, from reading the wanted size to noting it as applied:
    // the UI thread's layout and a show's retried step run it at once, and a stale request
    // issued after a newer one would leave the window at the old size.
    std::mutex m_nativeSizeMu;
    // A readiness retry of the native size runs (the id of the newest); under m_mu, changed
    // only while m_nativeSizeMu is held or when a retry ends.
    bool m_sizeRetrying = false;
    std::uint64_t m_sizeRetryId = 0;
    std::uint64_t m_showGeneration = 0;       // raised by every Hide and mode switch
    SingleWindowCallbacks m_cb;
    SingleWindowEnvironment m_env;
};

using SingleWindowManagerPtr = std::shared_ptr<SingleWindowManager>;

// Reads its own preferences; creates no window.
SingleWindowManagerPtr newSingleWindowManager(kit::App* app, kit::WindowPtr parent, core::PreferenceStore* prefs,
                                              SingleWindowCallbacks callbacks, SingleWindowEnvironment env = {});

}  // namespace orvanta::display
