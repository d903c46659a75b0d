#pragma once
// The audience's windows: the speaker window (source text as it is spoken), one language window
// per target language and the background-image window, all borderless, resizable and saving
// their geometry after a native move or resize and after a drag. Closing only hides them. Also
// the helpers the console calls to refresh, clear or re-title them, the composition of the
// background picture, and the pipeline's view of the language displays.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/prefs.hpp"
#include "core/tasks.hpp"
#include "display/background/background_picture_cache.hpp"
#include "display/windows/drag_layer.hpp"
#include "display/windows/first_placement.hpp"
#include "display/stream/source_stream_display.hpp"
#include "display/windows/visibility_repair.hpp"
#include "display/windows/window_geometry.hpp"
#include "display/windows/window_op_queue.hpp"
#include "display/windows/window_options.hpp"
#include "display/windows/window_registry.hpp"
#include "display/windows/window_roots.hpp"
#include "kit/canvas.hpp"
#include "kit/resource.hpp"
#include "display/background/background_image.hpp"
#include "kit/window.hpp"
#include "pipeline/pipeline_deps.hpp"

namespace orvanta::display {

class SubtitleStyles;

// The height a subtitle window needs for its line count at its text size (with its padding);
// never below the overlay's default. The first height of a window with none saved.
int heightForLines(const SourceStreamStyle& style);

// A subtitle stream widget as the text pipeline feeds it.
class StreamSurface final : public pipeline::SubtitleSurface {
public:
    explicit StreamSurface(SourceStreamDisplayPtr display) : m_display(std::move(display)) {}
    void SetStreaming(const std::string& committed, const std::string& live, pipeline::JoinSpacing liveJoin) override {
        m_display->SetStreaming(committed, live, liveJoin);
    }
    void SetStreamingLockedCues(const std::vector<std::string>& cues, const std::string& live) override {
        m_display->SetStreamingLockedCues(cues, live);
    }
    const SourceStreamDisplayPtr& display() const { return m_display; }

private:
    SourceStreamDisplayPtr m_display;
};

struct SubtitleWindowsServices {
    // newUndecoratedWindow of the application.
    std::function<kit::WindowPtr(std::string title)> newUndecoratedWindow;
    core::PreferenceStore* prefs = nullptr;
    core::Clock* clock = nullptr;  // the stream widgets' reveal; null: the system clock
    WindowGeometry* geometry = nullptr;
    WindowOpQueue* queue = nullptr;
    WindowVisibilityTracker* tracker = nullptr;
    WindowRegistry* registry = nullptr;
    SubtitleStyles* styles = nullptr;
    WindowOptions* options = nullptr;
    VisibilityRepair* repair = nullptr;  // the translation arrival show
    NativeOpsPtr native;                 // null: platformNativeOps()
    core::SafeGo safeGo;                 // null: core::safeGo
    SleepFn sleep;                       // null: the thread sleeps
    std::function<void(std::string source, std::function<void()> task)> postUI;  // null: in place

    std::function<std::string()> currentSourceLang;
    std::function<bool()> singleWindowMode;
    std::function<void()> singleWindowClearSource;
    std::function<void()> singleWindowHide;
    std::function<void(std::string_view language)> clearTranslationDisplay;
    std::function<void()> refreshSourceStreamDisplay;
    std::function<void()> refreshProjectionButton;
    std::function<void()> refreshBackgroundWindowButton;
    std::function<kit::WindowPtr()> mainWindow;
    // The languages whose windows the projection shows (targetsExceptSource of the speaker
    // language): the first placement keeps room for those not made yet.
    std::function<std::vector<std::string>()> targetLanguages;
    // The screen's work area, taken as one monitor; null: the monitors (platform::GetMonitors).
    std::function<core::Result<ScreenRect>()> workArea;
};

class SubtitleWindows final : public pipeline::TranslationWindows {
public:
    explicit SubtitleWindows(SubtitleWindowsServices services);

    // --- start-up routine ---
    // The speaker stream widget (reveal on) and its background; styles are applied afterwards.
    void createSpeakerParts();
    void buildSpeakerWindow();
    void buildBackgroundWindow();

    SourceStreamDisplayPtr speakerDisplay() const { return m_speakerDisplay; }
    BackgroundRectPtr speakerBackground() const { return m_speakerBackground; }
    kit::WindowPtr speakerWindow() const { return m_speakerWindow; }
    kit::WindowPtr backgroundWindow() const { return m_backgroundWindow; }
    pipeline::SubtitleSurface* speakerSurface() { return m_speakerSurface.get(); }

    // --- helpers of the console ---
    void setSpeakerWindowTitle();
    void refreshSpeakerWindowTitle() { setSpeakerWindowTitle(); }
    std::string speakerHoverText() const;
    void refreshSubtitleDisplays();
    void refreshAllWindowContents();
    void refreshBackgroundWindowContent();
    void rebuildBackgroundWindowContent();
    kit::ObjectPtr backgroundCanvasObject(std::string_view path);
    void setBackgroundPicture(std::string path);  // loads the picture of a new path
    void setBackgroundMode(std::string mode);
    std::string backgroundPath() const;
    std::string backgroundMode() const;
    // Whether the background-image window is shown: "ui.background_image_window_visible" at the
    // start, then whatever the toggle and the close intercept set (each stores it too).
    bool backgroundVisible() const { return m_bgVisible.load(); }
    void setBackgroundVisible(bool on);
    WindowBounds windowBoundsOf(const kit::WindowPtr& w) const;
    WindowBounds backgroundWindowBounds() const { return windowBoundsOf(m_backgroundWindow); }
    void reapplyBoundsAfterBorderless(WindowBounds bounds);
    void onSpeakerWindowClose();
    void onBackgroundWindowClose();
    // Right before a speaker or language window is shown: a window that was never on the screen
    // and has no saved position is placed inside the work area, at least
    // leastFirstShowWidth wide, clear of the other subtitle windows (those shown, saved, or kept
    // room for) and, while that leaves room, of the console. A language window saved exactly where
    // the speaker window stands (the key they share) counts as having no saved position. Callable
    // from any thread.
    void placeBeforeFirstShow(const kit::WindowPtr& w);
    // Where a window of that size goes on its first show with no other subtitle window up (the
    // single window): as placeBeforeFirstShow places one. None without a work area.
    std::optional<ScreenRect> placeAlone(WindowSize size) const;
    // Where the subtitle windows go: the work area of the monitor the console is not on (the
    // projector), or of the one monitor there is; none when it cannot be read.
    std::optional<ScreenRect> workArea() const;
    // The work area of the monitor a rectangle lies on most; none when it lies on none.
    std::optional<ScreenRect> workAreaOf(const ScreenRect& r) const;

    // --- pipeline::TranslationWindows ---
    pipeline::SubtitleSurface* languageDisplay(std::string_view language) override;
    std::vector<std::string> displayLanguages() override;
    void ensureTranslationWindow(std::string_view language) override;
    bool hasWindow(std::string_view language) override;
    bool markShownForArrival(std::string_view language) override;
    bool singleWindowMode() override;
    void enqueueArrivalShow(std::string_view language) override;
    void applyWindowOptionsLater(std::string_view language) override;
    void clearAllSubtitleDisplays() override;

private:
    GeometryWindowPtr geo(const kit::WindowPtr& w) const { return kitGeometryWindow(w); }
    std::string speakerKey() const;
    void hideForClose(const kit::WindowPtr& w, std::string_view key);
    void go(std::string name, std::function<void()> fn) const;
    void sleep(core::Duration d) const;
    void post(std::string source, std::function<void()> task) const;

    SubtitleWindowsServices m_services;
    NativeOpsPtr m_native;

    SourceStreamDisplayPtr m_speakerDisplay;
    BackgroundRectPtr m_speakerBackground;
    kit::WindowPtr m_speakerWindow;
    std::unique_ptr<StreamSurface> m_speakerSurface;

    kit::WindowPtr m_backgroundWindow;
    mutable std::mutex m_bgMu;  // picture, path, mode, raster (the raster's composer runs elsewhere)
    kit::ImagePtr m_picture;
    std::string m_bgPath;
    std::string m_bgMode{kBackgroundModeStretch};
    std::shared_ptr<CachedBackgroundRaster> m_raster;
    std::atomic<bool> m_bgVisible{false};

    // The first placement: the rectangle planned for each window (by its placement id, "speaker"
    // or the language window key), and the windows already given theirs.
    struct PlacementMember;
    std::vector<PlacementMember> placementMembers(const kit::WindowPtr& placing);
    // The window's outer rectangle while it is on the screen.
    std::optional<ScreenRect> onScreenRect(kit::NativeWindow* w) const;
    std::vector<ScreenRect> consoleRects() const;
    std::mutex m_placementMu;
    std::map<std::string, ScreenRect, std::less<>> m_planned;
    std::map<const kit::Window*, std::string> m_placed;
    // The speaker window's first height: room is kept at it for language windows not made yet.
    std::atomic<int> m_firstHeight{kOverlayDefaultHeight};

    std::mutex m_surfacesMu;
    std::map<std::string, std::unique_ptr<StreamSurface>, std::less<>> m_surfaces;
};

}  // namespace orvanta::display
