#pragma once
// Font files: font resources, the font folders (the application's own folders, then the system
// font folders that fontconfig knows), the per-script file lists and the selectable display fonts.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::display::text {

// A font file the engine can open. faceIndex -1 lets the engine choose the face of a collection
// from the text it draws (the Korean face for Hangul, the Japanese one for kana, else the
// simplified-Chinese face); a non-negative index pins the face.
struct FontResource {
    std::string name;  // base name of the file
    std::string path;  // cleaned full path: the identity of the font in every cache
    int faceIndex = -1;
    bool operator==(const FontResource&) const = default;
};
using FontResourcePtr = std::shared_ptr<const FontResource>;

// A blank path, a path that is not a readable regular file, gives none.
FontResourcePtr loadFontResource(std::string_view path, int faceIndex = -1);

// Lexically cleaned form of a trimmed path (".", "..", repeated separators removed).
std::string cleanPath(std::string_view path);

// Folder of the running executable, or empty when unknown.
std::filesystem::path executableDir();

// One group of font folders. A group of kind System is searched name first: it stands for the
// single system font folder, whose many subfolders fontconfig lists.
struct FontFolderGroup {
    enum class Kind { Application, System };
    Kind kind = Kind::Application;
    std::vector<std::filesystem::path> folders;
};

// The application's font folders (executable and working folder, assets/fonts and configs/fonts),
// one group each, followed by the system font folders as one group.
std::vector<FontFolderGroup> candidateDirs();
// The system font folders from fontconfig (with their subfolders), cached after the first call.
const std::vector<std::filesystem::path>& systemFontDirs();
// assets/disFonts beside the executable, then under the working folder.
std::vector<std::filesystem::path> displayFontDirs();

// The first usable font file (.otf, .ttc, .ttf; not a folder) of the names in the folders.
std::string firstExistingFont(const std::vector<FontFolderGroup>& groups, const std::vector<std::string>& names);

// The per-script file lists, in search order.
const std::vector<std::string>& chineseFontNames();
const std::vector<std::string>& latinFontNames();
const std::vector<std::string>& arabicFontNames();
const std::vector<std::string>& koreanFontNames();
const std::vector<std::string>& thaiFontNames();

struct DisplayFontOption {
    std::string Name;  // file name without extension
    std::string Path;  // full path
    bool operator==(const DisplayFontOption&) const = default;
};

// The display fonts of the given folders (the console's own, assets/disFonts), sorted
// case-insensitively by name, the file of the first folder winning over a same-named one; after
// them the installed Noto fonts of the systemFolders that stand in for the display fonts the
// Windows installation ships (unless a file of the folders has the same name), sorted the same way.
std::vector<DisplayFontOption> listDisplayFonts(const std::vector<std::filesystem::path>& folders,
                                                const std::vector<std::filesystem::path>& systemFolders);
std::vector<DisplayFontOption> listDisplayFonts();

// The first option whose name, file name or path equals the text, ignoring case.
std::optional<DisplayFontOption> resolveDisplayFont(const std::vector<DisplayFontOption>& options, std::string_view text);

// An installed outline font (no colour bitmaps) that draws the rune, bold or regular as asked,
// for text the chosen font has no glyph for; none when no installed font has one. Fonts found for
// earlier runes are tried first, so that a run of one script keeps one face.
FontResourcePtr fallbackFontFor(char32_t rune, bool bold);

// Face index of a collection whose family name ends with the tag (" SC", " KR", ...), or -1.
int collectionFaceWithTag(const std::string& path, std::string_view tag);

}  // namespace orvanta::display::text
