/*
 * Reads and writes colours as preference text. Blank and unparsable text both count as no colour,
 * so the legacy key or the caller's fallback takes over.
 */
#include "console/preference_keys.hpp"

#include <optional>

#include "core/strings.hpp"

namespace orvanta::console {
namespace {
std::optional<core::Rgba> readColor(const core::PreferenceStore& prefs, std::string_view key) {
    std::string text(core::trim(prefs.getString(key, "")));
    if (text.empty()) return std::nullopt;
    return core::parseHexColor(text);
}
}  // namespace

core::Rgba colorPrefRead(const core::PreferenceStore& prefs, std::string_view key, core::Rgba fallback) {
    return readColor(prefs, key).value_or(fallback);
}

core::Rgba colorPrefReadLegacy(core::PreferenceStore& prefs, std::string_view key, std::string_view legacyKey,
                               core::Rgba fallback) {
    if (auto c = readColor(prefs, key)) return *c;
    if (auto legacy = readColor(prefs, legacyKey)) {
        // Stores the colour in the standard text form under the new key, so the next read finds it
        // there and no longer depends on the legacy key.
        colorPrefWrite(prefs, key, *legacy);
        return *legacy;
    }
    return fallback;
}

void colorPrefWrite(core::PreferenceStore& prefs, std::string_view key, core::Rgba color) {
    prefs.setString(key, core::formatHexColor(color));
}

}  // namespace orvanta::console
