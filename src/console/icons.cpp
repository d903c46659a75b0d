/*
 * Finds icon files by climbing from each base folder and turns them into kit resources. The
 * loaders share one search order: a base and its parents are tried, nearest first, before the next
 * base, and the first hit ends the walk. A loader that finds nothing returns null, which the two
 * OrFallback functions replace with the theme's icon. Nothing is cached, so each call searches the
 * disk afresh.
 */
#include "console/icons.hpp"

#include <system_error>

#include "core/files.hpp"
#include "core/strings.hpp"
#include "kit/app.hpp"

namespace orvanta::console {

// Raw literals do not process escapes, so the glyph's bytes stand in an ordinary literal between
// them; the compiler joins the pieces into one string.
const char* const kNormalizedGearSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128" role="img" )"
    R"(aria-label="gear emoji button icon">)"
    R"(<text x="64" y="66" font-size="118" text-anchor="middle" dominant-baseline="middle" )"
    R"(font-family="Segoe UI Emoji, Apple Color Emoji, Noto Color Emoji, sans-serif">)"
    "\xE2\x9A\x99\xEF\xB8\x8F"
    R"(</text></svg>)";

std::vector<std::filesystem::path> iconSearchBases() {
    std::vector<std::filesystem::path> bases;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec && !cwd.empty()) bases.push_back(cwd);
    auto exe = kit::ExecutableFolder();
    if (!exe.empty()) bases.push_back(exe);
    return bases;
}

namespace {
// Calls visit for each candidate folder of the search, in order, until it returns true.
template <class F>
bool eachFolder(const std::vector<std::filesystem::path>& bases, F visit) {
    for (const auto& base : bases) {
        std::filesystem::path dir = base;
        // Level 0 is the base itself, so one base gives at most 9 folders. From /a/b the walk
        // visits /a/b, /a and /, then stops because the root is its own parent.
        for (int level = 0; level <= 8; level++) {
            if (visit(dir)) return true;
            if (!dir.has_parent_path() || dir.parent_path() == dir) break;
            dir = dir.parent_path();
        }
    }
    return false;
}

bool isFile(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec) && !std::filesystem::is_directory(p, ec);
}
}  // namespace

std::optional<std::filesystem::path> findAppIconAsset(const std::vector<std::filesystem::path>& bases,
                                                      const std::string& name, bool mustLoad) {
    std::optional<std::filesystem::path> found;
    eachFolder(bases, [&](const std::filesystem::path& dir) {
        auto candidate = dir / "assets" / "app_icon" / name;
        if (!isFile(candidate)) return false;
        // An unloadable file does not end the search: a good copy in a parent folder or under the
        // next base can still be found.
        if (mustLoad && !kit::LoadResourceFromPath(candidate)) return false;
        found = candidate;
        return true;
    });
    return found;
}

namespace {
kit::ResourcePtr loadAsset(const std::vector<std::filesystem::path>& bases, const std::string& name) {
    auto path = findAppIconAsset(bases, name, true);
    if (!path) return nullptr;
    auto res = kit::LoadResourceFromPath(*path);
    return res ? *res : nullptr;
}
}  // namespace

kit::ResourcePtr loadAppIconResource(const std::vector<std::filesystem::path>& bases) {
    kit::ResourcePtr out;
    // translation.ico before translation.png in each folder.
    eachFolder(bases, [&](const std::filesystem::path& dir) {
        for (const char* name : {"translation.ico", "translation.png"}) {
            auto candidate = dir / "assets" / "app_icon" / name;
            if (!isFile(candidate)) continue;
            // A broken .ico falls through to the .png of the same folder before the walk moves up.
            if (auto res = kit::LoadResourceFromPath(candidate)) {
                out = *res;
                return true;
            }
        }
        return false;
    });
    return out;
}

kit::ResourcePtr loadHotwordIconResource(const std::vector<std::filesystem::path>& bases) {
    return loadAsset(bases, "hotword_fire.svg");
}

// The search asks only that gear.svg exists, since its bytes are read here. If the nearest one is
// empty or unreadable the result is null, without a look in farther folders.
kit::ResourcePtr loadGearButtonIconResource(const std::vector<std::filesystem::path>& bases) {
    auto path = findAppIconAsset(bases, "gear.svg", false);
    if (!path) return nullptr;
    auto bytes = core::readFile(*path, core::kAssetReadLimit);
    if (!bytes || bytes->empty()) return nullptr;
    // Lower-casing a copy makes the match ignore case; the resource receives the bytes as they
    // were read.
    if (core::toLower(*bytes).find("<text") == std::string::npos)
        return std::make_shared<kit::Resource>("gear.svg", std::move(*bytes));
    return std::make_shared<kit::Resource>("gear-normalized.svg", kNormalizedGearSvg);
}

kit::ResourcePtr loadEmojiButtonIconResource(const std::vector<std::filesystem::path>& bases, const std::string& name) {
    std::string trimmed(core::trim(name));
    if (trimmed.empty()) return nullptr;
    return loadAsset(bases, trimmed);
}

kit::ResourcePtr iconOrFallback(const std::vector<std::filesystem::path>& bases, const std::string& name,
                                const kit::ResourcePtr& themeIcon) {
    if (auto res = loadEmojiButtonIconResource(bases, name)) return res;
    return themeIcon;
}

kit::ResourcePtr settingsIconOrFallback(const std::vector<std::filesystem::path>& bases, const kit::ResourcePtr& themeIcon) {
    if (auto res = loadGearButtonIconResource(bases)) return res;
    if (auto res = loadEmojiButtonIconResource(bases, "emoji_settings.svg")) return res;
    return themeIcon;
}

}  // namespace orvanta::console
