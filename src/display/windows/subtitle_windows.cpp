/*
 * Builds the native subtitle and background windows and keeps their content, geometry and
 * visibility flags in step with the preferences and the registry. Each build makes the widget and
 * its background first, wraps them with a drag layer in a window root, restores the saved geometry
 * and then installs the close and manual-change callbacks. Text reaches the language widgets
 * through the surfaces in m_surfaces, which exist even when a language has no window. The
 * background picture, path, mode and raster are shared under m_bgMu. Services left null are
 * skipped or replaced by a default.
 */
#include "display/windows/subtitle_windows.hpp"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "core/preference_keys.hpp"
#include "core/strings.hpp"
#include "core/log.hpp"
#include "display/styles/subtitle_styles.hpp"
#include "display/text/overlay_text.hpp"
#include "display/windows/window_diag_labels.hpp"
#include "kit/app.hpp"

namespace orvanta::display {

namespace {

using namespace std::chrono_literals;

}  // namespace

// A line count below 1 counts as one line and negative padding as none. With padding 10, 3 visible
// lines and a line height of 40.5, the need is 20 + 121.5 = 141.5, rounded up to 142 so that the
// last line is not cut; that is used if it exceeds kOverlayDefaultHeight.
int heightForLines(const SourceStreamStyle& style) {
    const float lines = static_cast<float>(std::max(style.visibleLines, 1));
    const float needed =
        2 * std::max(style.padding, 0.0f) + text::overlayTextLineHeight(overlayStyleForRun(style, false)) * lines;
    return std::max(kOverlayDefaultHeight, static_cast<int>(std::ceil(needed)));
}

namespace {
}  // namespace

// m_native is initialised from m_services, not from the moved-from parameter. This relies on
// m_services being declared before m_native in the class, so keep that order.
SubtitleWindows::SubtitleWindows(SubtitleWindowsServices services)
    : m_services(std::move(services)), m_native(m_services.native ? m_services.native : platformNativeOps()) {
    if (m_services.prefs) {
        m_bgPath = std::string(core::trim(m_services.prefs->getString(core::prefkeys::kBackgroundWindowPath)));
        auto mode = std::string(core::trim(m_services.prefs->getString(core::prefkeys::kBackgroundWindowMode)));
        // A missing or blank stored mode means stretch, the same rule setBackgroundMode applies,
        // so m_bgMode is never empty.
        m_bgMode = mode.empty() ? std::string(kBackgroundModeStretch) : mode;
        m_bgVisible = m_services.prefs->getBool(core::prefkeys::kBackgroundWindowVisible, false);
    }
}

// Records the state in memory and in the preferences but does not touch the window;
// onBackgroundWindowClose, for example, hides the window itself after calling this.
void SubtitleWindows::setBackgroundVisible(bool on) {
    m_bgVisible = on;
    if (m_services.prefs) m_services.prefs->setBool(core::prefkeys::kBackgroundWindowVisible, on);
}

void SubtitleWindows::go(std::string name, std::function<void()> fn) const {
    if (m_services.safeGo)
        m_services.safeGo(std::move(name), std::move(fn));
    else
        core::safeGo(std::move(name), std::move(fn));
}

void SubtitleWindows::sleep(core::Duration d) const {
    if (m_services.sleep)
        m_services.sleep(d);
    else
        std::this_thread::sleep_for(d);
}

// Without postUI the task runs at once on the calling thread, which for
// reapplyBoundsAfterBorderless can be the worker started by go.
void SubtitleWindows::post(std::string source, std::function<void()> task) const {
    if (m_services.postUI)
        m_services.postUI(std::move(source), std::move(task));
    else
        task();
}

// The source language is asked for on each call, so geometry saved after a language change goes
// under the new language's key.
std::string SubtitleWindows::speakerKey() const {
    return trimWindowKey(m_services.currentSourceLang ? m_services.currentSourceLang() : std::string());
}

void SubtitleWindows::createSpeakerParts() {
    // The widget doubles as the "already created" mark. Start-up may therefore call this before
    // buildSpeakerWindow, which calls it again, without losing the first widget or its surface.
    if (m_speakerDisplay) return;
    kit::ExpectUIThread("SubtitleWindows speaker widget");
    m_speakerDisplay = SourceStreamDisplay::New(m_services.clock ? *m_services.clock : core::systemClock());
    m_speakerDisplay->SetReveal(true);
    m_speakerSurface = std::make_unique<StreamSurface>(m_speakerDisplay);
    core::Rgba fill{12, 12, 12, 255};
    if (m_services.styles) fill = m_services.styles->settings().backgroundColor;
    m_speakerBackground = std::make_shared<kit::Rectangle>(fill);
}

void SubtitleWindows::buildSpeakerWindow() {
    // The parts must exist before the styles are applied, and both must come before heightForLines
    // reads the widget's style below. When no window can be made, the widget and its surface still
    // exist and can take text.
    createSpeakerParts();
    if (m_services.styles) m_services.styles->applySubtitleStyles();
    if (!m_services.newUndecoratedWindow) return;
    auto w = m_services.newUndecoratedWindow("原文窗口（流式）");
    if (!w) return;
    m_speakerWindow = w;
    setWindowDiagLabel(w.get(), "speaker");
    auto* geometry = m_services.geometry;
    // The key is worked out when the drag is saved, not when the window is built, so it follows
    // the current source language.
    auto layer = newWindowDragLayer(w.get(), [this, geometry](kit::NativeWindow*) {
        if (geometry) geometry->saveWindowState(geo(m_speakerWindow), speakerKey());
    });
    auto root = newOverlayWindowRoot(m_speakerBackground, m_speakerDisplay, layer);
    // The root is built from this layer, so a strong pointer to the root in the layer's own
    // callback could keep both alive in a cycle.
    std::weak_ptr<OverlayWindowRoot> weakRoot = root;
    layer->SetOnHover([weakRoot](bool over) {
        if (auto r = weakRoot.lock()) r->SetHoverVisible(over);
    });
    root->SetHoverTextProvider([this] { return speakerHoverText(); });
    w->SetContent(root);

    // Initial geometry, falling back to the "__speaker__" entries.
    std::string key = speakerKey();
    // The fallback key serves just this first restore; later saves use speakerKey(), so a language
    // gets its own entry once its window is moved or resized.
    if (geometry && !geometry->hasSavedWindowState(key)) key = std::string(kSpeakerFallbackKey);
    // With no height saved, as tall as its lines at its text size need.
    const int linesHeight = heightForLines(m_speakerDisplay->GetStyle());
    // Keeps the height derived from the style, not the saved one read below, as the room to
    // reserve for language windows not made yet.
    m_firstHeight = linesHeight;
    int width = kOverlayDefaultWidth, height = linesHeight;
    if (m_services.prefs) {
        width = static_cast<int>(m_services.prefs->getInt(windowStateKey(key, "width"), kOverlayDefaultWidth));
        height = static_cast<int>(m_services.prefs->getInt(windowStateKey(key, "height"), linesHeight));
    }
    // Stored sizes may lie outside the allowed range. A saved width below kOverlayMinWidth becomes
    // that minimum, and one above kOverlayMaxWidth that maximum.
    width = std::clamp(width, kOverlayMinWidth, kOverlayMaxWidth);
    height = std::clamp(height, kOverlayMinHeight, kOverlayMaxHeight);
    w->Resize({static_cast<float>(width), static_cast<float>(height)});
    // With no saved position the window is not moved here, which leaves its place to the
    // first-show placement.
    if (geometry) {
        if (auto pos = geometry->savedWindowPosition(key)) (void)setWindowPositionSmooth(w.get(), pos->x, pos->y);
    }

    w->SetCloseIntercept([this] { onSpeakerWindowClose(); });
    (void)ignoreWindowNotReady(m_native->setBorderless(w.get(), true));
    (void)ignoreWindowNotReady(m_native->setManualChangeCallback(w.get(), [this, geometry] {
        if (geometry) geometry->saveWindowState(geo(m_speakerWindow), speakerKey());
    }));
}

void SubtitleWindows::setSpeakerWindowTitle() {
    if (m_speakerWindow) m_speakerWindow->SetTitle("原文窗口");
}

std::string SubtitleWindows::speakerHoverText() const {
    auto lang = m_services.currentSourceLang ? std::string(core::trim(m_services.currentSourceLang())) : std::string();
    return lang.empty() ? std::string("原文") : lang;
}

// Works in two stages that can happen on different calls: first the widget, background and surface
// are registered, then the window is made around them. A call that finds its stage already done
// returns early, so repeated calls for one language are harmless. An empty language key is
// ignored.
void SubtitleWindows::ensureTranslationWindow(std::string_view language) {
    auto* reg = m_services.registry;
    if (!reg) return;
    const std::string lang = WindowRegistry::languageKey(language);
    if (lang.empty()) return;
    // A language first met in single-window mode has its widget but no window yet: it gets its
    // window here once the mode is off.
    if (reg->display(lang) && (reg->window(lang) || singleWindowMode())) return;
    kit::ExpectUIThread("SubtitleWindows::ensureTranslationWindow");

    auto display = reg->display(lang);
    auto background = reg->background(lang);
    // The two are registered as a pair, so if either is missing both are made anew.
    if (!display || !background) {
        display = SourceStreamDisplay::New(m_services.clock ? *m_services.clock : core::systemClock());
        display->SetReveal(true);
        if (m_services.styles) {
            // The language style is derived from the speaker widget's current style when there is
            // one, so a language added later starts from what the speaker shows now; otherwise the
            // base style is used.
            SourceStreamStyle base =
                m_speakerDisplay ? m_speakerDisplay->GetStyle() : m_services.styles->baseSubtitleStyle();
            display->SetStyle(m_services.styles->languageSubtitleStyle(lang, base));
        }
        core::Rgba fill = m_services.styles ? m_services.styles->backgroundFill() : core::Rgba{12, 12, 12, 255};
        background = std::make_shared<kit::Rectangle>(fill);
        // If the registry refuses the language, no surface is stored, so languageDisplay does not
        // hand out a widget the registry does not know.
        if (!reg->addLanguage(lang, display, background)) return;
        // languageDisplay searches this map under the same mutex. The lock ends with this block
        // and is not held while the window is built.
        std::lock_guard lock(m_surfacesMu);
        m_surfaces[lang] = std::make_unique<StreamSurface>(display);
    }
    // In single-window mode the work ends here with a registered widget that can already receive
    // text.
    if (singleWindowMode() || !m_services.newUndecoratedWindow) return;

    auto w = m_services.newUndecoratedWindow("投屏翻译 - " + lang);
    if (!w) return;
    setWindowDiagLabel(w.get(), std::string(kLanguageWindowKeyPrefix) + lang);
    const std::string key = std::string(kLanguageWindowKeyPrefix) + lang;
    auto* geometry = m_services.geometry;
    // The callbacks below are stored with the window, so holding it strongly in them would keep it
    // alive through its own handlers.
    std::weak_ptr<kit::Window> weakWin = w;
    auto layer = newWindowDragLayer(w.get(), [geometry, weakWin, key](kit::NativeWindow*) {
        if (auto win = weakWin.lock(); win && geometry) geometry->saveWindowState(kitGeometryWindow(win), key);
    });
    auto root = newOverlayWindowRoot(background, display, layer);
    std::weak_ptr<OverlayWindowRoot> weakRoot = root;
    layer->SetOnHover([weakRoot](bool over) {
        if (auto r = weakRoot.lock()) r->SetHoverVisible(over);
    });
    root->SetHoverTextProvider([lang] { return lang; });
    w->SetContent(root);
    if (geometry) {
        // The height computed from the style is passed along for a window that has no saved
        // height; the size is set before the position.
        geometry->restoreWindowSize(geo(w), key, heightForLines(display->GetStyle()));
        (void)geometry->applySavedWindowPosition(geo(w), key);
    }
    w->SetCloseIntercept([this, weakWin, lang, key] {
        auto win = weakWin.lock();
        if (!win) return;
        // The operation holds the window strongly, because it may go through the queue and the
        // window must last until it has run. Geometry is saved before the hide, while the window
        // still stands where the user left it.
        auto op = [this, win, lang, key] {
            if (m_services.geometry) m_services.geometry->saveWindowState(geo(win), key);
            if (m_services.registry) m_services.registry->setShown(lang, false);
            if (m_services.tracker) m_services.tracker->Bump(win.get());
            m_native->hide(win.get());
        };
        if (m_services.queue)
            m_services.queue->Do("proj_translation_close_intercept", op);
        else
            op();
    });
    (void)ignoreWindowNotReady(m_native->setBorderless(w.get(), true));
    (void)ignoreWindowNotReady(m_native->setManualChangeCallback(w.get(), [geometry, weakWin, key] {
        if (auto win = weakWin.lock(); win && geometry) geometry->saveWindowState(kitGeometryWindow(win), key);
    }));
    // Registered last, so code that finds the window through the registry gets one with its
    // content, geometry and callbacks in place.
    reg->setWindow(lang, w);
}

// Saves the geometry first, while the window is still up, then bumps the tracker and hides the
// window. Registry flags and preferences are left to the caller. A null window is ignored.
void SubtitleWindows::hideForClose(const kit::WindowPtr& w, std::string_view key) {
    if (!w) return;
    if (m_services.geometry) m_services.geometry->saveWindowState(geo(w), key);
    if (m_services.tracker) m_services.tracker->Bump(w.get());
    m_native->hide(w.get());
}

// Closing the speaker window ends the whole projection: the language windows and the single window
// are hidden too, the stored visibility is cleared and the console's button refreshed. The steps
// form one operation so that they go through the queue as a unit.
void SubtitleWindows::onSpeakerWindowClose() {
    auto op = [this] {
        hideForClose(m_speakerWindow, speakerKey());
        if (m_services.registry) {
            // Cleared before the language windows are hidden, so the projection no longer counts
            // as visible while the loop is still working through them.
            m_services.registry->setProjectionVisible(false);
            for (const auto& lang : m_services.registry->languages()) {
                auto w = m_services.registry->window(lang);
                // A language first met in single-window mode can have a widget without a window;
                // there is nothing to hide for it.
                if (!w) continue;
                hideForClose(w, std::string(kLanguageWindowKeyPrefix) + lang);
                m_services.registry->setShown(lang, false);
            }
        }
        if (singleWindowMode() && m_services.singleWindowHide) m_services.singleWindowHide();
        if (m_services.prefs) m_services.prefs->setBool(core::prefkeys::kProjectionWindowVisible, false);
        if (m_services.refreshProjectionButton) m_services.refreshProjectionButton();
    };
    if (m_services.queue)
        m_services.queue->Do("speaker_window_close_intercept", op);
    else
        op();
}

void SubtitleWindows::buildBackgroundWindow() {
    if (!m_services.newUndecoratedWindow) return;
    auto w = m_services.newUndecoratedWindow("背景图窗口");
    if (!w) return;
    m_backgroundWindow = w;
    setWindowDiagLabel(w.get(), "background_image");
    {
        auto picture = loadBackgroundImage(backgroundPath());
        // The picture is loaded before the lock is taken, so readers don't wait for the file. The
        // lock must be released before rebuildBackgroundWindowContent, which takes this
        // non-recursive mutex itself and would otherwise deadlock.
        std::lock_guard lock(m_bgMu);
        m_picture = std::move(picture);
    }
    rebuildBackgroundWindowContent();
    auto* prefs = m_services.prefs;
    int width = kOverlayDefaultWidth, height = kOverlayDefaultHeight;
    if (prefs) {
        width = static_cast<int>(prefs->getInt(backgroundWindowPrefKey("width"), kOverlayDefaultWidth));
        height = static_cast<int>(prefs->getInt(backgroundWindowPrefKey("height"), kOverlayDefaultHeight));
    }
    // Only the minimum is enforced here, unlike for the speaker window, so a large saved
    // background window keeps its size.
    width = std::max(width, kOverlayMinWidth);
    height = std::max(height, kOverlayMinHeight);
    w->Resize({static_cast<float>(width), static_cast<float>(height)});
    // A separate flag tells a saved position from none, since 0,0 can be a real position. The
    // coordinates are checked before they are narrowed to int.
    if (prefs && prefs->getBool(backgroundWindowPrefKey("pos_saved"))) {
        const auto x = prefs->getInt(backgroundWindowPrefKey("pos_x")), y = prefs->getInt(backgroundWindowPrefKey("pos_y"));
        if (isValidWindowPosition(x, y)) (void)setWindowPositionSmooth(w.get(), static_cast<int>(x), static_cast<int>(y));
    }
    w->SetCloseIntercept([this] { onBackgroundWindowClose(); });
    (void)ignoreWindowNotReady(m_native->setBorderless(w.get(), true));
    (void)ignoreWindowNotReady(m_native->setManualChangeCallback(w.get(), [this] {
        if (m_services.geometry) m_services.geometry->saveBackgroundWindowState(geo(m_backgroundWindow));
    }));
}

// Unlike the other close handlers this runs in place, not through the queue. The flag is cleared
// before the button is refreshed, so the button can read the new state.
void SubtitleWindows::onBackgroundWindowClose() {
    if (!m_backgroundWindow) return;
    if (m_services.geometry) m_services.geometry->saveBackgroundWindowState(geo(m_backgroundWindow));
    setBackgroundVisible(false);
    if (m_services.refreshBackgroundWindowButton) m_services.refreshBackgroundWindowButton();
    m_native->hide(m_backgroundWindow.get());
}

std::string SubtitleWindows::backgroundPath() const {
    std::lock_guard lock(m_bgMu);
    return m_bgPath;
}

std::string SubtitleWindows::backgroundMode() const {
    std::lock_guard lock(m_bgMu);
    return m_bgMode;
}

// Path and picture are replaced under one lock, so they change together. The cached raster is not
// invalidated here; rebuildBackgroundWindowContent does that and must follow for the new picture
// to replace the cached one.
void SubtitleWindows::setBackgroundPicture(std::string path) {
    path = std::string(core::trim(path));
    auto picture = loadBackgroundImage(path);
    std::lock_guard lock(m_bgMu);
    m_bgPath = std::move(path);
    m_picture = std::move(picture);
}

void SubtitleWindows::setBackgroundMode(std::string mode) {
    mode = std::string(core::trim(mode));
    std::lock_guard lock(m_bgMu);
    m_bgMode = mode.empty() ? std::string(kBackgroundModeStretch) : std::move(mode);
}

// The path only decides between a transparent rectangle and a raster; the pixels come from
// m_picture. setBackgroundPicture, or the load in buildBackgroundWindow, must therefore have run
// first.
kit::ObjectPtr SubtitleWindows::backgroundCanvasObject(std::string_view path) {
    if (core::trim(path).empty()) {
        std::lock_guard lock(m_bgMu);
        m_raster.reset();
        return std::make_shared<kit::Rectangle>(core::Rgba{0, 0, 0, 0});
    }
    auto raster = std::make_shared<CachedBackgroundRaster>([this](int w, int h) {
        kit::ImagePtr picture;
        std::string mode;
        {
            // Picture and mode are read at composition time, not when the object is made. They are
            // copied out under the lock so that the composing itself runs without it.
            std::lock_guard lock(m_bgMu);
            picture = m_picture;
            mode = m_bgMode;
        }
        return composeBackgroundImage(picture, mode, w, h);
    });
    {
        std::lock_guard lock(m_bgMu);
        // Kept so that a later rebuild can invalidate it. The canvas object below shares
        // ownership, so the old raster stays valid for as long as that object draws with it, even
        // after this pointer is replaced.
        m_raster = raster;
    }
    return std::make_shared<kit::Raster>([raster](int w, int h) { return raster->Render(w, h); });
}

void SubtitleWindows::rebuildBackgroundWindowContent() {
    auto w = m_backgroundWindow;
    if (!w) return;
    kit::ExpectUIThread("SubtitleWindows::rebuildBackgroundWindowContent");
    {
        std::lock_guard lock(m_bgMu);
        if (m_raster) m_raster->Invalidate();
    }
    // Taken before the content is replaced and put back afterwards, so that new content does not
    // change the window's size. A size of zero, as before a first layout, is not reapplied.
    const auto size = w->Canvas().Size();
    auto content = backgroundCanvasObject(backgroundPath());
    auto* geometry = m_services.geometry;
    std::weak_ptr<kit::Window> weakWin = w;
    auto layer = newWindowDragLayer(w.get(), [geometry, weakWin](kit::NativeWindow*) {
        if (auto win = weakWin.lock(); win && geometry) geometry->saveBackgroundWindowState(kitGeometryWindow(win));
    });
    w->SetContent(newImageWindowRoot(content, layer));
    if (size.width > 0 && size.height > 0) w->Resize(size);
}

void SubtitleWindows::refreshBackgroundWindowContent() {
    if (!m_backgroundWindow) return;
    if (auto c = m_backgroundWindow->Content()) c->Refresh();
}

void SubtitleWindows::refreshSubtitleDisplays() {
    if (m_services.refreshSourceStreamDisplay) m_services.refreshSourceStreamDisplay();
    if (!m_services.registry) return;
    for (const auto& e : m_services.registry->entries())
        if (e.display) e.display->Refresh();
}

void SubtitleWindows::refreshAllWindowContents() {
    // Styles are applied first so that the refreshes below draw with them.
    if (m_services.styles) m_services.styles->applySubtitleStyles();
    auto refreshContent = [](const kit::WindowPtr& w) {
        if (!w) return;
        if (auto c = w->Content()) c->Refresh();
        w->Refresh();
    };
    if (m_services.registry)
        for (const auto& e : m_services.registry->entries()) refreshContent(e.window);
    if (m_services.mainWindow) refreshContent(m_services.mainWindow());
    refreshContent(m_backgroundWindow);
}

// Native bounds are preferred. If the position or a positive outer size is unavailable, the size
// comes from the canvas instead: with no native size and a canvas of 640 by 200, the result is 640
// by 200. The ok flag speaks for the size alone, and a null window gives the default bounds.
WindowBounds SubtitleWindows::windowBoundsOf(const kit::WindowPtr& w) const {
    WindowBounds b;
    if (!w) return b;
    auto pos = m_native->position(w.get());
    auto size = m_native->outerSize(w.get());
    if (pos) {
        b.x = pos->x;
        b.y = pos->y;
    }
    if (pos && size && size->width > 0 && size->height > 0) {
        b.width = size->width;
        b.height = size->height;
    } else {
        auto c = w->Canvas().Size();
        b.width = static_cast<int>(roundWindowLength(c.width));
        b.height = static_cast<int>(roundWindowLength(c.height));
    }
    b.ok = b.width > 0 && b.height > 0;
    return b;
}

// Sets the bounds at once and then again from a worker, so that a late native change after the
// border switch is overwritten. The bounds are copied, so each pass uses the same rectangle.
void SubtitleWindows::reapplyBoundsAfterBorderless(WindowBounds bounds) {
    auto apply = [this, bounds] {
        if (m_backgroundWindow && bounds.ok)
            (void)m_native->setOuterBounds(m_backgroundWindow.get(), bounds.x, bounds.y, bounds.width, bounds.height);
    };
    apply();
    go("apply_borderless_later", [this, apply] {
        // The waits add up: the passes come about 40, 160, 400 and 820 ms after the worker starts.
        // The worker just sleeps; the window call goes through post.
        for (auto wait : {40ms, 120ms, 240ms, 420ms}) {
            sleep(wait);
            post("window_restore", apply);
        }
    });
}

// The returned pointer is borrowed from m_surfaces. Adding other languages does not move it,
// because the map holds each surface through its own heap allocation. An unknown language gives
// null.
pipeline::SubtitleSurface* SubtitleWindows::languageDisplay(std::string_view language) {
    std::lock_guard lock(m_surfacesMu);
    auto it = m_surfaces.find(WindowRegistry::languageKey(language));
    return it == m_surfaces.end() ? nullptr : it->second.get();
}

std::vector<std::string> SubtitleWindows::displayLanguages() {
    return m_services.registry ? m_services.registry->languages() : std::vector<std::string>{};
}

bool SubtitleWindows::hasWindow(std::string_view language) {
    return m_services.registry && m_services.registry->window(language) != nullptr;
}

bool SubtitleWindows::singleWindowMode() { return m_services.singleWindowMode && m_services.singleWindowMode(); }

// Tests and sets the shown mark in one step under the registry's lock, so of several simultaneous
// arrivals for a language one gets true and goes on to show the window. In single-window mode, or
// while the projection is hidden, it returns false and marks nothing.
bool SubtitleWindows::markShownForArrival(std::string_view language) {
    if (!m_services.registry || singleWindowMode()) return false;
    const std::string lang = WindowRegistry::languageKey(language);
    return m_services.registry->locked([&](WindowRegistry::State& s) {
        if (!s.projectionVisible) return false;
        auto it = s.projTranslationShown.find(lang);
        if (it != s.projTranslationShown.end() && it->second) return false;
        s.projTranslationShown[lang] = true;
        return true;
    });
}

// The key is copied into the operation because the caller's string_view may be gone by the time
// the queue runs it.
void SubtitleWindows::enqueueArrivalShow(std::string_view language) {
    const std::string lang = WindowRegistry::languageKey(language);
    auto op = [this, lang] {
        if (m_services.repair) m_services.repair->showArrivedLanguageWindow(lang);
    };
    if (m_services.queue)
        m_services.queue->Enqueue("translation_arrival_show:" + lang, op);
    else
        op();
}

void SubtitleWindows::applyWindowOptionsLater(std::string_view language) {
    if (!m_services.options || !m_services.registry) return;
    if (auto w = m_services.registry->window(language)) m_services.options->applyWindowOptionsLater(w);
}

// The speaker widget and the single window's source text are cleared first, since they don't
// depend on the registry. Translations are cleared through the callback for each registered
// language, including those without a window.
void SubtitleWindows::clearAllSubtitleDisplays() {
    if (m_speakerDisplay) m_speakerDisplay->SetStreaming("", "");
    if (m_services.singleWindowClearSource) m_services.singleWindowClearSource();
    if (!m_services.clearTranslationDisplay || !m_services.registry) return;
    for (const auto& lang : m_services.registry->languages()) m_services.clearTranslationDisplay(lang);
}

}  // namespace orvanta::display
