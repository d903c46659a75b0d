#pragma once
// The language window registry: per target language the subtitle stream widget, its background
// rectangle, its window (absent in single-window mode) and whether the program considers that
// window shown, plus the languages in creation order and the projection flag, all under one mutex
// that is never held across a show, a hide or a wait.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/color.hpp"
#include "display/stream/source_stream_display.hpp"
#include "kit/canvas.hpp"
#include "kit/window.hpp"

namespace orvanta::display {

// In transparent mode every subtitle background is painted in this colour, which the native
// colour key of the window makes see-through.
inline constexpr core::Rgba transparentColorKey{1, 2, 3, 255};

using BackgroundRectPtr = std::shared_ptr<kit::Rectangle>;

struct LanguageWindowEntry {
    std::string language;
    SourceStreamDisplayPtr display;
    BackgroundRectPtr background;
    kit::WindowPtr window;  // null in single-window mode
    bool shown = false;
};

class WindowRegistry {
public:
    // The registry's tables, reached only under its lock through locked().
    struct State {
        std::map<std::string, SourceStreamDisplayPtr, std::less<>> projTranslationDisplays;
        std::map<std::string, BackgroundRectPtr, std::less<>> projTranslationBackgrounds;
        std::map<std::string, kit::WindowPtr, std::less<>> projTranslationWindows;
        std::map<std::string, bool, std::less<>> projTranslationShown;
        std::vector<std::string> projTranslationLangs;
        bool projectionVisible = false;
    };

    // The key of a language: its text trimmed.
    static std::string languageKey(std::string_view language);

    // Records a language's widget and background once; false when the language is blank or
    // already registered (its entries are kept).
    bool addLanguage(std::string_view language, SourceStreamDisplayPtr display, BackgroundRectPtr background);
    // Records the language's window (created outside single-window mode); ignored for a
    // language without a widget and for a null window (entries are never removed).
    void setWindow(std::string_view language, kit::WindowPtr window);

    SourceStreamDisplayPtr display(std::string_view language) const;
    BackgroundRectPtr background(std::string_view language) const;
    kit::WindowPtr window(std::string_view language) const;
    bool shown(std::string_view language) const;
    void setShown(std::string_view language, bool shown);
    // Sets the flag and returns its value before.
    bool exchangeShown(std::string_view language, bool shown);

    // In order of first arrival.
    std::vector<std::string> languages() const;
    // A copy of every entry, in order of first arrival.
    std::vector<LanguageWindowEntry> entries() const;
    std::optional<LanguageWindowEntry> entry(std::string_view language) const;

    bool projectionVisible() const;
    void setProjectionVisible(bool visible);

    // Runs fn with the tables under the lock, for checks that must see several entries at once.
    // fn must not show, hide or wait.
    template <class F>
    decltype(auto) locked(F&& fn) {
        std::lock_guard lock(m_mu);
        return std::forward<F>(fn)(m_state);
    }

private:
    LanguageWindowEntry entryLocked(const std::string& key) const;

    mutable std::mutex m_mu;
    State m_state;
};

}  // namespace orvanta::display
