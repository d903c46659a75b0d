#pragma once
// The application icon and the button pictures: files of "assets/app_icon" found from the working
// folder or the executable's folder (up to 8 parent folders each), else the theme's icon.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/resource.hpp"
#include "kit/theme.hpp"

namespace orvanta::console {

// Where the loaders look: the base folders in order (working folder, executable folder).
std::vector<std::filesystem::path> iconSearchBases();

// The first "<folder>/assets/app_icon/<name>" from a base folder or one of its 8 parents that exists,
// is not a folder and, when mustLoad, loads as a kit resource.
std::optional<std::filesystem::path> findAppIconAsset(const std::vector<std::filesystem::path>& bases,
                                                      const std::string& name, bool mustLoad);

kit::ResourcePtr loadAppIconResource(const std::vector<std::filesystem::path>& bases);
kit::ResourcePtr loadHotwordIconResource(const std::vector<std::filesystem::path>& bases);
kit::ResourcePtr loadGearButtonIconResource(const std::vector<std::filesystem::path>& bases);
kit::ResourcePtr loadEmojiButtonIconResource(const std::vector<std::filesystem::path>& bases, const std::string& name);
kit::ResourcePtr iconOrFallback(const std::vector<std::filesystem::path>& bases, const std::string& name,
                                const kit::ResourcePtr& themeIcon);
kit::ResourcePtr settingsIconOrFallback(const std::vector<std::filesystem::path>& bases, const kit::ResourcePtr& themeIcon);

// The built-in image that replaces a gear.svg drawing with a text element.
extern const char* const kNormalizedGearSvg;

}  // namespace orvanta::console
