/*
 * Looks up the theme's colours, sizes and icons by name in tables built into the program. Colours
 * and sizes come from small constant arrays searched from the front, and a name that is not there
 * gets a fallback value instead of an error. Icons are kept as bare SVG shapes, which are wrapped
 * into a full document on first request and then served from a cache shared by the whole process.
 * Only the icon path has changing state, so it alone takes a lock.
 */
#include "kit/theme.hpp"

#include <unordered_map>

namespace orvanta::kit {
namespace {
// One colour in both variants; the four numbers are red, green, blue and alpha, so {0, 0, 0, 20}
// is a faint black veil.
struct NamedColor {
    const char* name;
    core::Rgba light, dark;
};

// The first entry must stay "foreground": Color() falls back to index 0 for names it does not
// find.
constexpr NamedColor kColors[] = {
    {"foreground", {33, 33, 33, 255}, {243, 243, 243, 255}},
    {"background", {245, 246, 248, 255}, {23, 23, 24, 255}},
    {"primary", {41, 111, 246, 255}, {41, 111, 246, 255}},
    {"inputBorder", {200, 202, 206, 255}, {57, 57, 58, 255}},
    {"inputBackground", {255, 255, 255, 255}, {32, 32, 35, 255}},
    {"button", {228, 230, 234, 255}, {40, 41, 46, 255}},
    {"disabledButton", {230, 230, 230, 255}, {38, 38, 38, 255}},
    {"disabled", {160, 160, 160, 255}, {96, 96, 96, 255}},
    {"hover", {0, 0, 0, 20}, {255, 255, 255, 15}},
    {"pressed", {0, 0, 0, 45}, {255, 255, 255, 40}},
    {"placeholder", {136, 136, 136, 255}, {178, 178, 178, 255}},
    {"separator", {220, 221, 224, 255}, {0, 0, 0, 255}},
    {"shadow", {0, 0, 0, 80}, {0, 0, 0, 102}},
    {"overlayBackground", {255, 255, 255, 255}, {24, 29, 37, 255}},
    {"menuBackground", {255, 255, 255, 255}, {40, 41, 46, 255}},
    {"headerBackground", {255, 255, 255, 255}, {27, 27, 27, 255}},
    {"error", {244, 67, 54, 255}, {244, 67, 54, 255}},
    {"success", {67, 160, 71, 255}, {67, 160, 71, 255}},
    {"warning", {255, 152, 0, 255}, {255, 152, 0, 255}},
    {"selection", {41, 111, 246, 64}, {41, 111, 246, 64}},
    {"focus", {41, 111, 246, 127}, {41, 111, 246, 127}},
    {"hyperlink", {41, 111, 246, 255}, {41, 111, 246, 255}},
};

struct NamedSize {
    const char* name;
    float value;
};

// Names are separate from those of the colours: "inputBorder" is a width of 1 here and a grey in
// kColors.
constexpr NamedSize kSizes[] = {
    {"text", 14},       {"subHeadingText", 18}, {"headingText", 24},       {"captionText", 11},
    {"padding", 4},     {"innerPadding", 8},    {"inputBorder", 1},        {"iconInline", 20},
    {"scrollBar", 12},  {"lineSpacing", 4},     {"separatorThickness", 1}, {"inputRadius", 5},
};

// Icons drawn for this toolkit: 24x24 view box, a single dark tone.
const std::unordered_map<std::string_view, const char*>& iconSvgs() {
    // The values are only the inside of an SVG; Icon() adds the enclosing element. The string_view
    // keys and the pointers refer to literals, so they stay valid for the life of the program.
    static const std::unordered_map<std::string_view, const char*> icons = {
        {"account", R"(<circle cx="12" cy="8" r="4"/><path d="M4 20c0-4 4-6 8-6s8 2 8 6z"/>)"},
        {"content-add", R"(<path d="M11 5h2v6h6v2h-6v6h-2v-6H5v-2h6z"/>)"},
        {"content-remove", R"(<path d="M5 11h14v2H5z"/>)"},
        {"view-refresh",
         R"(<path d="M12 5a7 7 0 1 0 6.7 9h-2.1A5 5 0 1 1 12 7c1.4 0 2.6.6 3.5 1.5L13 11h7V4l-2.3 2.3A7 7 0 0 0 12 5z"/>)"},
        {"visibility",
         R"(<path d="M12 6C7 6 3.7 9.1 2 12c1.7 2.9 5 6 10 6s8.3-3.1 10-6c-1.7-2.9-5-6-10-6zm0 10a4 4 0 1 1 0-8 4 4 0 0 1 0 8z"/><circle cx="12" cy="12" r="2"/>)"},
        {"visibility-off",
         R"(<path d="M12 6C7 6 3.7 9.1 2 12c1.7 2.9 5 6 10 6s8.3-3.1 10-6c-1.7-2.9-5-6-10-6zm0 10a4 4 0 1 1 0-8 4 4 0 0 1 0 8z"/><path d="M3.5 4.9l1.4-1.4 15.6 15.6-1.4 1.4z"/>)"},
        {"file-image", R"(<path d="M6 2h8l5 5v15H6zm7 1v5h5"/><path fill="#fff" d="M8 18l3-4 2 2.5 1.5-2 2.5 3.5z"/>)"},
        {"media-record", R"(<circle cx="12" cy="12" r="7"/>)"},
        {"colour-chromatic",
         R"(<path d="M12 3a9 9 0 0 0 0 18c1 0 1.5-.7 1.5-1.5 0-.9-.7-1.3-.7-2.1 0-.8.7-1.4 1.5-1.4H16a5 5 0 0 0 5-5c0-4.4-4-8-9-8z"/><circle fill="#fff" cx="7.5" cy="11.5" r="1.5"/><circle fill="#fff" cx="10.5" cy="7.5" r="1.5"/><circle fill="#fff" cx="15" cy="8" r="1.5"/>)"},
        {"mail-send", R"(<path d="M3 20l18-8L3 4v6l12 2-12 2z"/>)"},
        {"mail-compose", R"(<path d="M4 17.3V20h2.7L17 9.7 14.3 7zM19.7 7a1 1 0 0 0 0-1.4l-1.3-1.3a1 1 0 0 0-1.4 0l-1.3 1.3 2.7 2.7z"/>)"},
        {"delete", R"(<path d="M7 7h10l-1 13H8zm2-3h6l1 1h4v2H4V5h4z"/>)"},
        {"warning", R"(<path d="M12 2L1 21h22zm-1 7h2v6h-2zm0 8h2v2h-2z"/>)"},
        {"settings",
         R"(<path d="M19.4 13a7.5 7.5 0 0 0 0-2l2.1-1.6-2-3.5-2.5 1a7 7 0 0 0-1.7-1L15 3h-4l-.4 2.9a7 7 0 0 0-1.7 1l-2.5-1-2 3.5L6.6 11a7.5 7.5 0 0 0 0 2l-2.1 1.6 2 3.5 2.5-1c.5.4 1.1.8 1.7 1L11 21h4l.4-2.9c.6-.2 1.2-.6 1.7-1l2.5 1 2-3.5zM13 15.5a3.5 3.5 0 1 1 0-7 3.5 3.5 0 0 1 0 7z"/>)"},
        {"login", R"(<path d="M10 17l1.4-1.4L8.8 13H20v-2H8.8l2.6-2.6L10 7l-5 5z"/><path d="M13 3h6a2 2 0 0 1 2 2v4h-2V5h-6zm0 16h6v-4h2v4a2 2 0 0 1-2 2h-6z"/>)"},
        {"confirm", R"(<path d="M9 16.2L4.8 12l-1.4 1.4L9 19 21 7l-1.4-1.4z"/>)"},
        {"arrowDropDown", R"(<path d="M7 10l5 5 5-5z"/>)"},
        {"arrowDropUp", R"(<path d="M7 14l5-5 5 5z"/>)"},
    };
    return icons;
}
}  // namespace

core::Rgba Theme::Color(std::string_view name, ThemeVariant variant) const {
    for (const auto& c : kColors)
        if (name == c.name) return variant == ThemeVariant::Light ? c.light : c.dark;
    // An unknown name gives the foreground colour, {33, 33, 33, 255} in the light variant, so a
    // mistyped name still draws something visible.
    return variant == ThemeVariant::Light ? kColors[0].light : kColors[0].dark;
}

// The base theme has no font of its own, so callers must expect null unless a derived theme
// overrides this.
ResourcePtr Theme::Font(TextStyle) const { return nullptr; }

ResourcePtr Theme::Icon(std::string_view name) const {
    // Both statics are shared by all Theme objects that use this method, and the lock covers the
    // lookup and the insertion, so two threads cannot build the same icon twice.
    static std::mutex mu;
    static std::unordered_map<std::string, ResourcePtr> cache;
    std::lock_guard lock(mu);
    auto it = cache.find(std::string(name));
    if (it != cache.end()) return it->second;
    auto svg = iconSvgs().find(name);
    // Unknown names are not cached; each request for one searches both maps again.
    if (svg == iconSvgs().end()) return nullptr;
    // Shapes without a fill of their own inherit the grey set here, while those with fill="#fff"
    // stay white, as in "file-image".
    std::string content = std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24" fill="#5f6368">)") +
                          svg->second + "</svg>";
    // "login" becomes "theme-login.svg". Later calls return this same Resource, so pointer
    // comparison works for icons.
    auto res = std::make_shared<Resource>("theme-" + std::string(name) + ".svg", std::move(content));
    cache.emplace(std::string(name), res);
    return res;
}

float Theme::Size(std::string_view name) const {
    for (const auto& s : kSizes)
        if (name == s.name) return s.value;
    // An unknown size is 0, which makes a gap vanish and leaves text with no height.
    return 0;
}

}  // namespace orvanta::kit
