#pragma once
// Colour preferences in their text form ("#RRGGBB" or "#RRGGBBAA"); the keys are core/preference_keys.hpp's.
#include <string>
#include <string_view>

#include "core/color.hpp"
#include "core/prefs.hpp"

namespace orvanta::console {

// The stored colour when it parses, else the default (alpha included).
core::Rgba colorPrefRead(const core::PreferenceStore& prefs, std::string_view key, core::Rgba fallback);
// Like colorPrefRead, but a missing or unparsable key takes the legacy key's value once and stores
// it under the key; the legacy key keeps its value.
core::Rgba colorPrefReadLegacy(core::PreferenceStore& prefs, std::string_view key, std::string_view legacyKey,
                               core::Rgba fallback);
// Stores "#RRGGBB", or "#RRGGBBAA" when the colour is not opaque.
void colorPrefWrite(core::PreferenceStore& prefs, std::string_view key, core::Rgba color);

}  // namespace orvanta::console
