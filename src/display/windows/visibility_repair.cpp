/*
 * Shows and hides the projection windows and checks in the background that a shown window really
 * came up. A show runs the native show, sets the flags that the wanted tests read, starts a watch
 * and then applies the set-up; the watch repeats that set-up after each repair. Hiding bumps the
 * window's generation in the tracker, which ends a watch still running for it. In single window
 * mode the separate windows count as unwanted, and the hooks of the combined window are used
 * instead.
 */
#include "display/windows/visibility_repair.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "display/windows/window_registry.hpp"

namespace orvanta::display {

bool windowLooksBroken(const platform::VisibilitySnapshot& s) {
    // A minimised window sits at -32000.
    const bool onScreen = s.x > -32000 && s.x < 32000 && s.y > -32000 && s.y < 32000;
    // One sign is enough: an 800 by 90 window at x = -1920, on a monitor to the left, passes,
    // while the same window at x = -32000 fails the strict comparison and counts as broken.
    return s.width <= 0 || s.height <= 0 || !s.visible || s.minimized || !onScreen;
}

// m_native is chosen from the member m_services, not from the parameter, which has been moved from
// by then; this relies on m_services being declared first.
VisibilityRepair::VisibilityRepair(VisibilityRepairServices services)
    : m_services(std::move(services)), m_native(m_services.native ? m_services.native : platformNativeOps()) {}

VisibilityRepair::~VisibilityRepair() {
    // The flag is set before the wait so that watches leave at their next stillWanted test. Their
    // tasks hold a bare this, which is why the destructor waits for them, for up to 15 seconds.
    m_stopping = true;
    (void)m_watches.waitIdle(std::chrono::seconds(15));
}

void VisibilityRepair::sleep(core::Duration d) const {
    if (m_services.sleep)
        m_services.sleep(d);
    else
        std::this_thread::sleep_for(d);
}

GeometryWindowPtr VisibilityRepair::geometryOf(kit::NativeWindow* w) const {
    if (m_services.geometryOf) return m_services.geometryOf(w);
    return kitGeometryOf(w);
}

bool VisibilityRepair::singleMode() const { return m_services.singleWindow.enabled && m_services.singleWindow.enabled(); }

std::string VisibilityRepair::speakerLanguage() const {
    return m_services.currentSourceLang ? m_services.currentSourceLang() : std::string();
}

std::vector<std::string> VisibilityRepair::targets() const {
    // Without the hook there are no targets, and syncLanguageWindows then hides the window of
    // every language in the registry.
    if (!m_services.targetsExceptSource) return {};
    return m_services.targetsExceptSource(speakerLanguage());
}

// Wanted means that the projection is visible and the language's own shown flag is set, so that
// flag must be set before a watch starts with this test.
bool VisibilityRepair::languageWanted(std::string_view language) const {
    if (!m_services.registry || singleMode()) return false;
    return m_services.registry->projectionVisible() && m_services.registry->shown(language);
}

bool VisibilityRepair::speakerWanted() const {
    if (!m_services.registry || singleMode()) return false;
    return m_services.registry->projectionVisible();
}

// Looks at the window every 400 ms and repairs it by a hide, a 120 ms pause and a show. With three
// repairs there are up to four looks, the last one about 4 * 400 + 3 * 120 = 1960 ms after the
// readiness wait. It blocks its caller all that time, hence the background task in watch.
void VisibilityRepair::healWindowVisibility(const kit::WindowPtr& w, std::string_view reason,
                                            std::function<bool()> wanted, std::function<void()> repaired) {
    if (!w || !m_services.tracker) return;
    const WindowKey key = w.get();
    // Read before the readiness wait, so a hide that bumps the generation during that wait also
    // ends this watch.
    const auto generation = m_services.tracker->Current(key);
    if (m_services.geometry) {
        // The empty apply makes this a plain wait for the native window; the looks below follow
        // whatever its result is.
        if (auto gw = geometryOf(w.get())) m_services.geometry->applyWhenWindowReady(gw, {}, kReadyTimeout);
    }
    auto stillWanted = [&] {
        return !m_stopping.load() && !m_services.tracker->Changed(key, generation) && (!wanted || wanted());
    };
    int repairs = 0;
    for (;;) {
        if (!stillWanted()) return;
        sleep(kCheckInterval);
        // Asked again after each pause, because the window may have been hidden on purpose in the
        // meantime and must not be shown again.
        if (!stillWanted()) return;
        auto snapshot = m_native->visibility(w.get());
        if (!snapshot) return;
        if (!windowLooksBroken(*snapshot)) {
            nudgeWindowRepaint(w.get(), reason);
            return;
        }
        // Tested after the look, so the third repair still gets its own check and, when it worked,
        // its repaint nudge.
        if (repairs == kMaxRepairs) return;
        if (!stillWanted()) return;
        m_native->hide(w.get());
        sleep(kHiddenPause);
        if (!stillWanted()) return;  // the window stays hidden
        m_native->show(w.get());
        if (repaired) repaired();
        ++repairs;
    }
}

void VisibilityRepair::watch(const kit::WindowPtr& w, std::string_view reason, std::function<bool()> wanted,
                             std::function<void()> repaired) {
    if (!w) return;
    // The token is taken here and not inside the task, so waitIdle also counts a watch that has
    // not started running. The shared pointer lets copies of the task hold the same token.
    auto token = std::make_shared<core::TaskGroup::Token>(m_watches.enter());
    // The reason is copied into a string, since the caller's view may be gone when the task runs.
    auto body = [this, token, w, reason = std::string(reason), wanted = std::move(wanted),
                 repaired = std::move(repaired)] { healWindowVisibility(w, reason, wanted, repaired); };
    if (m_services.safeGo)
        m_services.safeGo("heal_window_visibility", std::move(body));
    else
        core::safeGo("heal_window_visibility", std::move(body));
}

void VisibilityRepair::nudgeWindowRepaint(kit::NativeWindow* w, std::string_view) {
    // Held across the pause as well: a placement made between the two resizes would be undone by
    // the second.
    std::lock_guard hold(m_boundsMu);
    auto pos = m_native->position(w);
    auto size = m_native->outerSize(w);
    if (!pos || !size || size->width <= 0 || size->height <= 0) return;
    // One extra pixel of height forces a real size change: 600 by 90 becomes 600 by 91 and goes
    // back after 30 ms. When the first change is refused there is nothing to put back.
    if (!m_native->setOuterBounds(w, pos->x, pos->y, size->width, size->height + 1)) return;
    sleep(kNudgeHold);
    (void)m_native->setOuterBounds(w, pos->x, pos->y, size->width, size->height);
}

void VisibilityRepair::showLanguageWindow(const kit::WindowPtr& w, const std::string& language,
                                          std::string_view reason) {
    if (!w) return;
    const std::string key = std::string(kLanguageWindowKeyPrefix) + language;
    if (m_services.beforeShow) {
        std::lock_guard hold(m_boundsMu);
        m_services.beforeShow(w);
    }
    m_native->show(w.get());
    // Set before the watch starts, because languageWanted reads this flag and the watch would
    // otherwise stop at its first test.
    if (m_services.registry) m_services.registry->setShown(language, true);
    // Captures by value, because the watch may run it again on its own task after this method has
    // returned.
    auto setUp = [this, w, key] {
        if (m_services.geometry) {
            if (auto gw = geometryOf(w.get())) m_services.geometry->restoreWindowBoundsLater(gw, key);
        }
        if (!m_services.options) return;
        m_services.options->applyBorderlessLater(w);
        m_services.options->applyWindowOptionsLater(w);
        auto* geometry = m_services.geometry;
        auto gw = geometryOf(w.get());
        if (geometry && gw) {
            m_services.options->applyManualChangeCallbackLater(w, [geometry, gw, key] { geometry->saveWindowState(gw, key); });
        }
        m_services.options->pulseWindowToFrontLater(w);
    };
    // The set-up runs now and again after every repair (a re-map loses some of it).
    watch(w, reason, [this, language] { return languageWanted(language); }, setUp);
    setUp();
}

void VisibilityRepair::showArrivedLanguageWindow(const std::string& language) {
    // The shown flag is part of this test, so an arriving translation does not bring back a
    // language window that was hidden.
    if (!m_services.registry || !languageWanted(language)) return;
    auto w = m_services.registry->window(language);
    if (!w) return;
    showLanguageWindow(w, language, "translation_arrival");
}

void VisibilityRepair::hideSpeakerAndLanguageWindows(bool withLogs) {
    // The order matters: bounds are saved while the window still stands in its place, and the
    // generation is bumped before the hide so that a running watch does not take the hidden window
    // for a broken one.
    auto hideSaved = [this](const kit::WindowPtr& w, const std::string& key) {
        if (m_services.geometry) {
            if (auto gw = geometryOf(w.get())) m_services.geometry->saveWindowState(gw, key);
        }
        if (m_services.tracker) m_services.tracker->Bump(w.get());
        m_native->hide(w.get());
    };
    if (auto speaker = m_services.speakerWindow ? m_services.speakerWindow() : nullptr)
        hideSaved(speaker, std::string(core::trim(speakerLanguage())));
    if (!m_services.registry) return;
    for (const auto& lang : m_services.registry->languages()) {
        auto w = m_services.registry->window(lang);
        if (!w) continue;
        if (withLogs) core::logf("[投屏窗口] 隐藏翻译窗口: lang= {}", lang);
        hideSaved(w, std::string(kLanguageWindowKeyPrefix) + lang);
        m_services.registry->setShown(lang, false);
    }
}

void VisibilityRepair::showProjectionWindows(std::string_view reason) {
    auto setProjection = [this] {
        if (m_services.registry) m_services.registry->setProjectionVisible(true);
        if (m_services.persistProjectionVisible) m_services.persistProjectionVisible(true);
    };
    // The combined window is rebuilt with the current targets before it is shown, and none of the
    // separate windows is touched.
    if (singleMode()) {
        if (m_services.singleWindow.rebuild) m_services.singleWindow.rebuild(targets());
        if (m_services.singleWindow.show) m_services.singleWindow.show();
        setProjection();
        return;
    }
    auto speaker = m_services.speakerWindow ? m_services.speakerWindow() : nullptr;
    // Without a speaker window nothing is shown and the projection flag stays as it was.
    if (!speaker) return;

    if (m_services.beforeShow) {
        std::lock_guard hold(m_boundsMu);
        m_services.beforeShow(speaker);
    }
    m_native->show(speaker.get());
    // Comes before the watch starts, since speakerWanted reads the projection flag.
    setProjection();
    auto setUp = [this, speaker] {
        auto gw = geometryOf(speaker.get());
        auto* geometry = m_services.geometry;
        if (geometry && gw) geometry->restoreWindowForKey(gw, speakerLanguage(), true);
        if (!m_services.options) return;
        m_services.options->applyBorderlessLater(speaker);
        (void)m_services.options->applyWindowOptions(speaker.get());
        m_services.options->applyWindowOptionsLater(speaker);
        if (geometry && gw) {
            // The callback asks for the language when the window is moved, not when it was shown,
            // so the bounds go under the language spoken at that moment.
            auto lang = m_services.currentSourceLang;
            m_services.options->applyManualChangeCallbackLater(speaker, [geometry, gw, lang] {
                geometry->saveWindowState(gw, trimWindowKey(lang ? lang() : std::string()));
            });
        }
        m_services.options->pulseWindowToFrontLater(speaker);
    };
    watch(speaker, reason, [this] { return speakerWanted(); }, setUp);
    setUp();

    for (const auto& lang : targets()) {
        if (m_services.ensureTranslationWindow) m_services.ensureTranslationWindow(lang);
        if (!m_services.registry) continue;
        auto w = m_services.registry->window(lang);
        // A language already shown is skipped, which also covers a window that
        // ensureTranslationWindow has shown itself.
        if (!w || m_services.registry->shown(lang)) continue;
        showLanguageWindow(w, lang, reason);
    }
    if (m_services.refreshSourceStreamDisplay) m_services.refreshSourceStreamDisplay();
}

// Works in two passes: windows of languages that are no longer targets are saved and hidden first,
// then missing target windows are shown if the projection is visible. The last two hooks run even
// without a registry.
void VisibilityRepair::syncLanguageWindows() {
    const auto wantedTargets = targets();
    auto isTarget = [&](const std::string& lang) {
        return std::find(wantedTargets.begin(), wantedTargets.end(), lang) != wantedTargets.end();
    };
    if (m_services.registry) {
        for (const auto& lang : m_services.registry->languages()) {
            if (isTarget(lang)) continue;
            if (auto w = m_services.registry->window(lang)) {
                if (m_services.geometry) {
                    if (auto gw = geometryOf(w.get()))
                        m_services.geometry->saveWindowState(gw, std::string(kLanguageWindowKeyPrefix) + lang);
                }
                if (m_services.tracker) m_services.tracker->Bump(w.get());
                m_native->hide(w.get());
                m_services.registry->setShown(lang, false);
            }
            // Cleared even when the language has no window, so no old text remains for it.
            if (m_services.clearTranslationDisplay) m_services.clearTranslationDisplay(lang);
        }
        if (m_services.registry->projectionVisible() && !singleMode()) {
            for (const auto& lang : wantedTargets) {
                if (m_services.ensureTranslationWindow) m_services.ensureTranslationWindow(lang);
                auto w = m_services.registry->window(lang);
                if (!w || m_services.registry->shown(lang)) continue;
                showLanguageWindow(w, lang, "sync_language_windows");
            }
        }
    }
    if (m_services.clearLastRequestSignature) m_services.clearLastRequestSignature();
    if (m_services.singleWindow.rebuild) m_services.singleWindow.rebuild(wantedTargets);
}

}  // namespace orvanta::display
