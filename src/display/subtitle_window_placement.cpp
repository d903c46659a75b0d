// Where the speaker window, the language windows and the single window go on their first show
// when nothing saved says where: inside the work area, wide enough to read, clear of each other and,
// while that leaves room, of the console.
#include <algorithm>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "display/subtitle_windows.hpp"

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
    auto area = m_services.workArea ? m_services.workArea() : platform::GetWorkArea();
    if (!area || area->width <= 0 || area->height <= 0) return std::nullopt;
    return *area;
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
    // A saved position wins; the window was put there when it was made.
    if (geometry.savedWindowPosition(self->geometryKey)) {
        m_placed[w.get()] = self->id;
        return;
    }
    auto area = workArea();
    if (!area) return;

    std::vector<ScreenRect> occupied;
    std::vector<const PlacementMember*> toPlace;
    for (const auto& m : members) {
        if (&m == &*self) {
            toPlace.push_back(&m);
        } else if (auto r = placeOf(m)) {
            occupied.push_back(*r);
        } else {
            toPlace.push_back(&m);
        }
    }
    const std::vector<ScreenRect> console = consoleRects();

    const WindowSize own = sizeOf(*self);
    ScreenRect placed{};
    bool keep = false;
    // Room kept at an earlier placement holds when the window, made since, still fits there.
    if (auto it = m_planned.find(self->id); it != m_planned.end()) {
        placed = {it->second.x, it->second.y, std::min(own.width, it->second.width), own.height};
        keep = placed == keptInside(placed, *area) &&
               std::none_of(occupied.begin(), occupied.end(), [&](const auto& o) { return overlapArea(placed, o) > 0; });
        if (keep) toPlace.erase(std::find(toPlace.begin(), toPlace.end(), &*self));
    }
    std::vector<WindowSize> sizes;
    for (const auto* m : toPlace) sizes.push_back(sizeOf(*m));
    std::vector<ScreenRect> avoid = occupied;
    if (keep) avoid.push_back(placed);
    const std::vector<ScreenRect> planned =
        placeWindowsApart(*area, avoid, console, sizes, leastFirstShowWidth(*area));
    for (std::size_t i = 0; i < planned.size() && i < toPlace.size(); ++i) {
        m_planned[toPlace[i]->id] = planned[i];
        if (toPlace[i] == &*self) placed = planned[i];
    }
    m_planned[self->id] = placed;
    m_placed[w.get()] = self->id;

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
