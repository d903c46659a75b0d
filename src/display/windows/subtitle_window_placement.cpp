// Where the speaker window, the language windows and the single window go on their first show
// when nothing saved says where: inside the work area, wide enough to read, clear of each other and,
// while that leaves room, of the console.
#include <algorithm>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "display/windows/subtitle_windows.hpp"

namespace orvanta::display {

namespace {

constexpr std::string_view kSpeakerPlacementId = "speaker";

int roundedLength(float v) { return static_cast<int>(roundWindowLength(v)); }

}  // namespace

struct SubtitleWindows::PlacementMember {
    std::string id;           // kSpeakerPlacementId or the language window's key
    std::string geometryKey;  // where its geometry is saved
    kit::WindowPtr window;    // null: not made yet
};

std::optional<ScreenRect> SubtitleWindows::workArea() const {
    std::optional<ScreenRect> area;
    if (m_services.workArea) {
        if (auto one = m_services.workArea()) area = *one;
    } else if (auto monitors = platform::GetMonitors()) {
        const auto console = consoleRects();
        area = projectionWorkArea(*monitors, console.empty() ? std::nullopt : std::optional(console.front()));
    }
    if (!area || area->width <= 0 || area->height <= 0) return std::nullopt;
    return *area;
}

std::optional<ScreenRect> SubtitleWindows::workAreaOf(const ScreenRect& r) const {
    if (m_services.workArea) {
        auto one = m_services.workArea();
        if (!one || overlapArea(r, *one) == 0) return std::nullopt;
        return *one;
    }
    auto monitors = platform::GetMonitors();
    if (!monitors) return std::nullopt;
    if (auto i = monitorOf(r, *monitors)) return (*monitors)[*i].workArea;
    return std::nullopt;
}

std::optional<ScreenRect> SubtitleWindows::onScreenRect(kit::NativeWindow* w) const {
    if (!w) return std::nullopt;
    auto seen = m_native->visibility(w);
    if (!seen || !seen->visible || seen->minimized || seen->width <= 0 || seen->height <= 0) return std::nullopt;
    return ScreenRect{seen->x, seen->y, seen->width, seen->height};
}

std::vector<ScreenRect> SubtitleWindows::consoleRects() const {
    auto main = m_services.mainWindow ? m_services.mainWindow() : nullptr;
    if (auto r = onScreenRect(main.get())) return {*r};
    return {};
}

// The speaker window, then the languages the projection shows (made or not) and any other language
// window on the screen.
std::vector<SubtitleWindows::PlacementMember> SubtitleWindows::placementMembers(const kit::WindowPtr& placing) {
    std::vector<PlacementMember> out;
    if (m_speakerWindow) {
        std::string key = speakerKey();
        if (m_services.geometry && !m_services.geometry->hasSavedWindowState(key)) key = std::string(kSpeakerFallbackKey);
        out.push_back({std::string(kSpeakerPlacementId), key, m_speakerWindow});
    }
    std::vector<std::string> languages;
    auto add = [&languages](std::string lang) {
        lang = WindowRegistry::languageKey(lang);
        if (!lang.empty() && std::find(languages.begin(), languages.end(), lang) == languages.end())
            languages.push_back(std::move(lang));
    };
    if (m_services.targetLanguages)
        for (auto& lang : m_services.targetLanguages()) add(std::move(lang));
    if (m_services.registry)
        for (auto& lang : m_services.registry->languages()) {
            auto w = m_services.registry->window(lang);
            if (w && (w == placing || onScreenRect(w.get()))) add(std::move(lang));
        }
    for (const auto& lang : languages) {
        const std::string key = std::string(kLanguageWindowKeyPrefix) + lang;
        out.push_back({key, key, m_services.registry ? m_services.registry->window(lang) : nullptr});
    }
    return out;
}

void SubtitleWindows::placeBeforeFirstShow(const kit::WindowPtr& w) {
    if (!w || w->nativeReady() || !m_services.geometry) return;
    auto members = placementMembers(w);
    auto self = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.window == w; });
    if (self == members.end()) return;
    WindowGeometry& geometry = *m_services.geometry;

    std::lock_guard lock(m_placementMu);
    if (m_placed.contains(w.get())) return;

    auto sizeOf = [this](const PlacementMember& m) {
        if (m.window) {
            const auto c = m.window->Canvas().Size();
            return WindowSize{roundedLength(c.width), roundedLength(c.height)};
        }
        WindowSize s{kOverlayDefaultWidth, m_firstHeight.load()};
        if (m_services.prefs) {
            s.width = static_cast<int>(std::clamp<long long>(
                m_services.prefs->getInt(windowStateKey(m.geometryKey, "width"), s.width), kOverlayMinWidth, kOverlayMaxWidth));
            s.height = static_cast<int>(std::clamp<long long>(
                m_services.prefs->getInt(windowStateKey(m.geometryKey, "height"), s.height), kOverlayMinHeight, kOverlayMaxHeight));
        }
        return s;
    };
    // Where another member stands or will stand: on the screen, at its saved place, or at the room
    // kept for it; none while it has yet to be placed.
    auto placeOf = [&](const PlacementMember& m) -> std::optional<ScreenRect> {
        if (auto r = onScreenRect(m.window.get())) return r;
        if (auto pos = geometry.savedWindowPosition(m.geometryKey)) {
            const auto s = sizeOf(m);
            return ScreenRect{pos->x, pos->y, s.width, s.height};
        }
        if (auto it = m_planned.find(m.id); it != m_planned.end()) return it->second;
        return std::nullopt;
    };

    // The speaker window saves under its language's key, which the language window of that
    // language shares: after a switch of the speaker language the old language's window would
    // open exactly where the speaker window stands. That place is the speaker window's, not one
    // the operator gave this window, and is set aside; the stored entries stay for the speaker
    // window.
    if (self->id != kSpeakerPlacementId && !members.empty() && members.front().id == kSpeakerPlacementId) {
        auto saved = geometry.savedWindowPosition(self->geometryKey);
        auto speaker = placeOf(members.front());
        if (saved && speaker && saved->x == speaker->x && saved->y == speaker->y) {
            geometry.setAsideSavedPosition(self->geometryKey);
            core::logf("subtitle_window_saved_place_set_aside window={} x={} y={} reason={}", core::quote(self->id),
                       saved->x, saved->y, core::quote("speaker_window_place"));
        }
    }
    // A saved position wins (the window was put there when it was made), where it lies on a
    // monitor that is there (the geometry's saved position counts only then).
    if (geometry.savedWindowPosition(self->geometryKey)) {
        m_placed[w.get()] = self->id;
        return;
    }
    auto area = workArea();
    if (!area) return;

    // The other members: fixed where they stand or were saved; ours to place again where only
    // this run placed them (on the screen at the place planned for them, nobody having moved or
    // saved them since, or room kept for a window not made yet); or still to place, with this one.
    struct Ours {
        const PlacementMember* member;
        ScreenRect rect;
        bool onScreen;
    };
    std::vector<ScreenRect> fixed;
    std::vector<Ours> ours;
    std::vector<const PlacementMember*> unplaced{&*self};
    for (const auto& m : members) {
        if (&m == &*self) continue;
        const auto onScreen = onScreenRect(m.window.get());
        const auto planned = m_planned.find(m.id);
        if (auto pos = geometry.savedWindowPosition(m.geometryKey)) {
            const auto s = sizeOf(m);
            fixed.push_back(onScreen ? *onScreen : ScreenRect{pos->x, pos->y, s.width, s.height});
        } else if (planned != m_planned.end() &&
                   (!onScreen || (onScreen->x == planned->second.x && onScreen->y == planned->second.y))) {
            ours.push_back({&m, onScreen ? *onScreen : planned->second, onScreen.has_value()});
        } else if (onScreen) {
            fixed.push_back(*onScreen);
        } else {
            unplaced.push_back(&m);
        }
    }
    const std::vector<ScreenRect> console = consoleRects();
    const int least = leastFirstShowWidth(*area);

    const WindowSize own = sizeOf(*self);
    std::vector<ScreenRect> avoid = fixed;
    for (const auto& o : ours) avoid.push_back(o.rect);
    // Room kept at an earlier placement holds when the window, made since, still fits there.
    std::optional<ScreenRect> kept;
    if (auto it = m_planned.find(self->id); it != m_planned.end()) {
        const ScreenRect r{it->second.x, it->second.y, std::min(own.width, it->second.width), own.height};
        if (r == keptInside(r, *area) &&
            std::none_of(avoid.begin(), avoid.end(), [&](const auto& o) { return overlapArea(r, o) > 0; })) {
            kept = r;
            unplaced.erase(unplaced.begin());
            avoid.push_back(r);
        }
    }
    auto sizesOf = [&](const std::vector<const PlacementMember*>& list) {
        std::vector<WindowSize> sizes;
        for (const auto* m : list) sizes.push_back(sizeOf(*m));
        return sizes;
    };
    std::vector<const PlacementMember*> toPlace = unplaced;
    std::vector<ScreenRect> planned = placeWindowsApart(*area, avoid, console, sizesOf(toPlace), least);
    // No room left between the windows placed before: where placing them again together with this
    // one puts every window apart, they are, those on the screen moved to their new places.
    std::vector<const Ours*> moved;
    if (!ours.empty() && overlapAmong(planned, avoid) > 0) {
        std::vector<const PlacementMember*> again;
        for (const auto& o : ours) again.push_back(o.member);
        again.push_back(&*self);
        for (std::size_t i = kept ? 0 : 1; i < unplaced.size(); ++i) again.push_back(unplaced[i]);
        auto replanned = placeWindowsApart(*area, fixed, console, sizesOf(again), least);
        if (overlapAmong(replanned, fixed) == 0) {
            toPlace = std::move(again);
            planned = std::move(replanned);
            kept.reset();
            for (std::size_t i = 0; i < ours.size(); ++i)
                if (ours[i].onScreen && !(planned[i] == ours[i].rect)) moved.push_back(&ours[i]);
        }
    }
    ScreenRect placed = kept.value_or(ScreenRect{});
    for (std::size_t i = 0; i < planned.size() && i < toPlace.size(); ++i) {
        m_planned[toPlace[i]->id] = planned[i];
        if (toPlace[i] == &*self) placed = planned[i];
    }
    m_planned[self->id] = placed;
    m_placed[w.get()] = self->id;

    for (const Ours* o : moved) {
        // A request of the window layer's own, so that the window manager's answer is not taken
        // for a move of the operator's (which would save the place and fix the window there).
        const ScreenRect& r = m_planned[o->member->id];
        (void)m_native->setOuterBounds(o->member->window.get(), r.x, r.y, r.width, r.height);
        core::logf("subtitle_window_placed_again window={} x={} y={} width={} height={}", core::quote(o->member->id),
                   r.x, r.y, r.width, r.height);
    }
    if (placed.width != own.width || placed.height != own.height)
        w->Resize({static_cast<float>(placed.width), static_cast<float>(placed.height)});
    (void)setWindowPositionSmooth(w.get(), placed.x, placed.y);
    core::logf("subtitle_window_first_placement window={} x={} y={} width={} height={}", core::quote(self->id),
               placed.x, placed.y, placed.width, placed.height);
}

std::optional<ScreenRect> SubtitleWindows::placeAlone(WindowSize size) const {
    auto area = workArea();
    if (!area || size.width <= 0 || size.height <= 0) return std::nullopt;
    auto placed = placeWindowsApart(*area, {}, consoleRects(), {size}, leastFirstShowWidth(*area));
    if (placed.empty()) return std::nullopt;
    return placed.front();
}

}  // namespace orvanta::display
